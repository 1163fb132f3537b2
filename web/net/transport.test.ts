import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CHAT_ROUTE_ORIGINS } from "./server.ts";
import { bytes, installFetch, json, outcome, streamed } from "./testKit.ts";
import { RESPONSE_BODY_LIMIT, transportFetch } from "./transport.ts";

const URL_ = "https://chat.example.test/api/x";
const ruHost = new URL(CHAT_ROUTE_ORIGINS.ru).hostname;
const TIMEOUT = "Сервер не ответил вовремя. Проверьте соединение или маршрут VPN и попробуйте снова.";
const UNREACHABLE = `Не удалось связаться с сервером чата. Проверьте интернет и попробуйте открыть запасной адрес ${ruHost}.`;
const UNEXPECTED = `Сервер чата вернул неожиданный ответ. Попробуйте позже или откройте ${ruHost}.`;

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("transportFetch deadlines", () => {
  it.each([
    ["a plain call", undefined, 20_000],
    ["a JSON text body", "{}", 20_000],
    ["a form-data upload", new FormData(), 120_000],
    ["a blob upload", new Blob(["x"]), 120_000],
  ])("%s gives up after %i ms", async (_, body, deadline) => {
    const fake = installFetch(() => "hang");
    const result = outcome(transportFetch(URL_, { method: "POST", body }));
    await vi.advanceTimersByTimeAsync(deadline - 1);
    expect(fake.calls[0].init.signal!.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await result).toEqual({ ok: false, name: "NetworkError", message: TIMEOUT });
    // The network request itself is cancelled too.
    expect(fake.calls[0].init.signal!.aborted).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("covers the body read, and an explicit deadline replaces the default", async () => {
    const body = streamed([bytes(3)], { headers: { "Content-Type": "application/json" }, stall: true });
    installFetch(() => body.response);
    const result = outcome(transportFetch(URL_, {}, 500));
    await vi.advanceTimersByTimeAsync(500);
    expect(await result).toMatchObject({ ok: false, name: "NetworkError", message: TIMEOUT });
    expect(body.cancelled).toBe(true);
  });
});

describe("transportFetch requests and answers", () => {
  it("never sends credentials or follows redirects, and hands back the whole body", async () => {
    const fake = installFetch(() => json(200, { a: 1 }, { "X-Extra": "1" }));
    const response = await transportFetch(URL_, { method: "PUT", headers: { "X-A": "b" }, body: "{}", cache: "no-store" });
    const init = fake.calls[0].init;
    expect(init).toMatchObject({ method: "PUT", body: "{}", cache: "no-store", credentials: "omit", redirect: "error" });
    expect(new Headers(init.headers).get("X-A")).toBe("b");
    expect([response.status, response.headers.get("x-extra"), await response.json()]).toEqual([200, "1", { a: 1 }]);
  });

  it("gives 204, 205 and 304 no body", async () => {
    for (const status of [204, 205, 304]) {
      installFetch(() => new Response(null, { status }));
      const response = await transportFetch(URL_);
      expect([response.status, response.body]).toEqual([status, null]);
    }
  });

  it.each([
    ["a redirect (fetch refuses it)", () => Promise.reject(new TypeError("Failed to fetch")), UNREACHABLE],
    ["a refused connection", () => Promise.reject(new TypeError("NetworkError when attempting to fetch resource.")), UNREACHABLE],
    [
      "a body cut off in the middle",
      () =>
        new Response(
          new ReadableStream({
            pull(c) {
              c.error(new TypeError("network error"));
            },
          }),
        ),
      UNREACHABLE,
    ],
  ])("%s becomes the connection NetworkError", async (_, answer, message) => {
    installFetch(answer as () => Promise<Response>);
    expect(await outcome(transportFetch(URL_))).toEqual({ ok: false, name: "NetworkError", message });
  });

  it("refuses an oversize body by its declared length before reading it", async () => {
    const body = streamed([bytes(10)], { headers: { "Content-Length": String(RESPONSE_BODY_LIMIT + 1) } });
    installFetch(() => body.response);
    expect(await outcome(transportFetch(URL_))).toEqual({ ok: false, name: "NetworkError", message: UNEXPECTED });
    expect([body.pulled, body.cancelled]).toEqual([0, true]);
  });

  it("stops reading an undeclared body as soon as the count passes the cap", async () => {
    const body = streamed([bytes(6), bytes(6), bytes(6), bytes(6)]);
    installFetch(() => body.response);
    expect(await outcome(transportFetch(URL_, { maxBodyBytes: 10 }))).toMatchObject({ ok: false, message: UNEXPECTED });
    expect([body.pulled, body.cancelled]).toEqual([2, true]);

    installFetch(() => streamed([bytes(5), bytes(5)]).response);
    expect((await transportFetch(URL_, { maxBodyBytes: 10 })).status).toBe(200);
  });
});

describe("transportFetch cancellation", () => {
  it("fails at once with the reason of an already aborted signal, without fetching", async () => {
    const fake = installFetch(() => json(200, {}));
    const c = new AbortController();
    const reason = new DOMException("gone", "AbortError");
    c.abort(reason);
    await expect(transportFetch(URL_, { signal: c.signal })).rejects.toBe(reason);
    expect(fake.calls).toEqual([]);
  });

  it("passes the caller's abort reason on unchanged and releases its listener and timer", async () => {
    const fake = installFetch(() => "hang");
    const c = new AbortController();
    const remove = vi.spyOn(c.signal, "removeEventListener");
    const pending = transportFetch(URL_, { signal: c.signal });
    await vi.advanceTimersByTimeAsync(10);
    const reason = { why: "view closed" };
    c.abort(reason);
    await expect(pending).rejects.toBe(reason);
    expect(fake.calls[0].init.signal!.reason).toBe(reason);
    expect(remove).toHaveBeenCalledWith("abort", expect.any(Function));
    expect(vi.getTimerCount()).toBe(0);
  });
});
