// The update adapter over `check_preview` and `install_preview`; download
// progress arrives as "download/<percent>" control words.
import { hostInvoke, onControlWord, previewVersion, shellErrorText, type Invoke } from "./host";

export type UpdateState =
  | { state: "idle" }
  | { state: "checking" }
  | { state: "available"; version?: string }
  | { state: "downloading"; percent: number; version?: string }
  | { state: "downloaded"; version: string }
  | { state: "current" }
  | { state: "error"; message: string };

const SILENT_CHECK_MS = 15_000;
const CHECK_FAILED = "Не удалось проверить версию";
const DOWNLOAD_WORD = /^download\/(\d{1,3})$/;
const VERSION_MAX = 64;

function versionFrom(answer: unknown): string | null | undefined {
  if (answer === null) return null;
  if (typeof answer === "string" && answer.trim() !== "" && answer.length <= VERSION_MAX) return answer;
  return undefined;
}

export class PreviewUpdater {
  readonly version: string;
  readonly #invoke: Invoke;
  readonly #win: Window;
  #receiver: ((s: UpdateState) => void) | null = null;
  #checking = false;

  constructor(invoke: Invoke, version: string, win: Window = window) {
    this.#invoke = invoke;
    this.version = version;
    this.#win = win;
  }

  #report(s: UpdateState) {
    this.#receiver?.(s);
  }

  async checkForUpdates(silent = false): Promise<void> {
    if (this.#checking) return;
    this.#checking = true;
    if (!silent) this.#report({ state: "checking" });
    try {
      const found = versionFrom(await this.#invoke("check_preview"));
      if (found === undefined) throw CHECK_FAILED;
      this.#report(found === null ? { state: "current" } : { state: "downloaded", version: found });
    } catch (err) {
      this.#report(silent ? { state: "idle" } : { state: "error", message: shellErrorText(err) ?? CHECK_FAILED });
    } finally {
      this.#checking = false;
    }
  }

  async restartAndInstall(): Promise<void> {
    try {
      await this.#invoke("install_preview");
    } catch (err) {
      // Without a text the card falls back to its own line.
      this.#report({ state: "error", message: shellErrorText(err) ?? "" });
    }
  }

  /** The callback becomes the one receiver; one silent check runs 15 s later. */
  onUpdateState(callback: (s: UpdateState) => void): () => void {
    this.#receiver = callback;
    const timer = this.#win.setTimeout(() => void this.checkForUpdates(true), SILENT_CHECK_MS);
    const unsubscribe = onControlWord((word) => {
      const m = DOWNLOAD_WORD.exec(word);
      if (m) this.#report({ state: "downloading", percent: Math.min(100, Number(m[1])) });
    }, this.#win);
    return () => {
      if (this.#receiver === callback) this.#receiver = null;
      this.#win.clearTimeout(timer);
      unsubscribe();
    };
  }
}

/** The adapter, when the shell announces a version and can run commands. */
export function previewUpdater(win: Window = window): PreviewUpdater | null {
  const version = previewVersion(win);
  const invoke = version === null ? null : hostInvoke(win);
  return version !== null && invoke ? new PreviewUpdater(invoke, version, win) : null;
}
