// One realtime connection that keeps itself up: a fresh ticket and socket per
// attempt, a connect time-out, a jittered back-off, terminal codes that end it,
// and a new connection whenever the page resumes.
import { ResumeWatcher } from "./resume-watcher.ts";
import { NetworkError } from "./errors.ts";

export type SocketStatus = "connecting" | "reconnecting" | "open" | "closed";

export type SocketOpener = (signal: AbortSignal) => Promise<WebSocket>;

export interface ReconnectingSocketCallbacks {
  onStatus?: (status: SocketStatus, attempt: number) => void;
  onMessage: (event: MessageEvent) => void;
  onError?: (error: unknown) => void;
}

export interface ReconnectingSocketEnvironment {
  win?: Window;
  doc?: Document;
  random?: () => number;
  /** The resume watcher; ResumeWatcher by default. */
  watch?: (resume: () => void, suspend: () => void) => () => void;
}

export const RECONNECT_BASE_MS = 500;
export const RECONNECT_CAP_MS = 30_000;
export const RECONNECT_MAX_EXPONENT = 6;
export const CONNECT_TIMEOUT_MS = 15_000;

export const CONNECT_TIMED_OUT = "Сервер не ответил вовремя — чат переподключается";
export const CONNECT_FAILED = "Не удалось подключиться к чату";
export const CONNECTION_LOST = "Связь с чатом прервана";

const TERMINAL_STATUSES = new Set([401, 403, 404, 422]);
const TERMINAL_CLOSE_CODES = new Set([4400, 4403, 4404]);

// WebSocket ready states (the constants are not on every stand-in).
const CONNECTING = 0;
const OPEN = 1;
const CLOSING = 2;
const CLOSED = 3;

/** The delay before reconnect attempt `attempt` (1, 2, …), before jitter. */
export function reconnectDelay(attempt: number): number {
  return Math.min(RECONNECT_CAP_MS, RECONNECT_BASE_MS * 2 ** Math.min(attempt - 1, RECONNECT_MAX_EXPONENT));
}

function statusOf(error: unknown): number {
  const status = (error as { status?: unknown } | null)?.status;
  return typeof status === "number" ? status : 0;
}

function detach(socket: WebSocket): void {
  socket.onopen = null;
  socket.onmessage = null;
  socket.onerror = null;
  socket.onclose = null;
}

/**
 * Closes a socket that is no longer wanted, also one still connecting: a
 * handshake that hangs must not linger beside the next attempt.
 */
function discard(socket: WebSocket): void {
  detach(socket);
  if (socket.readyState >= CLOSING) return;
  try {
    socket.close(1000, "superseded");
  } catch {
    // Already going away.
  }
}

export class ReconnectingSocket {
  #socket: WebSocket | null = null;
  #reconnectTimer: ReturnType<typeof setTimeout> | undefined;
  #connectTimer: ReturnType<typeof setTimeout> | undefined;
  #closed = false;
  #connecting = false;
  #attempt = 0;
  #generation = 0;
  #hidden: boolean;
  #openerAbort: AbortController | null = null;
  #status: SocketStatus | null = null;
  #reported = -1;

  readonly #opener: SocketOpener;
  readonly #callbacks: ReconnectingSocketCallbacks;
  readonly #win: Window;
  readonly #random: () => number;
  readonly #unwatch: () => void;
  readonly #onOffline = () => this.#offline();

  constructor(opener: SocketOpener, callbacks: ReconnectingSocketCallbacks, env: ReconnectingSocketEnvironment = {}) {
    this.#opener = opener;
    this.#callbacks = callbacks;
    this.#win = env.win ?? window;
    const doc = env.doc ?? document;
    this.#random = env.random ?? Math.random;
    this.#hidden = doc.hidden;
    const watch = env.watch ?? ((resume, suspend) => ResumeWatcher(resume, suspend, this.#win, doc));
    this.#unwatch = watch(
      () => this.#resume(),
      () => this.#suspend(),
    );
    this.#win.addEventListener("offline", this.#onOffline);
    this.#connect();
  }

  get readyState(): number {
    if (this.#socket) return this.#socket.readyState;
    return this.#closed ? CLOSED : CONNECTING;
  }

  /** False when closed or not open; never throws. */
  send(text: string): boolean {
    const socket = this.#socket;
    if (this.#closed || !socket || socket.readyState !== OPEN) return false;
    try {
      socket.send(text);
      return true;
    } catch {
      this.#fail(new NetworkError(CONNECTION_LOST), this.#generation);
      return false;
    }
  }

  /** Stops for good. */
  close(): void {
    this.#stop();
  }

  #setStatus(status: SocketStatus): void {
    if (this.#status === status && this.#reported === this.#attempt) return;
    this.#status = status;
    this.#reported = this.#attempt;
    this.#callbacks.onStatus?.(status, this.#attempt);
  }

  #offlineNow(): boolean {
    return this.#win.navigator.onLine === false;
  }

  #drop(): void {
    this.#generation += 1;
    this.#openerAbort?.abort();
    this.#openerAbort = null;
    this.#connecting = false;
    clearTimeout(this.#connectTimer);
    this.#connectTimer = undefined;
    const socket = this.#socket;
    this.#socket = null;
    if (socket) discard(socket);
  }

  #clearReconnect(): void {
    clearTimeout(this.#reconnectTimer);
    this.#reconnectTimer = undefined;
  }

  #stop(): void {
    if (this.#closed) return;
    this.#closed = true;
    this.#clearReconnect();
    this.#drop();
    this.#unwatch();
    this.#win.removeEventListener("offline", this.#onOffline);
    this.#setStatus("closed");
  }

  #scheduleReconnect(): void {
    if (this.#closed || this.#hidden || this.#reconnectTimer !== undefined || this.#offlineNow()) return;
    this.#attempt += 1;
    this.#setStatus("reconnecting");
    const delay = Math.round(reconnectDelay(this.#attempt) * (0.8 + this.#random() * 0.4));
    this.#reconnectTimer = setTimeout(() => {
      this.#reconnectTimer = undefined;
      this.#connect();
    }, delay);
  }

  #fail(error: unknown, generation: number): void {
    if (this.#closed || generation !== this.#generation) return;
    this.#drop();
    const status = statusOf(error);
    const terminal = TERMINAL_STATUSES.has(status);
    // Resume connects again; a hidden page reports nothing meanwhile.
    if (this.#hidden && !terminal) return;
    this.#callbacks.onError?.(error);
    if (terminal) this.#stop();
    else this.#scheduleReconnect();
  }

  #connect(): void {
    if (this.#closed || this.#hidden || this.#connecting || this.#offlineNow()) return;
    if (this.#socket?.readyState === OPEN) return;
    this.#connecting = true;
    const generation = ++this.#generation;
    this.#setStatus(this.#attempt > 0 ? "reconnecting" : "connecting");
    this.#connectTimer = setTimeout(() => this.#fail(new NetworkError(CONNECT_TIMED_OUT), generation), CONNECT_TIMEOUT_MS);
    const abort = new AbortController();
    this.#openerAbort = abort;
    Promise.resolve()
      .then(() => this.#opener(abort.signal))
      .then(
        (socket) => this.#attach(socket, generation),
        (error: unknown) => this.#fail(error, generation),
      );
  }

  #attach(socket: WebSocket, generation: number): void {
    if (this.#closed || generation !== this.#generation) {
      discard(socket);
      return;
    }
    this.#socket = socket;
    const current = () => !this.#closed && generation === this.#generation;
    socket.onopen = () => {
      if (current()) this.#opened();
    };
    socket.onmessage = (event) => {
      if (current()) this.#callbacks.onMessage(event);
    };
    socket.onerror = () => {
      if (current()) this.#fail(new NetworkError(CONNECT_FAILED), generation);
    };
    socket.onclose = (event) => {
      if (!current()) return;
      this.#drop();
      if (TERMINAL_CLOSE_CODES.has(event.code)) this.#stop();
      else this.#scheduleReconnect();
    };
    if (socket.readyState === OPEN) this.#opened();
    else if (socket.readyState === CLOSING || socket.readyState === CLOSED) this.#fail(new NetworkError(CONNECTION_LOST), generation);
  }

  #opened(): void {
    this.#connecting = false;
    this.#openerAbort = null;
    clearTimeout(this.#connectTimer);
    this.#connectTimer = undefined;
    this.#attempt = 0;
    this.#setStatus("open");
  }

  #resume(): void {
    if (this.#closed) return;
    this.#hidden = false;
    this.#clearReconnect();
    this.#drop();
    this.#attempt = Math.max(1, this.#attempt);
    this.#setStatus("reconnecting");
    this.#connect();
  }

  #suspend(): void {
    if (this.#closed) return;
    this.#hidden = true;
    this.#clearReconnect();
    if (this.#connecting) this.#drop();
  }

  #offline(): void {
    if (this.#closed) return;
    this.#clearReconnect();
    this.#drop();
    this.#setStatus("reconnecting");
  }
}
