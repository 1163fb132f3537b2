import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DOWNLOAD_LIMIT, downloadFile, IMAGE_PREVIEW_LIMIT, sizeText } from "./download.ts";
import { chatOrigin } from "./origin.ts";
import { bytes, installFetch, outcome, resetAccount, streamed } from "./testKit.ts";
import { TokenStore } from "./tokens.ts";

const FILE = { id: "0b8f6c2e-1d2a-4c3b-9e4f-5a6b7c8d9e0f" };

beforeEach(() => {
  resetAccount();
  TokenStore.write("tok");
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("downloadFile", () => {
  it("fetches the file's bytes with the bearer token, no credentials and no redirects", async () => {
    const body = streamed([bytes(3, 1), bytes(2, 2)], { headers: { "Content-Type": "image/png", "Content-Length": "5" } });
    const fake = installFetch(() => body.response);
    const blob = await downloadFile(FILE);
    expect([blob.type, [...new Uint8Array(await blob.arrayBuffer())]]).toEqual(["image/png", [1, 1, 1, 2, 2]]);
    const { url, init } = fake.calls[0];
    expect(url).toBe(`${chatOrigin}/api/files/${FILE.id}`);
    expect(init).toMatchObject({ method: "GET", cache: "no-store", credentials: "omit", redirect: "error" });
    expect(new Headers(init.headers).get("Authorization")).toBe("Bearer tok");
  });

  it.each([
    ["image/jpeg; charset=binary", "image/jpeg"],
    ["video/mp4", "video/mp4"],
    ["audio/ogg; codecs=opus", "audio/ogg"],
    ["text/html", "application/octet-stream"],
    ["image/svg+xml", "application/octet-stream"],
    ["application/xhtml+xml", "application/octet-stream"],
    [null, "application/octet-stream"],
  ])("a %s answer becomes a %s blob", async (type, blobType) => {
    installFetch(() => new Response(bytes(4), { headers: type ? { "Content-Type": type } : {} }));
    expect((await downloadFile(FILE)).type).toBe(blobType);
  });

  it.each([
    ["a missing file", () => streamed([bytes(9)], { status: 404, headers: { "Content-Type": "application/json" } }), { name: "ApiError", message: "Файл недоступен или удалён", status: 404 }, 0],
    ["a declared length above the cap", () => streamed([bytes(9)], { headers: { "Content-Length": String(DOWNLOAD_LIMIT + 1) } }), { name: "Error", message: "Размер файла превышает лимит 20.0 МБ" }, 0],
    ["an empty body", () => streamed([]), { name: "Error", message: "Файл пуст" }, 0],
  ])("%s fails before reading any of it", async (_, answer, error, pulledAtMost) => {
    const body = answer();
    installFetch(() => body.response);
    expect(await outcome(downloadFile(FILE))).toEqual({ ok: false, ...error });
    expect(body.pulled).toBeLessThanOrEqual(pulledAtMost);
  });

  it("stops reading an undeclared body as soon as the count passes the cap", async () => {
    const body = streamed([bytes(400), bytes(400), bytes(400), bytes(400)]);
    installFetch(() => body.response);
    expect(await outcome(downloadFile(FILE, null, 1000))).toEqual({ ok: false, name: "Error", message: "Размер файла превышает лимит 1 КБ" });
    expect([body.pulled, body.cancelled]).toEqual([3, true]);
  });

  it("needs a signed-in account and a file with a UUID", async () => {
    const fake = installFetch(() => new Response(bytes(1)));
    expect(await outcome(downloadFile({ id: "../../auth/me" }))).toMatchObject({ ok: false, name: "TypeError" });
    TokenStore.write(null);
    expect(await outcome(downloadFile(FILE))).toEqual({ ok: false, name: "Error", message: "Войдите в аккаунт" });
    expect(fake.calls).toEqual([]);
  });

  it.each([
    ["an account change", () => TokenStore.write("other"), { name: "AbortError", message: "Аккаунт изменился" }],
    ["the caller's abort", (c: AbortController) => c.abort(), { name: "AbortError", message: "Действие отменено" }],
  ])("%s in the middle of the body yields no bytes", async (_, interrupt, error) => {
    const controller = new AbortController();
    const body = streamed([bytes(10)], { stall: true });
    installFetch(() => body.response);
    const pending = outcome(downloadFile(FILE, controller.signal));
    await vi.waitFor(() => expect(body.pulled).toBe(1));
    interrupt(controller);
    expect(await pending).toEqual({ ok: false, ...error });
    expect(body.cancelled).toBe(true);
  });

  it.each([
    ["an image preview", IMAGE_PREVIEW_LIMIT, 20_000],
    ["any other download", DOWNLOAD_LIMIT, 60_000],
  ])("%s gives up after its deadline", async (_, limit, deadline) => {
    vi.useFakeTimers();
    const fake = installFetch(() => "hang");
    const pending = outcome(downloadFile(FILE, null, limit));
    await vi.advanceTimersByTimeAsync(deadline - 1);
    expect(fake.calls[0].init.signal!.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await pending).toMatchObject({ ok: false, name: "NetworkError", message: expect.stringContaining("вовремя") });
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("sizeText", () => {
  it.each([
    [0, "1 КБ"],
    [1, "1 КБ"],
    [1024, "1 КБ"],
    [1025, "2 КБ"],
    [1_048_575, "1024 КБ"],
    [1_048_576, "1.0 МБ"],
    [10.25 * 1_048_576, "10.3 МБ"],
    [DOWNLOAD_LIMIT, "20.0 МБ"],
  ])("%i bytes read %s", (n, expected) => {
    expect(sizeText(n)).toBe(expected);
  });
});
