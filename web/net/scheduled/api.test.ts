import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFetch, json, outcome, resetAccount } from "../testKit.ts";
import { TokenStore } from "../tokens.ts";
import { buildScheduledCreate, fetchScheduledMedia, getScheduled, listScheduled } from "./api.ts";
import { INVALID_SCHEDULED_DATA } from "./records.ts";

const ACCOUNT = "0f4b6c1e-2a3d-4e5f-8a9b-0c1d2e3f4a5b";
const ID = "2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e";
const OTHER = "4d5e6f7a-8b9c-4d0e-9f2a-3b4c5d6e7f80";
const BINDING = "3c4d5e6f-7a8b-4c9d-8e1f-2a3b4c5d6e7f";
const T = "2027-03-01T10:00:00.000Z";
const row = (id = ID) => ({ id, target: { kind: "channel", channel_id: OTHER }, status: "pending", revision: 1, due_at: T, created_at: T, updated_at: T });
// The smallest PNG the picture check accepts: signature, IHDR of 1 x 1, IDAT, IEND.
const PNG = Uint8Array.from(
  atob("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=="),
  (c) => c.charCodeAt(0),
);

beforeEach(() => {
  resetAccount();
  TokenStore.write("tok-1");
});
afterEach(() => vi.unstubAllGlobals());

describe("queue reads", () => {
  it("asks for a page with the filter, the limit and the cursor", async () => {
    const fetch = installFetch(() => json(200, { items: [row()], next_cursor: null, usage: { active: 1, max_active: 100 } }));
    const page = await listScheduled({ state: "terminal", limit: 20, before: "c 1" });
    expect(page.items.map((m) => m.id)).toEqual([ID]);
    const url = new URL(fetch.calls[0].url);
    expect([url.pathname, url.search]).toEqual(["/api/scheduled-messages", "?state=terminal&limit=20&before=c+1"]);
    expect(new Headers(fetch.calls[0].init.headers).get("authorization")).toBe("Bearer tok-1");
  });

  it.each<[string, Parameters<typeof listScheduled>[0]]>([
    ["limit 0", { limit: 0 }],
    ["limit 101", { limit: 101 }],
    ["another state", { state: "pending" as never }],
    ["a cursor of 513", { before: "c".repeat(513) }],
  ])("refuses %s before sending", async (_, options) => {
    const fetch = installFetch(() => json(500, {}));
    expect(await outcome(listScheduled(options))).toMatchObject({ ok: false, message: INVALID_SCHEDULED_DATA });
    expect(fetch.calls).toHaveLength(0);
  });

  it("refuses a page whose usage is not out of 100, and a row about another message", async () => {
    installFetch(() => json(200, { items: [], next_cursor: null, usage: { active: 0, max_active: 99 } }));
    expect(await outcome(listScheduled())).toMatchObject({ ok: false, message: INVALID_SCHEDULED_DATA });
    installFetch(() => json(200, row(OTHER)));
    expect(await outcome(getScheduled(ID))).toMatchObject({ ok: false, message: INVALID_SCHEDULED_DATA });
  });

  it("turns a refusal into the scheduled error with its code", async () => {
    installFetch(() => json(409, { detail: { code: "stale_revision" } }, { "Retry-After": "3" }));
    await expect(getScheduled(ID)).rejects.toMatchObject({ name: "ScheduledApiError", status: 409, code: "stale_revision", retryAfter: "3" });
  });
});

describe("scheduled media", () => {
  const item = (size: number, media_type: string) => ({ binding_id: BINDING, size, media_type });
  const answer = (bytes: Uint8Array) => new Response(bytes as Uint8Array<ArrayBuffer>, { headers: { "Content-Type": "text/html" } });

  it("keeps a picture's type only when its signature matches it", async () => {
    const fetch = installFetch(() => answer(PNG));
    expect((await fetchScheduledMedia(ID, item(PNG.length, "image/png"))).type).toBe("image/png");
    expect(new URL(fetch.calls[0].url).pathname).toBe(`/api/scheduled-messages/${ID}/media/${BINDING}`);
    const html = new TextEncoder().encode("<script>alert(1)</script>");
    installFetch(() => answer(html));
    expect((await fetchScheduledMedia(ID, item(html.length, "text/html"))).type).toBe("application/octet-stream");
    expect((await fetchScheduledMedia(ID, item(html.length, "image/png"))).type).toBe("application/octet-stream");
  });

  it("asks for the variant and wants exactly the item's size", async () => {
    const fetch = installFetch(() => answer(new Uint8Array(10)));
    await fetchScheduledMedia(ID, item(10, "image/jpeg"), "/video-circle-poster");
    expect(new URL(fetch.calls[0].url).pathname).toBe(`/api/scheduled-messages/${ID}/media/${BINDING}/video-circle-poster`);
    expect(await outcome(fetchScheduledMedia(ID, item(11, "image/jpeg")))).toMatchObject({ ok: false, name: "NetworkError" });
    expect(await outcome(fetchScheduledMedia(ID, item(9, "image/jpeg")))).toMatchObject({ ok: false, name: "NetworkError" });
    expect(await outcome(fetchScheduledMedia(ID, item(0, "image/jpeg")))).toMatchObject({ ok: false, message: INVALID_SCHEDULED_DATA });
  });
});

describe("the checked create", () => {
  it("checks the whole message before a record exists", () => {
    const input = { target: { kind: "channel" as const, channel_id: OTHER }, due_at: "2027-03-01T13:00:00+03:00" };
    const record = buildScheduledCreate(ACCOUNT, { ...input, message: { content: "x", poll: { question: "?", options: ["a", "b"], closes_at: "2027-03-02T00:00:00+03:00" } } });
    expect(record.payload).toMatchObject({ due_at: T, message: { poll: { closes_at: "2027-03-01T21:00:00.000Z" } } });
    expect(() => buildScheduledCreate(ACCOUNT, { ...input, message: { poll: { question: "?", options: ["a", "A"], closes_at: T } } })).toThrow(INVALID_SCHEDULED_DATA);
  });
});
