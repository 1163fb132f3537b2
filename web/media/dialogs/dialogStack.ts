// The page-wide stack of open dialogs: one keyboard and focus discipline for
// every modal of the client. Only the topmost dialog answers Escape, Tab and
// history navigation; page scrolling stays locked while a locking dialog is
// open, and the focus goes back where it was when the dialog goes.
import { useEffect, useRef } from "preact/hooks";
import { AccountGuard, type AccountSnapshot } from "../../net/tokens.ts";
import { holdModalMarker } from "../../shell/season/modal-marker.ts";

interface DialogEntry {
  readonly token: symbol;
  readonly nested: boolean;
  readonly element: HTMLElement;
  /** False for a side panel, which is no dialog for the views beneath. */
  readonly modal: boolean;
}

const stack: DialogEntry[] = [];
/** The body's overflow before the lock, or null while scrolling is not locked. */
let savedOverflow: string | null = null;

const CANDIDATES =
  "button:not([disabled]), input:not([disabled]):not([type='hidden']), select:not([disabled]), textarea:not([disabled]), a[href], [tabindex]:not([tabindex='-1'])";

/** Inside a hidden or assistive-hidden ancestor (the element itself included). */
function concealed(element: Element): boolean {
  return element.closest("[hidden], [aria-hidden='true']") !== null;
}

function shown(element: HTMLElement): boolean {
  return element.isConnected && !concealed(element);
}

/** The keyboard-reachable elements of a dialog, in document order. */
export function focusableIn(dialog: HTMLElement): HTMLElement[] {
  return [...dialog.querySelectorAll<HTMLElement>(CANDIDATES)].filter((el) => el.tabIndex >= 0 && !concealed(el));
}

function firstFocusable(dialog: HTMLElement): HTMLElement {
  return focusableIn(dialog)[0] ?? dialog;
}

function isTopmost(entry: DialogEntry, skipNested: boolean): boolean {
  let top: DialogEntry | undefined;
  for (let i = stack.length - 1; i >= 0; i--) {
    if (skipNested && stack[i].nested) continue;
    top = stack[i];
    break;
  }
  return top === entry && shown(entry.element);
}

function editable(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  if (target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) return true;
  return target instanceof HTMLInputElement && !["button", "checkbox", "radio", "submit", "reset", "range"].includes(target.type);
}

/**
 * True when `element` is absent or detached, or when an open, visible dialog
 * does not contain it: a view then leaves Escape and back to that dialog.
 */
export function isOtherDialogOpen(element: Element | null | undefined): boolean {
  if (!element || !element.isConnected) return true;
  return stack.some((entry) => !entry.nested && entry.modal && shown(entry.element) && !entry.element.contains(element));
}

/** How many dialogs are open (nested popovers included). */
export function openDialogCount(): number {
  return stack.length;
}

export interface DialogKeyOptions {
  /** Left and Right arrows: -1 or +1. */
  onArrow?: ((step: -1 | 1) => void) | null;
  /** A picker inside a dialog: it reacts to history navigation only. */
  nested?: boolean;
  /** Neither locks scrolling nor moves or traps the focus. */
  passive?: boolean;
  /**
   * False for a side panel: it takes the focus and answers Escape while on
   * top, but keeps neither Tab nor the focus inside and locks no scrolling.
   */
  trapTab?: boolean;
}

/**
 * Puts the dialog in `dialog` on the page's stack while the calling component
 * is mounted. `onClose` runs on Escape and on history navigation when it is
 * the topmost dialog.
 */
export function useDialogKeys(
  dialog: { current: HTMLElement | null },
  onClose: () => void,
  { onArrow = null, nested = false, passive = false, trapTab = true }: DialogKeyOptions = {},
): void {
  const close = useRef(onClose);
  close.current = onClose;
  const arrow = useRef(onArrow);
  arrow.current = onArrow;

  useEffect(() => {
    const element = dialog.current;
    if (!element) return;
    const open = () =>
      openDialog(element, {
        nested,
        passive,
        trapTab,
        close: () => close.current(),
        arrow: (step) => arrow.current?.(step),
        hasArrow: () => arrow.current != null,
      });
    if (!nested) return open();
    // Effects run children first: a picker mounted together with its dialog
    // looks for it once the dialog's own effect has run.
    let closeNested: (() => void) | null = null;
    let gone = false;
    queueMicrotask(() => {
      if (gone) return;
      if (stack.some((e) => !e.nested && shown(e.element) && e.element.contains(element.parentElement))) closeNested = open();
    });
    return () => {
      gone = true;
      closeNested?.();
    };
  }, [nested, passive, trapTab]);
}

interface OpenOptions {
  nested: boolean;
  passive: boolean;
  trapTab: boolean;
  close(): void;
  arrow(step: -1 | 1): void;
  hasArrow(): boolean;
}

function openDialog(element: HTMLElement, options: OpenOptions): () => void {
  const { nested, passive, trapTab } = options;
  const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  const account: AccountSnapshot = AccountGuard.snapshot();
  const entry: DialogEntry = { token: Symbol("dialog"), nested, element, modal: trapTab };
  const manages = !passive && !nested;
  // A side panel moves the focus in and back, but holds nothing else.
  const holds = manages && trapTab;

  if (holds && savedOverflow === null) {
    savedOverflow = document.body.style.overflow;
    document.body.style.overflow = "hidden";
  }
  stack.push(entry);
  const releaseMarker = trapTab ? holdModalMarker() : () => {};
  if (manages) firstFocusable(element).focus();

  const onKey = (e: KeyboardEvent) => {
    if (e.defaultPrevented || nested || !isTopmost(entry, false)) return;
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      options.close();
    } else if ((e.key === "ArrowLeft" || e.key === "ArrowRight") && options.hasArrow() && !editable(e.target)) {
      e.preventDefault();
      options.arrow(e.key === "ArrowLeft" ? -1 : 1);
    }
  };
  const onTab = (e: KeyboardEvent) => {
    // Tab belongs to the topmost real dialog even while a picker sits on it.
    if (e.key !== "Tab" || e.defaultPrevented || nested || !trapTab || !isTopmost(entry, true)) return;
    const items = focusableIn(element);
    const active = document.activeElement;
    const inside = active instanceof Node && element.contains(active);
    if (items.length === 0) {
      e.preventDefault();
      element.focus();
      return;
    }
    const head = items[0];
    const tail = items[items.length - 1];
    if (e.shiftKey && (!inside || active === head || active === element)) {
      e.preventDefault();
      tail.focus();
    } else if (!e.shiftKey && (!inside || active === tail)) {
      e.preventDefault();
      head.focus();
    }
  };
  const onDocumentKey = (e: KeyboardEvent) => {
    onKey(e);
    onTab(e);
  };
  // Presses aimed at the window itself never pass the document.
  const onWindowKey = (e: KeyboardEvent) => {
    if (e.target === window) onDocumentKey(e);
  };
  const onPopState = (e: PopStateEvent) => {
    if (!isTopmost(entry, false)) return;
    e.stopImmediatePropagation();
    options.close();
  };
  const onFocusIn = (e: FocusEvent) => {
    if (!isTopmost(entry, false)) return;
    const target = e.target;
    if (target instanceof Node && element.contains(target)) return;
    firstFocusable(element).focus();
  };

  document.addEventListener("keydown", onDocumentKey, true);
  window.addEventListener("keydown", onWindowKey, true);
  // Capture, so the top dialog hears it before the views under it.
  window.addEventListener("popstate", onPopState, true);
  if (holds) document.addEventListener("focusin", onFocusIn, true);

  return () => {
    document.removeEventListener("keydown", onDocumentKey, true);
    window.removeEventListener("keydown", onWindowKey, true);
    window.removeEventListener("popstate", onPopState, true);
    document.removeEventListener("focusin", onFocusIn, true);
    const at = stack.indexOf(entry);
    if (at >= 0) stack.splice(at, 1);
    releaseMarker();
    if (stack.length === 0 && savedOverflow !== null) {
      if (document.body.style.overflow === "hidden") document.body.style.overflow = savedOverflow;
      savedOverflow = null;
    }
    if (!manages || !before) return;
    const usable = shown(before) && !(before as HTMLButtonElement).disabled;
    if (usable && AccountGuard.isCurrent(account)) before.focus();
  };
}
