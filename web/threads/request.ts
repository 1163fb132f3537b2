// The one door of the threads to the chat server. It keeps its own limits
// (deadline, body cap) and its own errors, and dies with the account it was
// started for: a sign-out aborts it at once.
import { abortError, isAbortError } from "../net/abort.ts";
import { accountFetch, openAccountCall, readChunks } from "../net/accountCall.ts";
import { connectionFailed } from "../net/errors.ts";
import { chatOrigin } from "../net/origin.ts";
import { isObject } from "../net/records.ts";
import { API_PREFIX, bearer } from "../net/server.ts";
import { AccountGuard } from "../net/tokens.ts";
import { joinChunks } from "../net/transport.ts";
import { invalidThreadData, ThreadApiError } from "./records.ts";

export const THREAD_REQUEST_DEADLINE_MS = 30_000;
export const THREAD_BODY_LIMIT = 2_097_152;
export const THREAD_BODY_CHUNK_LIMIT = 8192;

export interface ThreadRequestInit {
  method?: string;
  headers?: HeadersInit;
  body?: string | null;
}

// The two writes that create something answer 201; everything else 200.
const CREATING_POST = /^\/threads\/(?:replies|[^/]+\/messages)$/;

const ignore = () => {};

/**
 * Sends `init` to "/api" + `path` with the signed-in account's token and
 * answers the parsed JSON body. With `allowNotFound`, a 404 answers undefined.
 *
 * Fails with: ThreadApiError for a refusal (and for no signed-in account),
 * the plain invalid-data error for anything malformed, oversized, redirected
 * or of the wrong success status, AbortError "Действие отменено" when the
 * caller aborts or the account changes, and NetworkError when the server
 * cannot be reached or does not answer within the deadline.
 */
export async function threadRequest(
  path: string,
  signal?: AbortSignal | null,
  init: ThreadRequestInit = {},
  allowNotFound = false,
): Promise<unknown> {
  const snapshot = AccountGuard.snapshot();
  if (snapshot.token === null) throw new ThreadApiError(401, "session_invalid");
  if (typeof path !== "string" || !path.startsWith("/")) throw new TypeError("Invalid thread path");

  const method = (init.method ?? "GET").toUpperCase();
  const headers = new Headers(init.headers);
  if (typeof init.body === "string" && !headers.has("Content-Type")) headers.set("Content-Type", "application/json");
  headers.set("Authorization", bearer(snapshot.token));

  const call = openAccountCall(snapshot, {
    signal,
    deadlineMs: THREAD_REQUEST_DEADLINE_MS,
    failure: (error) => (isAbortError(error) ? abortError() : connectionFailed()),
  });

  let response: Response | null = null;
  let reader: ReadableStreamDefaultReader<Uint8Array> | null = null;
  try {
    call.check();
    response = await accountFetch(call, chatOrigin + API_PREFIX + path, { method, headers, body: init.body ?? undefined });

    if (response.redirected) throw invalidThreadData();
    if (allowNotFound && response.status === 404) return undefined;
    const length = response.headers.get("content-length");
    if (length !== null && (!/^\d+$/.test(length) || Number(length) > THREAD_BODY_LIMIT)) throw invalidThreadData();
    if (response.body === null) throw invalidThreadData();

    reader = response.body.getReader();
    const { chunks, total } = await readChunks(reader, call.step, THREAD_BODY_LIMIT, invalidThreadData, THREAD_BODY_CHUNK_LIMIT);
    let body: unknown;
    try {
      body = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(joinChunks(chunks, total)));
    } catch {
      throw invalidThreadData();
    }

    if (response.status < 200 || response.status > 299) {
      throw new ThreadApiError(response.status, isObject(body) ? body.detail : null, response.headers.get("retry-after"));
    }
    const expected = method === "POST" && CREATING_POST.test(path.split("?")[0]) ? 201 : 200;
    if (response.status !== expected) throw invalidThreadData();
    return body;
  } finally {
    call.close();
    if (reader) reader.cancel().catch(ignore);
    else if (response && !response.bodyUsed) response.body?.cancel().catch(ignore);
  }
}
