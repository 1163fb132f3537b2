// The workspace's modal dialogs keep their own first focus on top of the
// page's one dialog discipline (Escape, Tab, history, focus return).
import { useEffect, useRef } from "preact/hooks";
import { DialogFocusTrap } from "../media/dialogs/DialogFocusTrap.ts";

export function useModalKeys(
  dialog: { current: HTMLElement | null },
  onEscape: () => void,
  initialFocus: () => HTMLElement | null | undefined,
): void {
  DialogFocusTrap(dialog, onEscape);
  const first = useRef(initialFocus);
  useEffect(() => {
    first.current()?.focus();
  }, []);
}
