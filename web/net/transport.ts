// The fetch under every chat-server call: a deadline that covers the body,
// no credentials, no redirects, and the body read whole within a cap.
import { abortReason } from "./abort.ts";
import { connectionFailed, NetworkError, timeoutError, unexpectedAnswer } from "./errors.ts";

export const DEFAULT_DEADLINE_MS = 20_000;
export const UPLOAD_DEADLINE_MS = 120_000;
/** Largest answer body read into memory when the caller names no cap of its own. */
export const RESPONSE_BODY_LIMIT = 8 * 1024 * 1024;

const NO_BODY_STATUSES = new Set([204, 205, 304]);

export interface TransportInit {
  method?: string;
  headers?: HeadersInit;
  body?: BodyInit | null;
  cache?: RequestCache;
  referrerPolicy?: ReferrerPolicy;
  signal?: AbortSignal | null;
  /** Cap on the answer body in bytes (RESPONSE_BODY_LIMIT by default). */
  maxBodyBytes?: number;
}

/** Uploads (form data, blobs) get the long deadline. */
export function defaultDeadline(body: BodyInit | null | undefined): number {
  const isUpload =
    (typeof FormData !== "undefined" && body instanceof FormData) || (typeof Blob !== "undefined" && body instanceof Blob);
  return isUpload ? UPLOAD_DEADLINE_MS : DEFAULT_DEADLINE_MS;
}

/** Lower-cased media type of the "Content-Type" value, up to the first semicolon, trimmed. */
export function mediaType(headers: Headers): string {
  return (headers.get("content-type") ?? "").split(";")[0].trim().toLowerCase();
}

/** A declared "Content-Length" as a number, or null when absent or not plain digits. */
export function declaredLength(headers: Headers): number | null {
  const text = headers.get("content-length")?.trim();
  return text !== undefined && /^\d+$/.test(text) ? Number(text) : null;
}

const ignore = () => {};

/**
 * Reads a body whole, refusing it by its declared length first and then by the
 * bytes counted while streaming. `tooLarge` makes the error for both; an abort
 * of `signal` cancels the read.
 */
export async function readBodyCapped(
  response: Response,
  limit: number,
  tooLarge: () => Error,
  signal?: AbortSignal | null,
): Promise<Uint8Array> {
  const declared = declaredLength(response.headers);
  if (declared !== null && declared > limit) {
    response.body?.cancel().catch(ignore);
    throw tooLarge();
  }
  if (response.body === null) return new Uint8Array(0);
  const reader = response.body.getReader();
  const chunks: Uint8Array[] = [];
  let total = 0;
  const onAbort = () => reader.cancel(signal?.reason).catch(ignore);
  signal?.addEventListener("abort", onAbort, { once: true });
  try {
    if (signal?.aborted) throw signal.reason;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      total += value.byteLength;
      if (total > limit) throw tooLarge();
      chunks.push(value);
    }
  } finally {
    signal?.removeEventListener("abort", onAbort);
    reader.cancel().catch(ignore);
  }
  return joinChunks(chunks, total);
}

/** The chunks as one array of their `total` bytes. */
export function joinChunks(chunks: readonly Uint8Array[], total: number): Uint8Array {
  const bytes = new Uint8Array(total);
  let at = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, at);
    at += chunk.byteLength;
  }
  return bytes;
}

/**
 * Fetches `url` and returns a response whose body is already in memory.
 * Fails with the caller's abort reason, a NetworkError (deadline, no
 * connection, redirect, oversize or broken body), never anything else.
 */
export async function transportFetch(
  url: string,
  init: TransportInit = {},
  deadlineMs: number = defaultDeadline(init.body),
): Promise<Response> {
  const callerSignal = init.signal ?? null;
  if (callerSignal?.aborted) throw abortReason(callerSignal, "Aborted");

  const own = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  let onAbort: (() => void) | undefined;
  const failure = new Promise<never>((_, reject) => {
    const fail = (reason: unknown) => {
      reject(reason);
      own.abort(reason);
    };
    timer = setTimeout(() => fail(timeoutError()), deadlineMs);
    if (callerSignal) {
      onAbort = () => fail(abortReason(callerSignal, "Aborted"));
      callerSignal.addEventListener("abort", onAbort, { once: true });
    }
  });
  failure.catch(ignore);

  const work = (async () => {
    const response = await fetch(url, {
      method: init.method,
      headers: init.headers,
      body: init.body,
      cache: init.cache,
      referrerPolicy: init.referrerPolicy,
      credentials: "omit",
      redirect: "error",
      signal: own.signal,
    });
    let bytes: Uint8Array | null = null;
    if (NO_BODY_STATUSES.has(response.status)) response.body?.cancel().catch(ignore);
    else bytes = await readBodyCapped(response, init.maxBodyBytes ?? RESPONSE_BODY_LIMIT, unexpectedAnswer, own.signal);
    return new Response(bytes as BodyInit | null, {
      status: response.status,
      statusText: response.statusText,
      headers: response.headers,
    });
  })();
  work.catch(ignore);

  try {
    return await Promise.race([work, failure]);
  } catch (error) {
    if (callerSignal?.aborted || error instanceof NetworkError) throw error;
    throw connectionFailed();
  } finally {
    clearTimeout(timer);
    if (onAbort) callerSignal?.removeEventListener("abort", onAbort);
  }
}
