import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bytes, installFetch, json, outcome, resetAccount, streamed } from "../../net/testKit.ts";
import { TokenStore } from "../../net/tokens.ts";
import { concat, png, pngChunk, PNG_SIGNATURE } from "../preview/testImages.ts";
import { INVALID_PACK_DATA } from "./records.ts";
import { deletePack, fetchPoster, listPacks, packFetch, POSTER_TEXTS, updatePack } from "./transport.ts";

const P = "7a8b9c0d-1e2f-4a3b-8c4d-5e6f7a8b9c0d";
const S = "5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b";
const pack = { id: P, title: "Звери", revision: 2, count: 0, total_bytes: 0, created_at: "", updated_at: "", items: [] };

beforeEach(() => {
  resetAccount();
  TokenStore.write("tok-1");
});
afterEach(() => vi.unstubAllGlobals());

describe("pack transport", () => {
  it.each<[string, () => Response, object]>([
    ["204 is empty", () => new Response(null, { status: 204 }), { ok: true, value: new Uint8Array(0) }],
    ["a refusal keeps its status", () => json(409, { detail: "stale" }), { ok: false, name: "ApiError", message: "Стикер недоступен", status: 409 }],
    ["an empty 200", () => new Response("", { status: 200 }), { ok: false, name: "PackDataError", message: INVALID_PACK_DATA }],
    ["a length above 2 MiB", () => new Response("{}", { headers: { "Content-Length": "2097153" } }), { ok: false, name: "PackDataError", message: INVALID_PACK_DATA }],
    ["a streamed body above 2 MiB", () => streamed([bytes(2_000_000), bytes(200_000)]).response, { ok: false, name: "PackDataError", message: INVALID_PACK_DATA }],
    ["8,192 pieces", () => streamed(Array.from({ length: 8192 }, () => bytes(1))).response, { ok: false, name: "PackDataError", message: INVALID_PACK_DATA }],
  ])("%s", async (_name, answer, expected) => {
    installFetch(answer);
    expect(await outcome(packFetch({ method: "GET", path: "/sticker-packs" }))).toEqual(expected);
  });

  it("sends the bearer token without credentials, cache or redirects, and PUTs the revision", async () => {
    const fake = installFetch(() => json(200, pack));
    await updatePack(P, { revision: 1, title: "  Звери ", sticker_ids: [S] });
    const { url, init } = fake.calls[0];
    expect(url).toMatch(new RegExp(`/api/sticker-packs/${P}$`));
    expect(init).toMatchObject({ method: "PUT", credentials: "omit", cache: "no-store", redirect: "error" });
    expect(new Headers(init.headers).get("Authorization")).toBe("Bearer tok-1");
    expect(JSON.parse(String(init.body))).toEqual({ revision: 1, title: "Звери", sticker_ids: [S] });
    await deletePack(P, 2);
    expect(fake.calls[1].url).toMatch(/\?revision=2$/);
  });

  it("refuses bad input before sending and signed out", async () => {
    const fake = installFetch(() => json(200, []));
    expect((await outcome(updatePack(P, { revision: 1, title: "x", sticker_ids: [S, S.toUpperCase()] }))).ok).toBe(false);
    expect((await outcome(deletePack("../x", 1))).ok).toBe(false);
    TokenStore.write(null);
    expect(await outcome(listPacks())).toEqual({ ok: false, name: "PackDataError", message: INVALID_PACK_DATA });
    expect(fake.calls).toHaveLength(0);
  });

  it("drops an answer that arrives after the account changed", async () => {
    let release!: (r: Response) => void;
    installFetch(() => new Promise<Response>((resolve) => (release = resolve)));
    const pending = outcome(listPacks());
    await Promise.resolve();
    TokenStore.write("tok-2");
    release?.(json(200, []));
    expect((await pending) as { name: string }).toMatchObject({ ok: false, name: "AbortError" });
  });
});

describe("sticker pictures", () => {
  const depth = (bitDepth: number, colour: number) => {
    const picture = png(16, 16);
    picture[24] = bitDepth;
    picture[25] = colour;
    return picture;
  };
  it.each<[string, Uint8Array, string | null]>([
    ["an 8-bit RGBA PNG", png(16, 16), null],
    ["a 16-bit RGBA PNG", depth(16, 6), POSTER_TEXTS.notRgba],
    ["an RGB PNG", depth(8, 2), POSTER_TEXTS.notRgba],
    ["a PNG of 513 px", png(513, 4), POSTER_TEXTS.notPng],
    ["an animated PNG", concat(PNG_SIGNATURE, png(16, 16).subarray(8, 33), pngChunk("acTL", [0, 0, 0, 2, 0, 0, 0, 0]), pngChunk("IDAT", [1]), pngChunk("IEND")), POSTER_TEXTS.notPng],
    ["not a picture", new TextEncoder().encode("<svg></svg>"), POSTER_TEXTS.notPng],
  ])("%s", async (_name, picture, refusal) => {
    installFetch(() => new Response(picture as BlobPart, { headers: { "Content-Type": "image/png" } }));
    const got = await outcome(fetchPoster({ kind: "share", shareId: P, stickerId: S }));
    if (refusal === null) expect(got.ok && (got.value as Blob).type).toBe("image/png");
    else expect(got).toMatchObject({ ok: false, message: refusal });
  });
});
