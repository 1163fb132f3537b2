import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { CommunityApi } from "./communityApi.ts";
import { readCategories, readChannels, readSpaces } from "./communityRecords.ts";
import { NetworkError } from "./errors.ts";
import { installFetch, resetAccount } from "./testKit.ts";
import { TokenStore } from "./tokens.ts";

const uid = (n: number) => `7a1d3f20-0000-4000-8000-${String(n).padStart(12, "0")}`;
const channel = (fields: Record<string, unknown> = {}) => ({
  id: uid(101),
  space_id: uid(1),
  name: "общий",
  kind: "text",
  category_id: uid(11),
  position: 0,
  ...fields,
});

describe("community records", () => {
  it("reads a good channel list with the defaults filled in", () => {
    expect(readChannels([channel(), channel({ id: uid(102), kind: "voice", category_id: null, permissions: { send_messages: false } })])).toMatchObject([
      { id: uid(101), is_forum: false, slowmode_seconds: 0, is_private: false, category_id: uid(11) },
      { id: uid(102), kind: "voice", category_id: null, permissions: { send_messages: false } },
    ]);
  });

  it.each([
    ["a kind we do not know", { kind: "stage" }],
    ["a category id that is no UUID", { category_id: "../roles" }],
    ["a position that is text", { position: "1" }],
    ["a slow mode past an hour", { slowmode_seconds: 3601 }],
    ["a right that is no flag", { permissions: { send_messages: "yes" } }],
    ["an empty name", { name: "" }],
    ["an id that is no UUID", { id: "101" }],
  ])("refuses the whole channel list for one channel with %s", (_, fields) => {
    expect(() => readChannels([channel(), channel({ id: uid(102), ...fields })])).toThrow(NetworkError);
  });

  it.each([
    ["categories", () => readCategories([{ id: uid(11), name: "Общее", position: 0 }, { id: uid(12), name: 7 }])],
    ["spaces", () => readSpaces([{ id: uid(1), name: "Лаборатория", owner_id: "mira" }])],
    ["a list that is an object", () => readChannels({ items: [] })],
  ])("refuses malformed %s whole", (_, read) => {
    expect(read).toThrow(NetworkError);
  });
});

describe("layout save", () => {
  let sent: [string, RequestInit][];
  beforeEach(() => {
    resetAccount();
    TokenStore.write("tok");
    sent = [];
    installFetch((url, init) => (sent.push([url, init]), new Response(null, { status: 204 })));
  });
  afterEach(() => resetAccount());

  it("PUTs the channels in order with their categories, and the category order", async () => {
    await CommunityApi.saveLayout(uid(1), { channels: [{ id: uid(102), category_id: null }, { id: uid(101), category_id: uid(11) }], categories: [uid(12), uid(11)] });
    expect(sent.map(([url, init]) => [new URL(url).pathname, init.method, JSON.parse(String(init.body))])).toEqual([
      [
        `/api/spaces/${uid(1)}/layout`,
        "PUT",
        { channels: [{ id: uid(102), category_id: null }, { id: uid(101), category_id: uid(11) }], categories: [uid(12), uid(11)] },
      ],
    ]);
  });

  it.each([
    ["space", "x/../1", { channels: [], categories: [] }],
    ["channel", uid(1), { channels: [{ id: "a?b", category_id: null }], categories: [] }],
    ["category of a channel", uid(1), { channels: [{ id: uid(101), category_id: "gone" }], categories: [] }],
    ["category", uid(1), { channels: [], categories: ["%2e%2e"] }],
  ])("sends nothing when a %s id is no UUID", async (_, spaceId, layout) => {
    await expect(CommunityApi.saveLayout(spaceId, layout)).rejects.toThrow("Некорректный идентификатор");
    expect(sent).toEqual([]);
  });
});
