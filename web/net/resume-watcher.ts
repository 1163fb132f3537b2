// Tells its owner when the page became usable again (visible, focused, back
// online), at most once per quiet window, and when it was put aside.

export const RESUME_DEBOUNCE_MS = 75;
export const RESUME_QUIET_MS = 1_000;

export type ResumeWatcherRemover = () => void;

export function ResumeWatcher(
  resume: () => void,
  suspend?: () => void,
  win: Window = window,
  doc: Document = document,
): ResumeWatcherRemover {
  let active = true;
  let debounce: number | undefined;
  let quiet: number | undefined;

  const visible = () => doc.visibilityState !== "hidden";

  const clearTimers = () => {
    win.clearTimeout(debounce);
    win.clearTimeout(quiet);
    debounce = undefined;
    quiet = undefined;
  };

  const schedule = () => {
    if (!active || !visible() || debounce !== undefined || quiet !== undefined) return;
    debounce = win.setTimeout(() => {
      debounce = undefined;
      if (!active || !visible()) return;
      // Further requests inside the quiet window are ignored.
      quiet = win.setTimeout(() => {
        quiet = undefined;
      }, RESUME_QUIET_MS);
      resume();
    }, RESUME_DEBOUNCE_MS);
  };

  const doSuspend = () => {
    clearTimers();
    suspend?.();
  };
  const deactivate = () => {
    active = false;
    doSuspend();
  };
  const activate = () => {
    active = true;
    schedule();
  };
  const onVisibility = () => {
    if (visible()) activate();
    else doSuspend();
  };
  const onOnline = () => {
    clearTimers();
    schedule();
  };

  win.addEventListener("blur", deactivate);
  win.addEventListener("focus", activate);
  win.addEventListener("pageshow", activate);
  win.addEventListener("online", onOnline);
  doc.addEventListener("visibilitychange", onVisibility);
  return () => {
    win.removeEventListener("blur", deactivate);
    win.removeEventListener("focus", activate);
    win.removeEventListener("pageshow", activate);
    win.removeEventListener("online", onOnline);
    doc.removeEventListener("visibilitychange", onVisibility);
    clearTimers();
  };
}
