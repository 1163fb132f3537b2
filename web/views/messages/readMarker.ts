// Marks channels read: at most one request in flight, each message marked
// once per channel, and a short pause after a failure before the next try.

export const READ_RETRY_PAUSE_MS = 3_000;

export interface ReadMarkerOptions {
  markRead(channelId: string, messageId: string): Promise<void>;
  /** Before the request: the unread revision goes up so an older unread answer is dropped. */
  onBegin(channelId: string): void;
  /** After a success: the unread counts are read again. */
  onSuccess(channelId: string): void;
  /** After every request, so the view can check again at once. */
  onSettled?(): void;
  now?: () => number;
}

export class ReadMarker {
  readonly #marked = new Map<string, string>();
  readonly #options: ReadMarkerOptions;
  readonly #now: () => number;
  #inFlight = false;
  #pausedUntil = 0;
  #disposed = false;

  constructor(options: ReadMarkerOptions) {
    this.#options = options;
    this.#now = options.now ?? Date.now;
  }

  /** The last message marked (or being marked) in a channel. */
  lastMarked(channelId: string): string | null {
    return this.#marked.get(channelId) ?? null;
  }

  /** True when a request was started for this message. */
  mark(channelId: string, messageId: string): boolean {
    if (this.#disposed || this.#inFlight || this.#now() < this.#pausedUntil) return false;
    if (this.#marked.get(channelId) === messageId) return false;
    this.#marked.set(channelId, messageId);
    this.#inFlight = true;
    this.#options.onBegin(channelId);
    this.#options.markRead(channelId, messageId).then(
      () => {
        this.#inFlight = false;
        if (this.#disposed) return;
        this.#options.onSuccess(channelId);
        this.#options.onSettled?.();
      },
      () => {
        this.#inFlight = false;
        if (this.#disposed) return;
        // Forgotten, so the next check tries again after the pause.
        if (this.#marked.get(channelId) === messageId) this.#marked.delete(channelId);
        this.#pausedUntil = this.#now() + READ_RETRY_PAUSE_MS;
        this.#options.onSettled?.();
      },
    );
    return true;
  }

  dispose(): void {
    this.#disposed = true;
  }
}
