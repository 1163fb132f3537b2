// Cancellation is a DOMException named "AbortError"; callers recognise it by
// that name and show nothing for it.

export const ACTION_CANCELLED = "Действие отменено";
export const ACCOUNT_CHANGED = "Учётная запись изменилась";

export function abortError(message: string = ACTION_CANCELLED): DOMException {
  return new DOMException(message, "AbortError");
}

export function isAbortError(error: unknown): boolean {
  return typeof error === "object" && error !== null && (error as { name?: unknown }).name === "AbortError";
}

/** The reason an aborted signal carries, or an AbortError with `fallback` when it has none. */
export function abortReason(signal: AbortSignal, fallback: string = ACTION_CANCELLED): unknown {
  return signal.reason ?? abortError(fallback);
}

const ignore = () => {};

/**
 * Waits for `promise` unless `signal` aborts first. Fails with the AbortError
 * "Действие отменено" when the signal aborted before or while waiting, also
 * when a value arrives after the abort; an abandoned promise's rejection is
 * silenced.
 */
export function abortableWait<T>(promise: PromiseLike<T>, signal?: AbortSignal | null): Promise<T> {
  const work = Promise.resolve(promise);
  if (!signal) return work;
  if (signal.aborted) {
    work.catch(ignore);
    return Promise.reject(abortError());
  }
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => {
      work.catch(ignore);
      reject(abortError());
    };
    signal.addEventListener("abort", onAbort, { once: true });
    work.then(
      (value) => {
        signal.removeEventListener("abort", onAbort);
        if (signal.aborted) reject(abortError());
        else resolve(value);
      },
      (error: unknown) => {
        signal.removeEventListener("abort", onAbort);
        reject(signal.aborted ? abortError() : error);
      },
    );
  });
}
