// Call controls towards the shell: push-to-talk keys, the mini call window and
// the control words that come back. All state lives in the shell; the only
// state here is one page-wide queue that keeps the commands in order.
import { onControlWord, shellInvoke, type Invoke } from "./host";

/** A call as the page's call tools see it. */
export interface BridgeCall {
  connected: boolean;
  name: string;
  muted: boolean;
  participants: readonly { name: string; speaking: boolean }[];
}

/** The shell's `CallState`, in its key order. */
export interface MiniCallRecord {
  name: string;
  muted: boolean;
  speaking: string;
  count: number;
}

export type MiniCallAction = "mute" | "hangup";

const SPEAKING_MAX = 100;
const FALLBACK_CALL_NAME = "Звонок";

// Each command starts once the previous one has settled, so a release of the
// shortcuts is never overtaken by the next registration and call records reach
// the shell in the order the page produced them.
let queue: Promise<void> = Promise.resolve();

function enqueue<T>(task: () => Promise<T>): Promise<T> {
  const run = queue.then(task);
  queue = run.then(
    () => undefined,
    () => undefined,
  );
  return run;
}

/** Cuts by characters, never inside a surrogate pair. */
function cut(text: string, max: number): string {
  if (text.length <= max) return text;
  return Array.from(text).slice(0, max).join("");
}

/** The record `mini_update` carries; null when no call is connected. */
export function miniCallRecord(call: BridgeCall | null): MiniCallRecord | null {
  if (!call || !call.connected) return null;
  const speaking = call.participants.filter((p) => p.speaking).map((p) => p.name);
  return {
    name: call.name || FALLBACK_CALL_NAME,
    muted: call.muted,
    speaking: cut(speaking.join(", "), SPEAKING_MAX),
    count: call.participants.length,
  };
}

export class DesktopBridge {
  readonly #invoke: Invoke;
  readonly #win: Window;

  constructor(invoke: Invoke, win: Window = window) {
    this.#invoke = invoke;
    this.#win = win;
  }

  /** Asks the shell to own the push-to-talk key; `available` tells whether it does now. */
  configurePushToTalk(key: string | null, enabled: boolean, connected = false): Promise<{ available: boolean }> {
    const args = { connected, key: enabled ? key : null };
    return enqueue(() => this.#invoke("voice_keys", args)).then(
      (answer) => ({ available: answer === true }),
      () => ({ available: false }),
    );
  }

  /** "talk" calls back with true, "release" with false. */
  onPushToTalkState(callback: (pressed: boolean) => void): () => void {
    return onControlWord((word) => {
      if (word === "talk") callback(true);
      else if (word === "release") callback(false);
    }, this.#win);
  }

  /** The mini window's buttons, passed on as they are. */
  onMiniCallAction(callback: (action: MiniCallAction) => void): () => void {
    return onControlWord((word) => {
      if (word === "mute" || word === "hangup") callback(word);
    }, this.#win);
  }

  updateMiniCall(call: BridgeCall | null): Promise<void> {
    const value = miniCallRecord(call);
    return enqueue(() => this.#invoke("mini_update", { value })).then(
      () => undefined,
      () => undefined,
    );
  }

  openMiniCall(): Promise<void> {
    return enqueue(() => this.#invoke("mini_open")).then(
      () => undefined,
      () => undefined,
    );
  }
}

/**
 * The overlay button's command: true when the shell took the new state (the
 * button flips), false when it failed (the button offers a retry) or when
 * this shell is not present. The button keeps one request in flight.
 */
export async function setGameOverlay(enabled: boolean, win: Window = window): Promise<boolean> {
  const invoke = shellInvoke(win);
  if (!invoke) return false;
  try {
    await invoke("game_overlay", { enabled });
    return true;
  } catch {
    return false;
  }
}

/** A fresh adapter under this shell, or null anywhere else (then no button is shown). */
export function desktopBridge(win: Window = window): DesktopBridge | null {
  const invoke = shellInvoke(win);
  return invoke ? new DesktopBridge(invoke, win) : null;
}
