import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFetch, json, outcome, resetAccount, streamed } from "../testKit.ts";
import { TokenStore } from "../tokens.ts";
import { png as makeTestPng } from "../../media/preview/testImages.ts";
import { SAVED_TEXTS } from "./records.ts";
import { deleteSaved, fetchRetainedMedia, listSaved, loadForwardTargets, relayCall, TARGET_TEXTS } from "./transport.ts";

const id = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;
const B = id(7);
const item = { id: id(1), content: "заметка", created_at: "2026-12-01T10:00:00Z" };

beforeEach(() => {
  resetAccount();
  TokenStore.write("tok-1");
});
afterEach(() => vi.unstubAllGlobals());

const pathOf = (url: string) => {
  const u = new URL(url);
  return u.pathname + u.search;
};

describe("relay transport", () => {
  it("sends the token without cookies, cache or redirects, and caps every body", async () => {
    const fake = installFetch(() => json(200, { ok: true }));
    await relayCall({ method: "GET", path: "/x", cap: 100 });
    const init = fake.calls[0].init;
    expect(new Headers(init.headers).get("Authorization")).toBe("Bearer tok-1");
    expect([init.credentials, init.cache, init.redirect]).toEqual(["omit", "no-store", "error"]);

    const many = Array.from({ length: 8192 }, () => new Uint8Array([0x20]));
    const cases: [string, () => Response, string][] = [
      ["length above the cap", () => new Response("{}", { headers: { "Content-Length": "101" } }), "Превышен лимит ответа"],
      ["length not digits", () => new Response("{}", { headers: { "Content-Length": "1e2" } }), "Превышен лимит ответа"],
      ["stream above the cap", () => streamed([new Uint8Array(60), new Uint8Array(41)]).response, "Превышен лимит ответа"],
      ["8,192 pieces", () => streamed(many).response, "Превышен лимит ответа"],
      ["no body", () => new Response(null, { status: 200 }), "Пустой ответ"],
      ["a refusal", () => json(500, { detail: "x" }), "Операция недоступна"],
    ];
    for (const [name, answer, text] of cases) {
      installFetch(answer);
      expect(await outcome(relayCall({ method: "GET", path: "/x", cap: name === "8,192 pieces" ? 100_000 : 100 })), name).toMatchObject({ ok: false, message: text });
    }
    installFetch(() => new Response(null, { status: 204 }));
    expect(await relayCall({ method: "DELETE", path: "/x", cap: 10 })).toHaveLength(0);
    installFetch(() => json(404, { detail: "none" }));
    expect(await relayCall({ method: "GET", path: "/x", cap: 100, lookup: true })).toBeNull();
    expect(await outcome(relayCall({ method: "GET", path: "/x", cap: 100 }))).toMatchObject({ ok: false, name: "ApiError", status: 404 });
  });

  it("drops an answer that arrives for an account that has gone", async () => {
    let release: (r: Response) => void = () => {};
    installFetch(() => new Promise<Response>((r) => (release = r)));
    const page = listSaved();
    await Promise.resolve();
    TokenStore.write("tok-2");
    release(json(200, { items: [item], next_cursor: null }));
    await expect(page).rejects.toMatchObject({ name: "AbortError", message: "Аккаунт изменился или действие отменено" });
  });
});

describe("saved list", () => {
  it("asks for a page by limit and cursor and checks it against the limit", async () => {
    const fake = installFetch(() => json(200, { items: [item], next_cursor: "next 1" }));
    expect((await listSaved()).items[0].content).toBe("заметка");
    await listSaved({ before: "next 1", limit: 100 });
    expect(fake.calls.map((c) => pathOf(c.url))).toEqual(["/api/saved/messages?limit=50", "/api/saved/messages?limit=100&before=next+1"]);

    for (const options of [{ limit: 0 }, { limit: 101 }, { limit: 1.5 }, { before: "" }, { before: "a\nb" }, { before: "c".repeat(2049) }]) {
      expect(await outcome(listSaved(options)), JSON.stringify(options)).toMatchObject({ ok: false, message: SAVED_TEXTS.badPage });
    }
    expect(fake.calls).toHaveLength(2);
    installFetch(() => json(200, { items: [item, { ...item, id: id(2) }], next_cursor: null }));
    expect(await outcome(listSaved({ limit: 1 }))).toMatchObject({ ok: false, message: SAVED_TEXTS.badPage });
    installFetch(() => new Response("{", { status: 200 }));
    expect(await outcome(listSaved())).toMatchObject({ ok: false, message: SAVED_TEXTS.badPage });
  });

  it("deletes by identifier only", async () => {
    const fake = installFetch(() => new Response(null, { status: 204 }));
    await deleteSaved(id(3));
    expect([fake.calls[0].init.method, pathOf(fake.calls[0].url)]).toEqual(["DELETE", `/api/saved/messages/${id(3)}`]);
    expect(await outcome(deleteSaved("../x"))).toMatchObject({ ok: false, message: SAVED_TEXTS.badMessage });
    installFetch(() => new Response("x".repeat(1025), { status: 200 }));
    expect(await outcome(deleteSaved(id(3)))).toMatchObject({ ok: false, message: "Превышен лимит ответа" });
  });
});

describe("retained media", () => {
  const ref = { kind: "retained", binding_id: B };
  const file = { binding_id: B, kind: "file", filename: "page.html", media_type: "text/html", size: 5, asset_ref: ref };

  it("needs exactly the item's size and types only a verified sticker", async () => {
    const fake = installFetch(() => new Response("<b>x", { status: 200, headers: { "Content-Type": "text/html" } }));
    expect(await outcome(fetchRetainedMedia(file))).toMatchObject({ ok: false, message: SAVED_TEXTS.wrongSize });
    expect(pathOf(fake.calls[0].url)).toBe(`/api/retained-media/${B}`);
    installFetch(() => new Response("<b>xx!", { status: 200 }));
    expect(await outcome(fetchRetainedMedia(file))).toMatchObject({ ok: false, message: SAVED_TEXTS.wrongSize });
    installFetch(() => new Response("<b>x!", { status: 200, headers: { "Content-Type": "text/html" } }));
    const blob = await fetchRetainedMedia(file);
    expect([blob.size, blob.type]).toEqual([5, "application/octet-stream"]);

    const png = makeTestPng(4, 4);
    const sticker = { binding_id: B, kind: "sticker", filename: "s.png", media_type: "image/png", size: png.byteLength, asset_ref: ref, width: 4, height: 4, sticker_name: "Кот" };
    installFetch(() => new Response(png, { status: 200 }));
    expect((await fetchRetainedMedia(sticker)).type).toBe("image/png");
    const fakePng = new Uint8Array(png.byteLength).fill(0x61);
    installFetch(() => new Response(fakePng, { status: 200 }));
    expect((await fetchRetainedMedia(sticker)).type).toBe("application/octet-stream");

    const calls = installFetch(() => json(200, {}));
    expect(await outcome(fetchRetainedMedia({ ...file, filename: "a/b" }))).toMatchObject({ ok: false, message: SAVED_TEXTS.badMedia });
    expect(calls.calls).toHaveLength(0);
  });
});

describe("forward targets", () => {
  const space = (n: number) => ({ id: id(100 + n), name: `Сервер ${n}` });
  const channel = (n: number, spaceN: number, extra: Record<string, unknown> = {}) => ({ id: id(1000 + n), space_id: id(100 + spaceN), name: `канал-${n}`, kind: "text", ...extra });
  const overview = (conversations: unknown[]) => ({ friends: [], incoming: [], outgoing: [], conversations });
  const direct = { id: id(50), user: { id: id(60), username: "mira", display_name: "Мира" }, is_group: false };
  const group = { id: id(51), user: { id: id(61), username: "group", display_name: "Рейд" }, is_group: true, title: "Рейд" };

  function server(spaces: unknown[], channels: (spaceId: string) => Response | Promise<Response>, conversations: unknown[] = [direct, group]) {
    return installFetch((url) => {
      const path = new URL(url).pathname;
      if (path === "/api/spaces") return json(200, spaces);
      if (path === "/api/social/overview") return json(200, overview(conversations));
      const m = /^\/api\/spaces\/([^/]+)\/channels$/.exec(path);
      return m ? channels(m[1]) : json(404, {});
    });
  }

  it("lists the conversations, then the text channels the user may write in", async () => {
    server([space(1), space(2)], (spaceId) =>
      spaceId === id(101)
        ? json(200, [channel(1, 1), channel(2, 1, { kind: "voice" }), channel(3, 1, { permissions: { send_messages: false } })])
        : json(403, { detail: "no" }),
    );
    const targets = await loadForwardTargets();
    expect(targets.map((t) => [t.key, t.label, t.description])).toEqual([
      [`direct:${id(50)}`, "Мира", "Личная переписка"],
      [`direct:${id(51)}`, "Рейд", "Группа"],
      [`channel:${id(1001)}`, "#канал-1", "Сервер 1"],
    ]);
    expect(targets[2].target).toEqual({ kind: "channel", channel_id: id(1001) });
  });

  it("reads at most three spaces' channels at once", async () => {
    let running = 0;
    let most = 0;
    server(
      Array.from({ length: 7 }, (_, i) => space(i)),
      async (spaceId) => {
        most = Math.max(most, ++running);
        await new Promise((r) => setTimeout(r, 5));
        running--;
        return json(200, [channel(Number(spaceId.slice(-3)), Number(spaceId.slice(-3)) - 100)]);
      },
    );
    expect(await loadForwardTargets()).toHaveLength(9);
    expect(most).toBe(3);
  });

  it("refuses lists beyond their limits", async () => {
    const cases: [string, () => unknown, string][] = [
      ["101 spaces", () => server(Array.from({ length: 101 }, (_, i) => space(i)), () => json(200, [])), TARGET_TEXTS.tooMany],
      ["2,001 conversations", () => server([], () => json(200, []), Array.from({ length: 2001 }, () => direct)), TARGET_TEXTS.tooMany],
      ["1,001 channels in a space", () => server([space(1)], () => json(200, Array.from({ length: 1001 }, (_, i) => channel(i, 1)))), TARGET_TEXTS.badChannels],
      ["a broken channel", () => server([space(1)], () => json(200, [{ id: "x" }])), TARGET_TEXTS.badChannels],
      ["5,001 targets", () => server(Array.from({ length: 6 }, (_, i) => space(i)), (s) => json(200, Array.from({ length: 900 }, (_, i) => channel(Number(s.slice(-2)) * 1000 + i, 1)))), TARGET_TEXTS.tooMany],
    ];
    for (const [name, setUp, text] of cases) {
      setUp();
      expect(await outcome(loadForwardTargets()), name).toMatchObject({ ok: false, message: text });
    }
  });
});
