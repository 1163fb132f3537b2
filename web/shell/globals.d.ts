// Globals that the desktop shell installs before any page script runs.
export {};

declare global {
  interface ZanvoHostCore {
    invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  }

  interface Window {
    /** "desktop" in the main window of the desktop shell. */
    zanvoShell?: unknown;
    /** The application's version, main window only. */
    zanvoWindowsPreview?: unknown;
    /** true in the in-game overlay window. */
    zvGame?: unknown;
    /** The web-view host's script object. */
    zanvoHost?: { core?: Partial<ZanvoHostCore> };
  }
}
