// Keyboard rules of every modal dialog: Escape asks to close, Tab stays
// inside, and focus goes back where it was when the dialog goes.
import { useEffect, useRef } from "preact/hooks";
import { holdModalMarker } from "../shell/season/modal-marker.ts";

const FOCUSABLE = "button:not([disabled]), input:not([disabled]), textarea:not([disabled]), select:not([disabled]), [tabindex]:not([tabindex='-1'])";

export function useModalKeys(
  dialog: { current: HTMLElement | null },
  onEscape: () => void,
  initialFocus: () => HTMLElement | null | undefined,
): void {
  const escape = useRef(onEscape);
  escape.current = onEscape;
  const first = useRef(initialFocus);
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    const releaseMarker = holdModalMarker();
    first.current()?.focus();
    const onKey = (e: KeyboardEvent) => {
      const el = dialog.current;
      if (!el || e.defaultPrevented) return;
      if (e.key === "Escape") {
        e.preventDefault();
        escape.current();
      } else if (e.key === "Tab") {
        const items = [...el.querySelectorAll<HTMLElement>(FOCUSABLE)];
        if (items.length === 0) return;
        const head = items[0];
        const tail = items[items.length - 1];
        const inside = el.contains(document.activeElement);
        if (e.shiftKey && (document.activeElement === head || !inside)) {
          e.preventDefault();
          tail.focus();
        } else if (!e.shiftKey && (document.activeElement === tail || !inside)) {
          e.preventDefault();
          head.focus();
        }
      }
    };
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("keydown", onKey);
      releaseMarker();
      if (before?.isConnected) before.focus();
    };
  }, []);
}
