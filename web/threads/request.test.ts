import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TIMEOUT_TEXT } from "../net/errors.ts";
import { chatOrigin } from "../net/origin.ts";
import { bytes, installFetch, json, outcome, resetAccount, streamed, text } from "../net/testKit.ts";
import { TokenStore } from "../net/tokens.ts";
import { ThreadApiError } from "./records.ts";
import { threadRequest } from "./request.ts";

const INVALID = { ok: false, name: "Error", message: "Некорректные данные обсуждения" };
const CANCELLED = { ok: false, name: "AbortError", message: "Действие отменено" };
const LIMIT = 2_097_152;

/** A JSON text body of exactly `n` bytes. */
function jsonBytes(n: number): Uint8Array<ArrayBuffer> {
  const body = bytes(n);
  body[0] = body[n - 1] = 0x22;
  return body;
}

beforeEach(() => {
  resetAccount();
  TokenStore.write("tok-1");
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("threadRequest", () => {
  it("sends to the chat origin with the token, no credentials, no cache and no redirects", async () => {
    const fake = installFetch(() => json(201, { ok: 1 }));
    const answer = await threadRequest("/threads/replies", undefined, { method: "POST", body: '{"a":1}' });
    const { url, init } = fake.calls[0];
    const headers = new Headers(init.headers);
    expect(answer).toEqual({ ok: 1 });
    expect(url).toBe(chatOrigin + "/api/threads/replies");
    expect(init).toMatchObject({ method: "POST", body: '{"a":1}', credentials: "omit", cache: "no-store", redirect: "error" });
    expect([headers.get("Authorization"), headers.get("Content-Type")]).toEqual(["Bearer tok-1", "application/json"]);
  });

  it("without a signed-in account refuses before sending anything", async () => {
    TokenStore.write(null);
    const fake = installFetch(() => json(200, {}));
    const error = await threadRequest("/threads/x").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ThreadApiError);
    expect(error).toMatchObject({ status: 401, code: "session_invalid", message: "Войдите в аккаунт заново" });
    expect(fake.calls).toHaveLength(0);
  });

  it.each([
    ["GET 200", "GET", "/threads/x", 200, true],
    ["GET 201", "GET", "/threads/x", 201, false],
    ["GET 204", "GET", "/threads/x", 204, false],
    ["POST replies 201", "POST", "/threads/replies", 201, true],
    ["POST replies 200", "POST", "/threads/replies", 200, false],
    ["POST thread messages 201", "POST", "/threads/t1/messages", 201, true],
    ["POST thread messages with a query 201", "POST", "/threads/t1/messages?x=1", 201, true],
    ["POST a reaction 201", "POST", "/threads/t1/messages/m1/reaction", 201, false],
    ["POST a reaction 200", "POST", "/threads/t1/messages/m1/reaction", 200, true],
    ["POST read 200", "POST", "/threads/t1/read", 200, true],
    ["PATCH an edit 200", "PATCH", "/threads/t1/messages/m1", 200, true],
  ])("success status: %s", async (_, method, path, status, accepted) => {
    installFetch(() => json(status, {}));
    expect(await outcome(threadRequest(path, undefined, { method, body: "{}" }))).toEqual(accepted ? { ok: true, value: {} } : INVALID);
  });

  it.each([
    ["a 429 with a code and a delay", json(429, { detail: "slowmode" }, { "Retry-After": "12" }), 429, "slowmode", "12", "Подождите перед следующим действием."],
    ["a 409 with a code", json(409, { detail: "stale_revision" }), 409, "stale_revision", null, "Сообщение изменилось. Обновите обсуждение."],
    ["a 403 with a Russian detail", json(403, { detail: "Нет доступа" }), 403, null, null, "Не удалось выполнить действие с обсуждением"],
    ["a 503 with a date for a delay", json(503, { detail: "service_unavailable" }, { "Retry-After": "Wed, 21 Oct 2025 07:28:00 GMT" }), 503, "service_unavailable", null, "Не удалось выполнить действие с обсуждением"],
    ["a 404 without the flag", json(404, { detail: "thread_unavailable" }), 404, "thread_unavailable", null, "Обсуждение недоступно"],
  ])("maps %s to ThreadApiError", async (_, answer, status, code, retryAfter, message) => {
    installFetch(() => answer);
    const error = await threadRequest("/threads/x").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ThreadApiError);
    expect(error).toMatchObject({ name: "ThreadApiError", status, code, retryAfter, message });
  });

  it("with the 404 flag a 404 answers nothing and its body is let go", async () => {
    const body = streamed([bytes(10)], { status: 404, stall: true });
    installFetch(() => body.response);
    expect(await outcome(threadRequest("/thread-operations/x", undefined, {}, true))).toEqual({ ok: true, value: undefined });
    expect(body.cancelled).toBe(true);
    installFetch(() => json(500, { detail: "service_unavailable" }));
    expect(await outcome(threadRequest("/thread-operations/x", undefined, {}, true))).toMatchObject({ ok: false, status: 500 });
  });

  it.each([
    ["a body of 2,097,153 bytes without a length", () => streamed([jsonBytes(LIMIT + 1)]).response, false],
    ["the same bytes in many chunks", () => streamed([jsonBytes(LIMIT + 1).subarray(0, LIMIT), jsonBytes(1)]).response, false],
    ["a body of 2,097,152 bytes", () => streamed([jsonBytes(LIMIT)]).response, true],
    ["a declared length over the cap", () => streamed([jsonBytes(2)], { headers: { "Content-Length": String(LIMIT + 1) } }).response, false],
    ["a declared length that is not digits", () => streamed([jsonBytes(2)], { headers: { "Content-Length": "0x10" } }).response, false],
    ["8,193 chunks", () => streamed([bytes(1, 0x20), ...Array.from({ length: 8191 }, () => bytes(1, 0x20)), bytes(1, 0x30)]).response, false],
    ["8,192 chunks", () => streamed([...Array.from({ length: 8191 }, () => bytes(1, 0x20)), bytes(1, 0x30)]).response, true],
    ["no body at all", () => new Response(null, { status: 200 }), false],
    ["broken JSON", () => text(200, "{", "application/json"), false],
    ["invalid UTF-8", () => new Response(new Uint8Array([0x22, 0xff, 0x22])), false],
    ["an HTML error page", () => text(502, "<html>Bad gateway</html>", "text/html"), false],
  ])("%s", async (_, answer, accepted) => {
    installFetch(answer);
    const result = await outcome(threadRequest("/threads/x"));
    expect(result.ok ? "ok" : result).toEqual(accepted ? "ok" : INVALID);
  });

  it("refuses a redirected answer as invalid data", async () => {
    installFetch(() => Object.defineProperty(json(200, {}), "redirected", { value: true }));
    expect(await outcome(threadRequest("/threads/x"))).toEqual(INVALID);
  });

  it("a sign-out while waiting aborts at once, even when the fetch ignores its signal", async () => {
    let seen: RequestInit | undefined;
    vi.stubGlobal("fetch", (_: string, init: RequestInit) => {
      seen = init;
      return new Promise(() => {});
    });
    const result = outcome(threadRequest("/threads/x"));
    await Promise.resolve();
    TokenStore.write(null);
    expect(await result).toEqual(CANCELLED);
    expect(seen?.signal?.aborted).toBe(true);
  });

  it("an answer that arrives after a sign-out is dropped and its body let go", async () => {
    const body = streamed([bytes(10)], { stall: true });
    let release: (r: Response) => void = () => {};
    vi.stubGlobal("fetch", () => new Promise<Response>((resolve) => (release = resolve)));
    const result = outcome(threadRequest("/threads/x"));
    await Promise.resolve();
    TokenStore.write("tok-2");
    release(body.response);
    expect(await result).toEqual(CANCELLED);
    await Promise.resolve();
    expect(body.cancelled).toBe(true);
  });

  it("a sign-out in the middle of the body stops the read", async () => {
    const body = streamed([bytes(1, 0x22)], { stall: true });
    installFetch(() => body.response);
    const result = outcome(threadRequest("/threads/x"));
    await vi.waitFor(() => expect(body.pulled).toBe(1));
    TokenStore.write(null);
    expect(await result).toEqual(CANCELLED);
    expect(body.cancelled).toBe(true);
  });

  it("the caller's abort cancels; the deadline of 30 s is a timeout the user sees", async () => {
    vi.useFakeTimers();
    installFetch(() => "hang");
    const caller = new AbortController();
    const aborted = outcome(threadRequest("/threads/x", caller.signal));
    caller.abort();
    expect(await aborted).toEqual(CANCELLED);

    const late = outcome(threadRequest("/threads/x"));
    await vi.advanceTimersByTimeAsync(29_999);
    expect(vi.getTimerCount()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(await late).toEqual({ ok: false, name: "NetworkError", message: TIMEOUT_TEXT });
    expect(vi.getTimerCount()).toBe(0);
  });

  it("an already aborted signal sends nothing", async () => {
    const fake = installFetch(() => json(200, {}));
    expect(await outcome(threadRequest("/threads/x", AbortSignal.abort()))).toEqual(CANCELLED);
    expect(fake.calls).toHaveLength(0);
  });

  it("a connection that fails is a network error", async () => {
    installFetch(() => Promise.reject(new TypeError("Failed to fetch")));
    expect(await outcome(threadRequest("/threads/x"))).toMatchObject({ ok: false, name: "NetworkError" });
  });
});
