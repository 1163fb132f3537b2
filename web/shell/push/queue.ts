// One operation at a time, each with a guard that decides whether its outcome
// still matters. A guard that turns false makes the outcome a stale marker,
// which callers drop without a word.

export class StaleOperation extends Error {
  constructor() {
    super("Stale push operation");
    this.name = "StaleOperation";
  }
}

export function isStale(error: unknown): boolean {
  return error instanceof StaleOperation;
}

export type Guard = () => boolean;

export const always: Guard = () => true;

export class SerialQueue {
  #tail: Promise<unknown> = Promise.resolve();

  /** Runs `operation` after everything queued before it; the guard is asked before, after success and after failure. */
  run<T>(operation: () => Promise<T> | T, guard: Guard = always): Promise<T> {
    const result = this.#tail.then(async () => {
      if (!guard()) throw new StaleOperation();
      let value: T;
      try {
        value = await operation();
      } catch (error) {
        if (!guard()) throw new StaleOperation();
        throw error;
      }
      if (!guard()) throw new StaleOperation();
      return value;
    });
    // The next operation waits for this one, never for its outcome.
    this.#tail = result.catch(() => undefined);
    return result;
  }
}
