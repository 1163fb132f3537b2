// The one door to the desktop shell. Everything that talks to the host goes
// through here, so a missing or foreign host object is handled in one place.
// Nothing here is cached: the globals are read again on every use.

export type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

interface FoundCore {
  core: object;
  invoke: (...args: unknown[]) => unknown;
}

// Another host (or a page script) may have put anything under these names:
// getters that throw, primitives, proxies. Only an object with a callable invoke counts.
function findCore(win: Window): FoundCore | null {
  try {
    const host: unknown = win.zanvoHost;
    if ((typeof host !== "object" && typeof host !== "function") || host === null) return null;
    const core: unknown = (host as { core?: unknown }).core;
    if ((typeof core !== "object" && typeof core !== "function") || core === null) return null;
    const invoke: unknown = (core as { invoke?: unknown }).invoke;
    if (typeof invoke !== "function") return null;
    return { core, invoke: invoke as FoundCore["invoke"] };
  } catch {
    return null;
  }
}

/** The host's invoke, or null when the page does not run under a host that has one. */
export function hostInvoke(win: Window = window): Invoke | null {
  const found = findCore(win);
  if (!found) return null;
  // Always a real promise: a host that throws or answers synchronously still settles it.
  return (cmd, args) =>
    new Promise<unknown>((resolve, reject) => {
      try {
        Promise.resolve(args === undefined ? found.invoke.call(found.core, cmd) : found.invoke.call(found.core, cmd, args)).then(
          resolve,
          reject,
        );
      } catch (err) {
        reject(err);
      }
    });
}

function readGlobal(win: Window, name: "zanvoShell" | "zanvoWindowsPreview"): unknown {
  try {
    return win[name];
  } catch {
    return undefined;
  }
}

/** This desktop shell: its marker and a host object with an invoke. Evaluated on use, never stored. */
export function isDesktopShell(win: Window = window): boolean {
  return readGlobal(win, "zanvoShell") === "desktop" && findCore(win) !== null;
}

/** Any shell (this one or another) marks the page as not being a browser tab. */
export function isDesktopPage(win: Window = window): boolean {
  return readGlobal(win, "zanvoShell") !== undefined;
}

/** The invoke of this desktop shell, or null in a browser or under another host. */
export function shellInvoke(win: Window = window): Invoke | null {
  return isDesktopShell(win) ? hostInvoke(win) : null;
}

/** The application version the shell announces for the updater, when it can also run commands. */
export function previewVersion(win: Window = window): string | null {
  const version = readGlobal(win, "zanvoWindowsPreview");
  if (typeof version !== "string" || version === "" || version.length > 64) return null;
  return findCore(win) ? version : null;
}

/** A command's failure is a plain message string; anything else has no text to show. */
export function shellErrorText(err: unknown): string | null {
  return typeof err === "string" ? err : null;
}

/**
 * Subscribes to the shell's control words ("zv:control"). Events whose detail
 * is not a text are dropped here, so no listener has to check again.
 */
export function onControlWord(listener: (word: string) => void, win: Window = window): () => void {
  const handle = (event: Event) => {
    const detail: unknown = (event as CustomEvent<unknown>).detail;
    if (typeof detail === "string") listener(detail);
  };
  win.addEventListener("zv:control", handle);
  return () => win.removeEventListener("zv:control", handle);
}
