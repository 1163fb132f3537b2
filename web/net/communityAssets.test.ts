import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { COMMUNITY_MEDIA_LIMIT, fetchCommunityMedia, readAssetList, readCommunityAsset } from "./communityAssets.ts";
import { chatOrigin } from "./origin.ts";
import { bytes, installFetch, outcome, resetAccount, streamed } from "./testKit.ts";
import { TokenStore } from "./tokens.ts";

const SPACE = "1a2b3c4d-0000-4000-8000-00000000000a";
const ASSET = "5e6f7a8b-0000-4000-8000-00000000000b";

beforeEach(() => {
  resetAccount();
  TokenStore.write("tok");
});
afterEach(() => vi.unstubAllGlobals());

describe("fetchCommunityMedia", () => {
  it("reads the media with the bearer token and no cache, typed as answered", async () => {
    const fake = installFetch(() => new Response(bytes(5), { headers: { "Content-Type": "image/png; x=1" } }));
    const blob = await fetchCommunityMedia(SPACE, ASSET);
    expect([blob.type, blob.size]).toEqual(["image/png", 5]);
    const { url, init } = fake.calls[0]!;
    expect(url).toBe(`${chatOrigin}/api/spaces/${SPACE}/assets/${ASSET}/media`);
    expect(init).toMatchObject({ cache: "no-store", credentials: "omit", redirect: "error" });
    expect(new Headers(init.headers).get("Authorization")).toBe("Bearer tok");
    expect((await fetchCommunityMedia(SPACE, ASSET).catch(() => null))?.type).toBe("image/png");
  });

  it.each([
    ["a failed status", () => new Response(bytes(4), { status: 404, headers: { "Content-Type": "image/png" } }), "Медиа больше недоступно"],
    ["a JPEG", () => new Response(bytes(4), { headers: { "Content-Type": "image/jpeg" } }), "Неверный формат медиа"],
    ["an SVG", () => new Response(bytes(4), { headers: { "Content-Type": "image/svg+xml" } }), "Неверный формат медиа"],
    ["no type", () => new Response(bytes(4)), "Неверный формат медиа"],
    ["a declared length over 2 MiB", () => new Response(bytes(4), { headers: { "Content-Type": "audio/wav", "Content-Length": String(COMMUNITY_MEDIA_LIMIT + 1) } }), "Медиа недоступно"],
    ["a streamed body over 2 MiB", () => streamed([bytes(COMMUNITY_MEDIA_LIMIT), bytes(1)], { headers: { "Content-Type": "audio/wav" } }).response, "Медиа недоступно"],
    ["an empty body", () => new Response(new Uint8Array(0), { headers: { "Content-Type": "image/png" } }), "Медиа недоступно"],
  ])("refuses %s", async (_case, answer, message) => {
    installFetch(answer);
    expect(await outcome(fetchCommunityMedia(SPACE, ASSET))).toMatchObject({ ok: false, message });
  });

  it("a body of exactly 2 MiB passes", async () => {
    installFetch(() => streamed([bytes(COMMUNITY_MEDIA_LIMIT)], { headers: { "Content-Type": "audio/wav" } }).response);
    expect((await fetchCommunityMedia(SPACE, ASSET)).size).toBe(COMMUNITY_MEDIA_LIMIT);
  });

  it("an account change after the answer is an abort; one while reading leaves the media unavailable", async () => {
    installFetch(() => {
      TokenStore.write("other");
      return new Response(bytes(4), { headers: { "Content-Type": "image/png" } });
    });
    expect(await outcome(fetchCommunityMedia(SPACE, ASSET))).toEqual({ ok: false, name: "AbortError", message: "Учётная запись изменилась" });

    TokenStore.write("tok");
    const body = streamed([bytes(4)], { headers: { "Content-Type": "image/png" }, stall: true });
    installFetch(() => body.response);
    const pending = outcome(fetchCommunityMedia(SPACE, ASSET));
    await vi.waitFor(() => expect(body.pulled).toBe(1));
    TokenStore.write("third");
    expect(await pending).toMatchObject({ ok: false, message: "Медиа недоступно" });
  });

  it("refuses identifiers that are not UUIDs before any request", async () => {
    const fake = installFetch(() => new Response(bytes(4)));
    expect(await outcome(fetchCommunityMedia("../x", ASSET))).toMatchObject({ ok: false });
    expect(fake.calls).toHaveLength(0);
  });
});

describe("asset records", () => {
  it("drops malformed records and those of another community, keeps the rest", () => {
    const good = { id: ASSET, space_id: SPACE, name: "party", kind: "emoji" };
    const items = [
      good,
      { ...good, id: ASSET.toUpperCase() },
      { ...good, name: "Party" },
      { ...good, name: "p" },
      { ...good, extra: true },
      { ...good, space_id: "2a2b3c4d-0000-4000-8000-00000000000a" },
      "x",
      null,
    ];
    expect(readAssetList({ items }, SPACE)).toEqual([{ id: ASSET, space_id: SPACE, name: "party" }]);
    expect(readCommunityAsset(good)).toEqual({ id: ASSET, space_id: SPACE, name: "party" });
  });

  it("refuses an answer without items", () => {
    expect(() => readAssetList({ assets: [] })).toThrow("Некорректные данные набора эмодзи");
    expect(() => readAssetList(null)).toThrow();
  });
});
