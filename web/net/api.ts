// The JSON call on top of transportFetch: bearer token, the account guard
// after every await, and every failure turned into AbortError, NetworkError
// or ApiError.
import { abortError, abortReason, ACCOUNT_CHANGED, ACTION_CANCELLED } from "./abort.ts";
import { describeApiError } from "./describe.ts";
import { ApiError, unexpectedAnswer } from "./errors.ts";
import { chatOrigin } from "./origin.ts";
import { isObject } from "./records.ts";
import { API_PREFIX, bearer } from "./server.ts";
import { AccountGuard, TokenStore } from "./tokens.ts";
import { mediaType, transportFetch } from "./transport.ts";

export interface ApiRequestInit {
  method?: string;
  headers?: HeadersInit;
  /** A text body is sent as JSON unless a "Content-Type" is given. */
  body?: BodyInit | null;
  cache?: RequestCache;
  signal?: AbortSignal | null;
}

const strictUtf8 = () => new TextDecoder("utf-8", { fatal: true });

/**
 * Calls `chatOrigin` + "/api" + `path`. Resolves with the parsed JSON of a
 * successful answer, or undefined for 204 and 205.
 */
export async function apiRequest(path: string, init: ApiRequestInit = {}): Promise<unknown> {
  if (!path.startsWith("/")) throw new TypeError("API path must start with a slash");
  const headers = new Headers(init.headers);
  if (typeof init.body === "string" && !headers.has("Content-Type")) headers.set("Content-Type", "application/json");

  const snapshot = AccountGuard.snapshot();
  const signal = init.signal ?? null;
  const guard = () => {
    if (signal?.aborted) throw abortReason(signal, ACTION_CANCELLED);
    if (!AccountGuard.isCurrent(snapshot)) throw abortError(ACCOUNT_CHANGED);
  };

  guard();
  if (snapshot.token !== null) headers.set("Authorization", bearer(snapshot.token));

  let response: Response;
  try {
    response = await transportFetch(chatOrigin + API_PREFIX + path, {
      method: init.method,
      headers,
      body: init.body,
      cache: init.cache,
      signal,
    });
  } catch (error) {
    // A failure for an account that is gone is not this account's to show.
    guard();
    throw error;
  }
  guard();
  const ok = response.status >= 200 && response.status < 300;
  if (ok && (response.status === 204 || response.status === 205)) return undefined;
  // An HTML page of a proxy is not the server's answer, whatever its status.
  if (mediaType(response.headers) !== "application/json") throw unexpectedAnswer();

  const bytes = await response.arrayBuffer();
  let body: unknown;
  try {
    body = JSON.parse(strictUtf8().decode(bytes));
  } catch {
    guard();
    throw unexpectedAnswer();
  }
  guard();

  if (!ok) {
    if (!isObject(body) || !("detail" in body)) throw unexpectedAnswer();
    const detail = body.detail;
    if (response.status === 401) {
      // A 401 without a proper detail (a proxy, say) does not sign anyone out.
      if (typeof detail !== "string" || !/\S/.test(detail)) throw unexpectedAnswer();
      if (snapshot.token !== null && TokenStore.read() === snapshot.token) TokenStore.write(null);
    }
    throw new ApiError(describeApiError(body), response.status);
  }
  return body;
}
