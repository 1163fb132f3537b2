// The typing signals a composer sends over its socket.

const OPEN = 1;

export interface TypingSocket {
  readonly readyState: number;
  send(text: string): boolean;
}

const frame = (active: boolean) => JSON.stringify({ type: "typing", active });

export const CHANNEL_TYPING_IDLE_MS = 1_400;

/** Channels: "on" once while typing, "off" 1.4 s after the last change or when the text is sent. */
export class ChannelTypingSignal {
  #outstanding = false;
  #timer: ReturnType<typeof setTimeout> | undefined;
  readonly #socket: TypingSocket;

  constructor(socket: TypingSocket) {
    this.#socket = socket;
  }

  changed(value: string): void {
    if (this.#socket.readyState !== OPEN) return;
    if (!this.#outstanding && value.trim() !== "" && this.#socket.send(frame(true))) this.#outstanding = true;
    clearTimeout(this.#timer);
    this.#timer = setTimeout(() => this.off(), CHANNEL_TYPING_IDLE_MS);
  }

  off(): void {
    clearTimeout(this.#timer);
    this.#timer = undefined;
    if (!this.#outstanding) return;
    this.#outstanding = false;
    this.#socket.send(frame(false));
  }

  dispose(): void {
    clearTimeout(this.#timer);
    this.#timer = undefined;
  }
}

export const DIRECT_TYPING_STOP_MS = 1_600;
export const DIRECT_TYPING_REPEAT_MS = 1_000;

/** Conversations: "on" repeated at most once a second while typing, "off" 1.6 s after the last change. */
export class DirectTypingSignal {
  #last: boolean | null = null;
  #lastOnAt = 0;
  #timer: ReturnType<typeof setTimeout> | undefined;
  readonly #socket: TypingSocket;
  readonly #now: () => number;

  constructor(socket: TypingSocket, now: () => number = Date.now) {
    this.#socket = socket;
    this.#now = now;
  }

  changed(value: string): void {
    clearTimeout(this.#timer);
    this.#timer = undefined;
    if (value.trim() === "") {
      this.#switch(false);
      return;
    }
    this.#switch(true);
    this.#timer = setTimeout(() => this.#switch(false), DIRECT_TYPING_STOP_MS);
  }

  /** Before the socket is closed for another conversation. */
  beforeClose(): void {
    clearTimeout(this.#timer);
    this.#timer = undefined;
    if (this.#last === true) this.#switch(false);
  }

  /** Any status but "open" forgets the state without sending. */
  status(status: string): void {
    if (status === "open") return;
    clearTimeout(this.#timer);
    this.#timer = undefined;
    this.#last = null;
  }

  dispose(): void {
    clearTimeout(this.#timer);
    this.#timer = undefined;
  }

  #switch(state: boolean): void {
    const now = this.#now();
    // Nothing to switch off when "on" was never sent.
    if (!state && this.#last !== true) return;
    if (state && this.#last === true && now - this.#lastOnAt < DIRECT_TYPING_REPEAT_MS) return;
    if (!this.#socket.send(frame(state))) return;
    this.#last = state;
    if (state) this.#lastOnAt = now;
  }
}
