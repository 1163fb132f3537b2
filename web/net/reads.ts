// Reads of lists that also change through the sockets: one read in flight per
// list, stale answers never applied, transient failures retried a few times;
// the paging cursor of a message list and the merges of pages into it.
import { ResumeWatcher } from "./resume-watcher.ts";
import { ApiError, NetworkError } from "./errors.ts";
import { messageTime } from "./messageRecord.ts";
import { TokenStore } from "./tokens.ts";

/** A server failure that stayed transient through every retry. */
export class TransientReadError extends NetworkError {
  readonly status: number;
  override readonly cause: ApiError;

  constructor(error: ApiError) {
    super(error.message);
    this.name = "TransientReadError";
    this.status = error.status;
    this.cause = error;
  }
}

const TRANSIENT_STATUSES = new Set([500, 502, 503, 504]);
/** Waits before retries 1, 2 and 3. */
export const RETRY_DELAYS_MS = Object.freeze([500, 1_500, 3_000]);

export function isTransient(error: unknown): boolean {
  return error instanceof NetworkError || (error instanceof ApiError && TRANSIENT_STATUSES.has(error.status));
}

export interface ReadRunnerEnvironment {
  tokens?: Pick<TokenStore, "read" | "subscribe">;
  watch?: (resume: () => void, suspend: () => void) => () => void;
  win?: Window;
  doc?: Document;
}

interface InFlight {
  promise: Promise<unknown>;
  cancel: () => void;
}

export interface ReadOptions {
  /** Retry transient failures; also gives up while hidden, offline or signed out. */
  retry?: boolean;
}

export class ReadRunner {
  #epoch = 0;
  #inFlight: InFlight | null = null;
  readonly #tokens: Pick<TokenStore, "read" | "subscribe">;
  readonly #watch: (resume: () => void, suspend: () => void) => () => void;
  readonly #win: Window;
  readonly #doc: Document;

  constructor(env: ReadRunnerEnvironment = {}) {
    this.#tokens = env.tokens ?? TokenStore;
    this.#win = env.win ?? window;
    this.#doc = env.doc ?? document;
    this.#watch = env.watch ?? ((resume, suspend) => ResumeWatcher(resume, suspend, this.#win, this.#doc));
  }

  /**
   * Runs `task` unless a read is in flight (then answers that read's promise).
   * `apply` sees the result only while the read is still valid; the answer is
   * null for a read that was invalidated, cancelled or gave up.
   */
  run<T>(task: (signal: AbortSignal) => Promise<T>, apply: (result: T) => void, options: ReadOptions = {}): Promise<T | null> {
    if (this.#inFlight) return this.#inFlight.promise as Promise<T | null>;
    const retry = options.retry === true;
    const epoch = this.#epoch;
    const token = this.#tokens.read();
    const controller = new AbortController();
    const valid = () => this.#epoch === epoch && !controller.signal.aborted && this.#tokens.read() === token;

    let cancel!: () => void;
    const cancelled = new Promise<null>((resolve) => {
      cancel = () => {
        controller.abort();
        resolve(null);
      };
    });

    const cleanups: (() => void)[] = [];
    const invalidate = () => this.invalidate();
    cleanups.push(this.#tokens.subscribe(invalidate));
    if (retry) {
      cleanups.push(this.#watch(() => {}, invalidate));
      this.#win.addEventListener("offline", invalidate);
      cleanups.push(() => this.#win.removeEventListener("offline", invalidate));
    }

    const gaveUp = () => retry && (this.#tokens.read() === null || this.#doc.hidden || this.#win.navigator.onLine === false);
    const pause = (ms: number) =>
      new Promise<void>((resolve) => {
        const timer = setTimeout(resolve, ms);
        controller.signal.addEventListener(
          "abort",
          () => {
            clearTimeout(timer);
            resolve();
          },
          { once: true },
        );
      });

    const loop = async (): Promise<T | null> => {
      for (let attempt = 0; ; attempt++) {
        if (!valid() || gaveUp()) return null;
        try {
          const result = await task(controller.signal);
          if (!valid()) return null;
          apply(result);
          return result;
        } catch (error) {
          if (!valid()) return null;
          if (!retry || !isTransient(error)) throw error;
          if (attempt >= RETRY_DELAYS_MS.length) throw error instanceof ApiError ? new TransientReadError(error) : error;
          await pause(RETRY_DELAYS_MS[attempt]);
        }
      }
    };

    const promise = Promise.race([loop(), cancelled]).finally(() => {
      for (const cleanup of cleanups) cleanup();
      controller.abort();
      if (this.#inFlight === entry) this.#inFlight = null;
    });
    const entry: InFlight = { promise, cancel };
    this.#inFlight = entry;
    return promise;
  }

  /** Forgets and cancels the read in flight; its promise answers null at once. */
  invalidate(): void {
    this.#epoch += 1;
    const current = this.#inFlight;
    this.#inFlight = null;
    current?.cancel();
  }
}

export interface MessageLike {
  id: string;
  created_at: string;
}

/**
 * A history page after its records were checked. Whether it was full is told
 * by `received`, the number of records the server sent: one bad record
 * dropped from a full page does not make it the start of the history.
 */
export interface HistoryPage<M> {
  messages: M[];
  received: number;
}

/** Whether older pages may exist before what a list shows. */
export class PagingCursor {
  #key: string | null = null;
  #olderMayExist = false;
  #firstId: string | null = null;
  #generation = 0;

  get key(): string | null {
    return this.#key;
  }

  get generation(): number {
    return this.#generation;
  }

  /** The id of the first message of the whole history, when known. */
  get firstId(): string | null {
    return this.#firstId;
  }

  reset(): void {
    this.#key = null;
    this.#olderMayExist = false;
    this.#firstId = null;
    this.#generation += 1;
  }

  #take(key: string): void {
    if (this.#key !== key) {
      this.reset();
      this.#key = key;
    }
  }

  /** After reading the latest page; `received` counts the records before any were dropped. */
  recent(key: string, page: readonly MessageLike[], pageSize: number, received = page.length): void {
    this.#take(key);
    this.#olderMayExist = received >= pageSize;
    if (!this.#olderMayExist) this.#firstId = page[0]?.id ?? null;
  }

  /** After replacing the whole list (a jump, or back to the latest page). */
  replace(key: string, page: readonly MessageLike[], pageSize: number, around = false, received = page.length): void {
    this.reset();
    this.#key = key;
    this.#olderMayExist = around ? received > 0 : received >= pageSize;
    if (!this.#olderMayExist) this.#firstId = page[0]?.id ?? null;
  }

  /** After reading the page before `beforeId`. */
  older(key: string, beforeId: string, page: readonly MessageLike[], pageSize: number, received = page.length): void {
    this.#take(key);
    this.#olderMayExist = received >= pageSize;
    this.#firstId = this.#olderMayExist ? null : (page[0]?.id ?? beforeId);
  }

  available(key: string | null, shown: readonly MessageLike[]): boolean {
    if (key === null || key !== this.#key || !this.#olderMayExist) return false;
    return this.#firstId === null || !shown.some((m) => m.id === this.#firstId);
  }
}

function byTime(a: MessageLike, b: MessageLike): number {
  return messageTime(a) - messageTime(b);
}

function byTimeThenId(a: MessageLike, b: MessageLike): number {
  return messageTime(a) - messageTime(b) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);
}

const NO_IDS: ReadonlySet<string> = new Set();

/**
 * A freshly read latest page merged into the shown list. `snapshot` holds the
 * shown records when the read began: a shown record that is not that very
 * object arrived or changed meanwhile and wins over the page.
 */
export function mergeLatest<M extends MessageLike>(
  page: readonly M[],
  shown: readonly M[],
  snapshot: ReadonlyMap<string, M>,
  deleted: ReadonlySet<string> = NO_IDS,
  complete = false,
): M[] {
  const result = new Map<string, M>();
  let oldest = Infinity;
  for (const m of page) {
    if (deleted.has(m.id)) continue;
    result.set(m.id, m);
  }
  for (const m of page) oldest = Math.min(oldest, messageTime(m));
  for (const m of shown) {
    if (deleted.has(m.id)) continue;
    const changed = snapshot.get(m.id) !== m;
    const olderKept = !complete && page.length > 0 && messageTime(m) < oldest;
    if (changed || olderKept) result.set(m.id, m);
  }
  return [...result.values()].sort(byTimeThenId);
}

/** Both lists by id, the second winning; channel lists: deleted ids left out, creation order only. */
export function unionById<M extends MessageLike>(first: readonly M[], second: readonly M[], deleted: ReadonlySet<string> = NO_IDS): M[] {
  const result = new Map<string, M>();
  for (const m of first) if (!deleted.has(m.id)) result.set(m.id, m);
  for (const m of second) if (!deleted.has(m.id)) result.set(m.id, m);
  return [...result.values()].sort(byTime);
}

/** Conversation lists: equal times ordered by id. */
export function unionByIdThenId<M extends MessageLike>(first: readonly M[], second: readonly M[]): M[] {
  const result = new Map<string, M>();
  for (const m of first) result.set(m.id, m);
  for (const m of second) result.set(m.id, m);
  return [...result.values()].sort(byTimeThenId);
}
