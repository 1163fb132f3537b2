// At most three previews are prepared at once and twelve wait; every step is
// bounded by its caller's abort signal.
import { abortableWait, abortError } from "../../net/abort.ts";
import { PREVIEW_TASKS_RUNNING, PREVIEW_TASKS_WAITING } from "./limits.ts";

export const PREVIEW_QUEUE_FULL = "Предпросмотр занят. Откройте файл ещё раз.";

/**
 * Settles as `promise` does, but rejects with the AbortError "Действие
 * отменено" as soon as `signal` aborts, and also when a value arrives after
 * the abort. An already aborted signal rejects at once (the promise's own
 * rejection is then silenced).
 */
export function raceAbort<T>(promise: PromiseLike<T>, signal: AbortSignal): Promise<T> {
  return abortableWait(promise, signal);
}

export type PreviewTask<T> = (signal: AbortSignal) => Promise<T>;

interface Waiting {
  start(): void;
}

export class PreviewTaskLimiter {
  readonly #maxRunning: number;
  readonly #maxWaiting: number;
  readonly #queue: Waiting[] = [];
  #running = 0;

  constructor(maxRunning = PREVIEW_TASKS_RUNNING, maxWaiting = PREVIEW_TASKS_WAITING) {
    this.#maxRunning = maxRunning;
    this.#maxWaiting = maxWaiting;
  }

  get running(): number {
    return this.#running;
  }

  get waiting(): number {
    return this.#queue.length;
  }

  run<T>(signal: AbortSignal, task: PreviewTask<T>): Promise<T> {
    if (signal.aborted) return Promise.reject(abortError());
    if (this.#running < this.#maxRunning) return this.#start(signal, task);
    if (this.#queue.length >= this.#maxWaiting) return Promise.reject(new Error(PREVIEW_QUEUE_FULL));
    return new Promise<T>((resolve, reject) => {
      const job: Waiting = {
        start: () => {
          signal.removeEventListener("abort", onAbort);
          this.#start(signal, task).then(resolve, reject);
        },
      };
      const onAbort = () => {
        const index = this.#queue.indexOf(job);
        if (index >= 0) this.#queue.splice(index, 1);
        reject(abortError());
      };
      signal.addEventListener("abort", onAbort, { once: true });
      this.#queue.push(job);
    });
  }

  #start<T>(signal: AbortSignal, task: PreviewTask<T>): Promise<T> {
    this.#running += 1;
    // The task runs in a later microtask, never inside the caller's stack.
    const work = Promise.resolve().then(() => {
      if (signal.aborted) throw abortError();
      return task(signal);
    });
    const settled = raceAbort(work, signal);
    const done = () => {
      this.#running -= 1;
      this.#queue.shift()?.start();
    };
    settled.then(done, done);
    return settled;
  }
}

const pageLimiter = new PreviewTaskLimiter();

/** Runs `task` through the page's preview limiter. */
export function runPreviewTask<T>(signal: AbortSignal, task: PreviewTask<T>): Promise<T> {
  return pageLimiter.run(signal, task);
}
