// The one door to the desktop shell. Everything that talks to the host goes
// through here, so a missing or foreign host object is handled in one place.

export type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

/** The host's invoke, or null when the page does not run under a host that has one. */
export function hostInvoke(win: Window = window): Invoke | null {
  const core = win.zanvoHost?.core;
  const invoke = core?.invoke;
  if (typeof invoke !== "function") return null;
  return (cmd, args) => invoke.call(core, cmd, args);
}

/** Evaluated on use, never stored: the shell may be absent in an ordinary browser. */
export function isDesktopShell(win: Window = window): boolean {
  return win.zanvoShell === "desktop" && hostInvoke(win) !== null;
}

/** Any shell (this one or another) marks the page as not being a browser tab. */
export function isDesktopPage(win: Window = window): boolean {
  return win.zanvoShell !== undefined;
}
