// The one fetch of the receipt calls: bearer token, no cache, no credentials,
// redirects refused, a deadline, and the answer body counted against a cap.
// It dies with the account snapshot it runs for; each caller turns the raw
// answer into its family's receipt or error.
import { abortError, isAbortError } from "../abort.ts";
import { accountFetch, openAccountCall, readChunks } from "../accountCall.ts";
import { connectionFailed } from "../errors.ts";
import { chatOrigin } from "../origin.ts";
import { API_PREFIX, bearer } from "../server.ts";
import type { AccountSnapshot } from "../tokens.ts";
import { joinChunks } from "../transport.ts";

/** An answer is refused once it arrives in this many pieces. */
export const BODY_PIECE_LIMIT = 8192;

export interface ReceiptRequest {
  path: string;
  method: "GET" | "POST" | "DELETE";
  /** JSON text. */
  body?: string;
  snapshot: AccountSnapshot;
  deadlineMs: number;
  /** Largest answer body in bytes. */
  cap: number;
  /** The error for an oversized or malformed length, and for too many pieces. */
  tooLarge: () => Error;
  /** AbortError text once the account changed. */
  accountChanged?: string;
  signal?: AbortSignal | null;
}

export interface RawAnswer {
  status: number;
  headers: Headers;
  /** The whole body, empty when there was none. */
  bytes: Uint8Array;
  /** False when the answer carried no body stream at all. */
  hasBody: boolean;
}

const ignore = () => {};

export async function receiptFetch(request: ReceiptRequest): Promise<RawAnswer> {
  const { snapshot } = request;
  const headers = new Headers();
  if (snapshot.token !== null) headers.set("Authorization", bearer(snapshot.token));
  if (request.body !== undefined) headers.set("Content-Type", "application/json");
  const call = openAccountCall(snapshot, {
    signal: request.signal,
    deadlineMs: request.deadlineMs,
    accountChanged: request.accountChanged,
    failure: (error) => (isAbortError(error) ? abortError(request.accountChanged) : connectionFailed()),
  });
  let response: Response | null = null;
  let reader: ReadableStreamDefaultReader<Uint8Array> | null = null;
  try {
    call.check();
    response = await accountFetch(call, chatOrigin + API_PREFIX + request.path, { method: request.method, headers, body: request.body });
    if (response.redirected) throw connectionFailed();
    const length = response.headers.get("content-length");
    if (length !== null && (!/^\d+$/.test(length.trim()) || Number(length.trim()) > request.cap)) throw request.tooLarge();
    if (response.body === null) return { status: response.status, headers: response.headers, bytes: new Uint8Array(0), hasBody: false };
    reader = response.body.getReader();
    const { chunks, total } = await readChunks(reader, call.step, request.cap, request.tooLarge, BODY_PIECE_LIMIT - 1);
    return { status: response.status, headers: response.headers, bytes: joinChunks(chunks, total), hasBody: true };
  } finally {
    call.close();
    if (reader) reader.cancel().catch(ignore);
    else if (response && !response.bodyUsed) response.body?.cancel().catch(ignore);
  }
}

/** The body as JSON, or undefined when it is empty or not strict UTF-8 JSON. */
export function parseJson(bytes: Uint8Array): unknown {
  if (bytes.byteLength === 0) return undefined;
  try {
    return JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(bytes));
  } catch {
    return undefined;
  }
}

/** True when `value` is a plain object whose keys are exactly `keys`. */
export function hasExactKeys(value: unknown, keys: readonly string[]): value is Record<string, unknown> {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return false;
  const own = Object.keys(value);
  return own.length === keys.length && keys.every((key) => Object.prototype.hasOwnProperty.call(value, key));
}

export const isPositiveInteger = (value: unknown): value is number => Number.isSafeInteger(value) && (value as number) >= 1;
