// The workspace's modal dialogs keep their own first focus on top of the
// page's one dialog discipline (Escape, Tab, history, focus return).
import { useEffect, useRef } from "preact/hooks";
import { useDialogKeys } from "../media/dialogs/dialogStack.ts";

export function useModalKeys(
  dialog: { current: HTMLElement | null },
  onEscape: () => void,
  initialFocus: () => HTMLElement | null | undefined,
): void {
  useDialogKeys(dialog, onEscape);
  const first = useRef(initialFocus);
  useEffect(() => {
    first.current()?.focus();
  }, []);
}
