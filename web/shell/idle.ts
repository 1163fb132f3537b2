// Tells the shell when the page is idle (hidden or power saving, and no call),
// so it can lower the page's resource use. Only changes are sent.
import { shellInvoke } from "./host";

export function isIdle(callActive: boolean, doc: Document): boolean {
  return !callActive && (doc.hidden || doc.documentElement.hasAttribute("data-zv-eco"));
}

/** Starts the reporter; it stays quiet unless this shell is present. Returns a stop function. */
export function startIdleReporting(win: Window = window, doc: Document = document): () => void {
  let callActive = false;
  let lastSent: boolean | null = null;

  const evaluate = () => {
    const invoke = shellInvoke(win);
    if (!invoke) return;
    const idle = isIdle(callActive, doc);
    if (idle === lastSent) return;
    lastSent = idle;
    invoke("set_idle", { idle }).catch(() => {
      // Forget it, so the next change is sent again; a newer value stays.
      if (lastSent === idle) lastSent = null;
    });
  };

  const onCallActive = (event: Event) => {
    const detail: unknown = (event as CustomEvent<unknown>).detail;
    if (typeof detail !== "boolean") return;
    callActive = detail;
    evaluate();
  };

  win.addEventListener("zanvo:call-active", onCallActive);
  win.addEventListener("zv:power", evaluate);
  doc.addEventListener("visibilitychange", evaluate);
  evaluate();
  return () => {
    win.removeEventListener("zanvo:call-active", onCallActive);
    win.removeEventListener("zv:power", evaluate);
    doc.removeEventListener("visibilitychange", evaluate);
  };
}
