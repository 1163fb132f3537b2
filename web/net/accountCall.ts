// A call tied to the account that started it: the caller's abort, a token
// change and the deadline all abort its one controller, and every awaited
// step checks again, so nothing of an old account's answer gets through.
import { abortableWait, abortError } from "./abort.ts";
import { timeoutError } from "./errors.ts";
import { AccountGuard, TokenStore, type AccountSnapshot } from "./tokens.ts";

export interface AccountCallInit {
  signal?: AbortSignal | null;
  deadlineMs: number;
  /** The AbortError's text once the account changed ("Действие отменено" by default). */
  accountChanged?: string;
  /** What a step that failed on its own (not aborted, same account) throws instead of `error`. */
  failure(error: unknown): unknown;
}

export interface AccountCall {
  /** The fetch's signal. */
  readonly signal: AbortSignal;
  /** Throws once the account changed or the call was aborted. */
  check(): void;
  /** Waits for `work` unless the call aborts first, and checks after it settles. */
  step<T>(work: Promise<T>): Promise<T>;
  /** Lets go of the deadline and the listeners. */
  close(): void;
}

export function openAccountCall(snapshot: AccountSnapshot, init: AccountCallInit): AccountCall {
  const controller = new AbortController();
  let timedOut = false;
  const signal = init.signal;
  const onAbort = () => controller.abort();
  signal?.addEventListener("abort", onAbort, { once: true });
  if (signal?.aborted) controller.abort();
  const unsubscribe = TokenStore.subscribe(() => controller.abort());
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, init.deadlineMs);

  const check = () => {
    if (!AccountGuard.isCurrent(snapshot)) throw abortError(init.accountChanged);
    // A deadline is a connectivity problem the user should see, not a cancellation.
    if (controller.signal.aborted) throw timedOut ? timeoutError() : abortError();
  };
  return {
    signal: controller.signal,
    check,
    async step<T>(work: Promise<T>): Promise<T> {
      let value: T;
      try {
        value = await abortableWait(work, controller.signal);
      } catch (error) {
        check();
        throw init.failure(error);
      }
      check();
      return value;
    },
    close() {
      clearTimeout(timer);
      unsubscribe();
      signal?.removeEventListener("abort", onAbort);
    },
  };
}

const ignore = () => {};

/**
 * fetch under `call`: no credentials, no cache, redirects refused, aborted with the call.
 * An answer that comes after the abort is nobody's: its body is let go.
 */
export function accountFetch(call: AccountCall, url: string, init: { method: string; headers: Headers; body?: string }): Promise<Response> {
  const pending = fetch(url, { ...init, credentials: "omit", cache: "no-store", redirect: "error", signal: call.signal });
  pending.then((late) => {
    if (call.signal.aborted) late.body?.cancel().catch(ignore);
  }, ignore);
  return call.step(pending);
}

/**
 * Reads `reader` to its end through `step`, failing with `tooLarge` as soon
 * as more than `limit` bytes, or a chunk past `maxChunks`, arrive.
 */
export async function readChunks(
  reader: ReadableStreamDefaultReader<Uint8Array>,
  step: AccountCall["step"],
  limit: number,
  tooLarge: () => Error,
  maxChunks = Infinity,
): Promise<{ chunks: Uint8Array[]; total: number }> {
  const chunks: Uint8Array[] = [];
  let total = 0;
  for (;;) {
    const { done, value } = await step(reader.read());
    if (done) return { chunks, total };
    total += value.byteLength;
    if (total > limit || chunks.length >= maxChunks) throw tooLarge();
    chunks.push(value);
  }
}
