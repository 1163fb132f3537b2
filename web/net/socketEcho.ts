// A text sent over a socket counts as delivered only when its echo comes back:
// a message of the user with exactly that content and an id not shown before.
// Without the echo the text goes back to the composer.
import type { ChatMessage } from "./messageRecord.ts";

export const ECHO_TIMEOUT_MS = 12_000;

export interface PendingEcho<R> {
  /** What the composer gets back. */
  draft: string;
  /** The message that was being answered (channels only). */
  reply: R | null;
  /** The exact content sent. */
  outgoing: string;
  knownMessageIds: ReadonlySet<string>;
}

export function isEcho(message: ChatMessage, pending: PendingEcho<unknown>, userId: string): boolean {
  return message.author.id === userId && message.content === pending.outgoing && !pending.knownMessageIds.has(message.id);
}

/** One pending echo per view. */
export class EchoWait<R> {
  #pending: PendingEcho<R> | null = null;
  #timer: ReturnType<typeof setTimeout> | undefined;
  readonly #onTimeout: (pending: PendingEcho<R>) => void;

  constructor(onTimeout: (pending: PendingEcho<R>) => void) {
    this.#onTimeout = onTimeout;
  }

  get pending(): PendingEcho<R> | null {
    return this.#pending;
  }

  begin(pending: PendingEcho<R>): void {
    this.cancel();
    this.#pending = pending;
    this.#timer = setTimeout(() => {
      const current = this.#pending;
      if (!current || current.outgoing !== pending.outgoing) return;
      this.cancel();
      this.#onTimeout(current);
    }, ECHO_TIMEOUT_MS);
  }

  /** True when `messages` (a frame's message or a page) hold the echo; the wait then ends. */
  check(messages: readonly ChatMessage[], userId: string): boolean {
    const pending = this.#pending;
    if (!pending) return false;
    for (let i = messages.length - 1; i >= 0; i--) {
      if (isEcho(messages[i], pending, userId)) {
        this.cancel();
        return true;
      }
    }
    return false;
  }

  /** Ends the wait and hands the record back (the server refused the text). */
  take(): PendingEcho<R> | null {
    const pending = this.#pending;
    this.cancel();
    return pending;
  }

  /** Ends the wait without giving anything back (leaving the view). */
  cancel(): void {
    clearTimeout(this.#timer);
    this.#timer = undefined;
    this.#pending = null;
  }
}
