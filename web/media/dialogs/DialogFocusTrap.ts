// The focus rules every modal dialog and panel of the client shares: focus
// moves in on open and back on close, Escape closes the topmost one only, and
// Tab stays inside unless the panel sits beside the page.
import { useDialogKeys, type DialogKeyOptions } from "./dialogStack.ts";

export interface DialogFocusTrapOptions extends Omit<DialogKeyOptions, "trapTab"> {
  /** False for a side panel: Escape still closes it, Tab leaves it. */
  trapTab?: boolean;
}

/** Keeps `container` on the page's dialog stack while the caller is mounted. */
export function DialogFocusTrap(container: { current: HTMLElement | null }, onClose: () => void, options: DialogFocusTrapOptions = {}): void {
  useDialogKeys(container, onClose, { ...options, trapTab: options.trapTab ?? true });
}
