import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFetch, json, outcome, resetAccount, streamed } from "../../net/testKit.ts";
import { TokenStore } from "../../net/tokens.ts";
import { webp, vp8l } from "../preview/testImages.ts";
import { createSticker, deleteSticker, fetchStickerPicture, listMyStickers, PICTURE_TEXTS } from "./api.ts";
import { STILL_TEXTS } from "./checks.ts";
import { fileOf, pngWith, stickerId, stickerRecord } from "./testStickers.ts";

beforeEach(() => {
  resetAccount();
  TokenStore.write("tok-1");
});
afterEach(() => vi.unstubAllGlobals());

const pathOf = (url: string) => {
  const u = new URL(url);
  return u.pathname + u.search;
};

describe("library calls", () => {
  it("lists, creates and deletes with the token, no cache, no redirects", async () => {
    const fake = installFetch((url, init) => {
      if (init.method === "POST") return json(200, stickerRecord(3, { name: "Кот" }));
      if (init.method === "DELETE") return new Response(null, { status: 204 });
      return json(200, [stickerRecord(1), stickerRecord(2)]);
    });
    expect((await listMyStickers()).map((s) => s.id)).toEqual([stickerId(1), stickerId(2)]);
    expect((await createSticker(fileOf(webp([vp8l(4, 3)]), "application/octet-stream"), "  Кот & пёс ")).name).toBe("Кот");
    await deleteSticker(stickerId(3));
    const [list, create, remove] = fake.calls;
    expect(pathOf(list.url)).toBe("/api/stickers");
    expect(pathOf(create.url)).toBe(`/api/stickers?name=${encodeURIComponent("Кот & пёс")}`);
    expect(new Headers(create.init.headers).get("Content-Type")).toBe("image/webp");
    expect(create.init.body).toBeInstanceOf(Blob);
    expect(pathOf(remove.url)).toBe(`/api/stickers/${stickerId(3)}`);
    for (const call of fake.calls) {
      expect(new Headers(call.init.headers).get("Authorization")).toBe("Bearer tok-1");
      expect([call.init.credentials, call.init.redirect]).toEqual(["omit", "error"]);
    }
  });

  it("refuses a bad name, a bad id and a bad answer without or after sending", async () => {
    const fake = installFetch(() => json(200, { id: "x" }));
    await expect(createSticker(fileOf(pngWith(4, 3)), " \u0001 ")).rejects.toThrow("Название: от 1 до 64 символов без управляющих знаков");
    await expect(deleteSticker("../1")).rejects.toThrow("Стикер недоступен");
    expect(fake.calls).toHaveLength(0);
    await expect(createSticker(fileOf(pngWith(4, 3)), "a")).rejects.toThrow("Сервер вернул некорректный стикер");
    await expect(listMyStickers()).rejects.toThrow("Не удалось прочитать библиотеку стикеров");
  });

  it("aborts an upload whose account changed after the file was checked", async () => {
    const fake = installFetch(() => json(200, stickerRecord(1)));
    const pending = createSticker(fileOf(pngWith(4, 3)), "a");
    TokenStore.write("tok-2");
    expect(await outcome(pending)).toMatchObject({ ok: false, name: "AbortError", message: "Действие отменено" });
    expect(fake.calls).toHaveLength(0);
  });
});

describe("fetchStickerPicture", () => {
  const owner = { kind: "owner", stickerId: stickerId(1) };

  it("gives a verified PNG from the source's path", async () => {
    const fake = installFetch(() => new Response(pngWith(64, 64), { headers: { "Content-Type": "application/octet-stream" } }));
    const blob = await fetchStickerPicture(owner);
    expect(blob.type).toBe("image/png");
    expect(pathOf(fake.calls[0].url)).toBe(`/api/stickers/${stickerId(1)}/file`);
    expect(fake.calls[0].init.cache).toBe("no-store");
  });

  it.each([
    ["a 16-bit PNG", () => new Response(pngWith(64, 64, 16)), STILL_TEXTS.notRgba],
    ["a WebP", () => new Response(webp([vp8l(4, 3)])), STILL_TEXTS.editorPng],
    ["a 404", () => json(404, { detail: "нет" }), PICTURE_TEXTS.gone],
    ["a declared length over 2 MiB", () => new Response("x", { headers: { "Content-Length": "2097153" } }), PICTURE_TEXTS.tooLarge],
    ["a stream over 2 MiB", () => streamed([new Uint8Array(2_000_000), new Uint8Array(97_153)]).response, PICTURE_TEXTS.tooLarge],
  ])("refuses %s", async (_, answer, text) => {
    installFetch(answer);
    await expect(fetchStickerPicture(owner)).rejects.toThrow(text);
  });

  it("refuses an unknown source without a request, and aborts on an account change", async () => {
    const fake = installFetch(() => "hang");
    await expect(fetchStickerPicture({ kind: "owner", stickerId: "x" })).rejects.toThrow("Стикер недоступен");
    expect(fake.calls).toHaveLength(0);
    const pending = fetchStickerPicture(owner);
    await vi.waitFor(() => expect(fake.calls).toHaveLength(1));
    TokenStore.write("tok-2");
    expect(await outcome(pending)).toMatchObject({ ok: false, name: "AbortError" });
  });
});
