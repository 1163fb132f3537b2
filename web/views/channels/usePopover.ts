// A menu that closes on a press outside it or on Escape, handing focus back to
// the button that opened it.
import { useEffect, useRef, type MutableRef } from "preact/hooks";

export function usePopover(open: boolean, close: () => void, opener: MutableRef<HTMLElement | null>) {
  const menu = useRef<HTMLDivElement>(null);
  const closeRef = useRef(close);
  closeRef.current = close;
  useEffect(() => {
    if (!open) return;
    menu.current?.querySelector<HTMLElement>("button:not(:disabled)")?.focus();
    const shut = (refocus: boolean) => {
      closeRef.current();
      if (refocus) opener.current?.focus();
    };
    const onDown = (e: PointerEvent | MouseEvent) => {
      const target = e.target as Node;
      if (!menu.current?.contains(target) && !opener.current?.contains(target)) shut(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopPropagation();
      shut(true);
    };
    document.addEventListener("mousedown", onDown);
    document.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("mousedown", onDown);
      document.removeEventListener("keydown", onKey, true);
    };
  }, [open]);
  return menu;
}
