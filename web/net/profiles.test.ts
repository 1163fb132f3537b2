import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { chatOrigin } from "./origin.ts";
import {
  checkPictureFile,
  PICTURE_EMPTY,
  PICTURE_LIMIT,
  PICTURE_TOO_LARGE,
  PICTURE_WRONG_TYPE,
  PROFILE_ASSETS_EVENT,
  ProfileCache,
} from "./profiles.ts";
import { installFetch, json, outcome, resetAccount, streamed, type FakeFetch } from "./testKit.ts";
import { TokenStore } from "./tokens.ts";

const MIRA = "0b9c2f4e-1111-4a5b-8c6d-7e8f9a0b1c2d";
const LEV = "0b9c2f4e-2222-4a5b-8c6d-7e8f9a0b1c2d";
const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13]);

const profile = (id: string, avatar: string | null = "pic-" + id.slice(9, 13)) => ({
  id,
  display_name: "Мира",
  username: "mira",
  banner_color: "#5241A6",
  assets: { avatar, banner: null },
  bio: null,
});

let clock = 0;
let events: EventTarget;
let cache: ProfileCache;
let urls: string[];
let revoked: string[];

beforeEach(() => {
  resetAccount();
  TokenStore.write("token-a");
  clock = 0;
  events = new EventTarget();
  cache = new ProfileCache({ now: () => clock, events });
  urls = [];
  revoked = [];
  let n = 0;
  vi.spyOn(URL, "createObjectURL").mockImplementation(() => {
    const url = `blob:test/${++n}`;
    urls.push(url);
    return url;
  });
  vi.spyOn(URL, "revokeObjectURL").mockImplementation((url) => void revoked.push(url));
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const profileCalls = (fake: FakeFetch) => fake.calls.filter((c) => c.url.includes("/api/profiles/") && !c.url.includes("/assets/"));
const pictureCalls = (fake: FakeFetch) => fake.calls.filter((c) => c.url.includes("/api/profiles/assets/file/"));
const settle = () => new Promise((r) => setTimeout(r, 0));

describe("readProfile", () => {
  it("shares one request among concurrent reads and keeps the record 30 seconds", async () => {
    const fake = installFetch((url) => json(200, profile(url.endsWith(MIRA) ? MIRA : LEV)));
    const reads = await Promise.all([...Array(20)].map(() => cache.readProfile(MIRA)));
    expect(profileCalls(fake).map((c) => c.url)).toEqual([chatOrigin + "/api/profiles/" + MIRA]);
    expect(profileCalls(fake)[0].init.cache).toBe("no-store");
    expect(new Set(reads).size).toBe(1);
    expect(reads[0]).toMatchObject({ id: MIRA, username: "mira", banner_color: "#5241A6", assets: { avatar: "pic-1111", banner: null } });

    clock = 29_999;
    await cache.readProfile(MIRA);
    expect(profileCalls(fake)).toHaveLength(1);
    clock = 30_000;
    await cache.readProfile(MIRA);
    expect(profileCalls(fake)).toHaveLength(2);
  });

  it("aborts the request when every waiter has gone, and not before", async () => {
    const fake = installFetch(() => "hang");
    const a = new AbortController();
    const b = new AbortController();
    const first = outcome(cache.readProfile(MIRA, a.signal));
    const second = outcome(cache.readProfile(MIRA, b.signal));
    a.abort();
    expect(await first).toMatchObject({ ok: false, name: "AbortError" });
    expect(fake.calls[0].init.signal?.aborted).toBe(false);
    b.abort();
    expect(await second).toMatchObject({ ok: false, name: "AbortError" });
    await settle();
    expect(fake.calls[0].init.signal?.aborted).toBe(true);
    // The next read starts afresh.
    void cache.readProfile(MIRA).catch(() => {});
    expect(profileCalls(fake)).toHaveLength(2);
  });

  it("drops everything on an account change; a late answer for the old account counts for nothing", async () => {
    const answers: ((r: Response) => void)[] = [];
    const fake = installFetch(() => new Promise<Response>((r) => answers.push(r)));
    const late = outcome(cache.readProfile(MIRA));
    await settle();
    const generation = cache.generation;
    TokenStore.write("token-b");
    expect(cache.generation).toBe(generation + 1);
    answers[0](json(200, profile(MIRA)));
    expect(await late).toMatchObject({ ok: false, name: "AbortError" });
    const again = cache.readProfile(MIRA);
    await settle();
    answers[1](json(200, profile(MIRA)));
    expect(await again).toMatchObject({ id: MIRA });
    expect(profileCalls(fake)).toHaveLength(2);
    expect(new Headers(profileCalls(fake)[1].init.headers).get("Authorization")).toBe("Bearer token-b");
  });

  it.each([
    ["signed out", () => TokenStore.write(null), MIRA, "Session changed"],
    ["an identifier that is no UUID", () => {}, "../admin", "Некорректный идентификатор"],
  ])("refuses to ask when %s", async (_, prepare, id, message) => {
    const fake = installFetch(() => json(200, profile(MIRA)));
    prepare();
    expect(await outcome(cache.readProfile(id))).toMatchObject({ ok: false, message });
    expect(fake.calls).toEqual([]);
  });

  it.each([
    ["another user's record", { ...profile(LEV) }],
    ["a picture id with a slash", { ...profile(MIRA), assets: { avatar: "../x", banner: null } }],
    ["assets that are a list", { ...profile(MIRA), assets: [] }],
    ["a name that is a number", { ...profile(MIRA), display_name: 7 }],
  ])("rejects %s", async (_, record) => {
    installFetch(() => json(200, record));
    expect(await outcome(cache.readProfile(MIRA))).toMatchObject({ ok: false, name: "NetworkError" });
  });

  it("empties the cache once it holds more than 300 records", async () => {
    const id = (n: number) => `0b9c2f4e-${String(n).padStart(4, "0")}-4a5b-8c6d-7e8f9a0b1c2d`;
    const fake = installFetch((url) => json(200, profile(url.slice(-36))));
    for (let n = 0; n < 302; n++) await cache.readProfile(id(n));
    expect(profileCalls(fake)).toHaveLength(302);
    // Record 301 was stored over a full cache: the first ones are gone, the last one stays.
    await cache.readProfile(id(301));
    await cache.readProfile(id(0));
    expect(profileCalls(fake)).toHaveLength(303);
  });
});

describe("profile pictures", () => {
  const picture = (body: Uint8Array, type = "image/png", headers: Record<string, string> = {}) =>
    new Response(body as BodyInit, { status: 200, headers: { "Content-Type": type, ...headers } });

  async function display(id: string, count = 1) {
    const shown: string[] = [];
    const releases = [...Array(count)].map(() => cache.displayPicture(id, (url) => shown.push(url)));
    await settle();
    await settle();
    return { shown, release: () => releases.forEach((r) => r()) };
  }

  it("downloads a picture once for twenty displays and releases it with the last", async () => {
    const fake = installFetch(() => picture(PNG));
    const { shown, release } = await display("pic-1", 20);
    expect(pictureCalls(fake).map((c) => c.url)).toEqual([chatOrigin + "/api/profiles/assets/file/pic-1"]);
    expect(new Headers(pictureCalls(fake)[0].init.headers).get("Authorization")).toBe("Bearer token-a");
    expect(shown).toEqual(Array(20).fill("blob:test/1"));
    expect(cache.profilePictureUrl("pic-1")).toBe("blob:test/1");
    release();
    expect(revoked).toEqual(["blob:test/1"]);
    expect(cache.profilePictureUrl("pic-1")).toBe("");
  });

  it.each([
    ["an SVG picture", () => picture(new TextEncoder().encode("<svg onload=alert(1)>"), "image/svg+xml")],
    ["HTML that claims to be a PNG", () => picture(new TextEncoder().encode("<html><script>"), "image/png")],
    ["a picture of 6 MiB by its length", () => picture(PNG, "image/png", { "Content-Length": String(6 * 1024 * 1024) })],
    ["a picture past 5 MiB without a length", () => streamed([PNG, new Uint8Array(PICTURE_LIMIT)], { headers: { "Content-Type": "image/png" } }).response],
    ["an empty picture", () => picture(new Uint8Array(0))],
    ["a 404", () => json(404, { detail: "Not Found" })],
  ])("shows nothing for %s, and tries again on a later display", async (_, answer) => {
    const fake = installFetch(answer);
    const { shown } = await display("pic-1");
    expect(shown).toEqual([]);
    expect(urls).toEqual([]);
    expect(cache.profilePictureUrl("pic-1")).toBe("");
    await display("pic-1");
    expect(pictureCalls(fake)).toHaveLength(2);
  });

  it("never asks for an invalid picture id or without a token", async () => {
    const fake = installFetch(() => picture(PNG));
    await display("../../auth/me");
    TokenStore.write(null);
    await display("pic-1");
    expect(fake.calls).toEqual([]);
  });

  it("shows nothing of the previous account when the token changes during a download", async () => {
    let answer!: (r: Response) => void;
    installFetch(() => new Promise<Response>((r) => (answer = r)));
    const shown: string[] = [];
    cache.displayPicture("pic-1", (url) => shown.push(url));
    await settle();
    TokenStore.write("token-b");
    answer(picture(PNG));
    await settle();
    await settle();
    expect(shown).toEqual([]);
    expect(urls).toEqual([]);
    expect(cache.profilePictureUrl("pic-1")).toBe("");
  });

  it("invalidating a user forgets the profile, releases the pictures and tells the page", async () => {
    const fake = installFetch((url) => (url.includes("/assets/") ? picture(PNG) : json(200, profile(MIRA))));
    const heard: unknown[] = [];
    events.addEventListener(PROFILE_ASSETS_EVENT, (e) => heard.push((e as CustomEvent).detail));
    const told = vi.fn();
    cache.subscribe(told);
    await cache.readProfile(MIRA);
    await display("pic-1");
    const version = cache.version;
    cache.invalidateProfiles(MIRA);
    expect([cache.version, told.mock.calls.length, heard]).toEqual([version + 1, 1, [{ userId: MIRA }]]);
    expect(revoked).toEqual(["blob:test/1"]);
    await cache.readProfile(MIRA);
    await display("pic-1");
    expect([profileCalls(fake).length, pictureCalls(fake).length]).toEqual([2, 2]);
  });
});

describe("checkPictureFile", () => {
  it.each([
    ["a PNG", new Blob([PNG], { type: "image/png" }), ""],
    ["a WebP of exactly 5 MiB", new Blob([new Uint8Array(PICTURE_LIMIT)], { type: "image/webp" }), ""],
    ["an SVG", new Blob(["<svg/>"], { type: "image/svg+xml" }), PICTURE_WRONG_TYPE],
    ["a file without a type", new Blob([PNG]), PICTURE_WRONG_TYPE],
    ["an empty JPEG", new Blob([], { type: "image/jpeg" }), PICTURE_EMPTY],
    ["a GIF one byte past 5 MiB", new Blob([new Uint8Array(PICTURE_LIMIT + 1)], { type: "image/gif" }), PICTURE_TOO_LARGE],
  ])("%s", (_, file, reason) => {
    expect(checkPictureFile(file)).toBe(reason);
  });
});
