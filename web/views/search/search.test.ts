import { beforeEach, describe, expect, it } from "vitest";
import { resetAccount } from "../../net/testKit";
import { TokenStore } from "../../net/tokens";
import { readSearchPage, searchPath, SEARCH_DATA_INVALID, type SearchPage, type SearchQuery } from "./api";
import { moreAvailable, SearchSession, SEARCH_UNAVAILABLE } from "./searchModel";

const SPACE = "10000000-0000-4000-8000-000000000000";
const CONVERSATION = "30000000-0000-4000-8000-000000000000";
const id = (n: number) => `20000000-0000-4000-8000-${String(n).padStart(12, "0")}`;
const item = (n: number, extra: Record<string, unknown> = { channel_id: id(900), channel_name: "общий", space_id: SPACE }) => ({
  id: id(n),
  author: { id: id(800), username: "mira", display_name: "Мира" },
  created_at: "2026-12-19T10:00:00Z",
  content: "рейд " + n,
  ...extra,
});
const query: SearchQuery = { text: " рейд ", scope: { spaceId: SPACE } };

beforeEach(() => {
  resetAccount();
  TokenStore.write("tok");
});

/** A server call that answers when told; it records the offsets asked for. */
function fakeServer() {
  const asked: { offset: number; answer(page: SearchPage): void; fail(e: unknown): void }[] = [];
  const call = (_q: SearchQuery, offset: number) =>
    new Promise<SearchPage>((answer, fail) => {
      asked.push({ offset, answer, fail });
    });
  return { asked, call };
}
const page = (from: number, count: number, has_more: boolean): SearchPage => ({ items: Array.from({ length: count }, (_, i) => readSearchPage({ items: [item(from + i)], has_more }).items[0]), has_more });
const settle = () => new Promise((r) => setTimeout(r, 0));

describe("search paging", () => {
  it.each<[boolean, number, boolean]>([
    [true, 0, true],
    [true, 9_960, true],
    [true, 9_970, true],
    // The request at 9,990 is the last: 9,990 + 30 passes 10,000.
    [true, 9_990, false],
    [false, 0, false],
  ])("has_more %s after offset %s -> more %s", (hasMore, offset, expected) => expect(moreAvailable(hasMore, offset)).toBe(expected));

  it("submits at 0 replacing, continues at the next offset appending, and stops where the server stops", async () => {
    const server = fakeServer();
    const s = new SearchSession(server.call);
    void s.submit(query);
    expect(s.state.loading).toBe(true);
    server.asked[0].answer(page(0, 30, true));
    await settle();
    expect([s.state.results.length, s.state.more, s.state.nextOffset]).toEqual([30, true, 30]);
    void s.loadMore(query);
    server.asked[1].answer(page(30, 4, false));
    await settle();
    expect(server.asked.map((a) => a.offset)).toEqual([0, 30]);
    expect([s.state.results.length, s.state.more, s.state.results[30].content]).toEqual([34, false, "рейд 30"]);
    // A new submit starts over.
    void s.submit(query);
    server.asked[2].answer(page(100, 2, false));
    await settle();
    expect(s.state.results.map((r) => r.content)).toEqual(["рейд 100", "рейд 101"]);
  });

  it("a change while a search runs discards its answer and clears the results", async () => {
    const server = fakeServer();
    const s = new SearchSession(server.call);
    void s.submit(query);
    server.asked[0].answer(page(0, 30, true));
    await settle();
    void s.loadMore(query);
    s.invalidate();
    expect([s.state.results.length, s.state.loading, s.state.searched, s.state.nextOffset]).toEqual([0, false, false, 0]);
    server.asked[1].answer(page(30, 30, true));
    await settle();
    expect(s.state.results).toEqual([]);
    // An older failure is ignored as well.
    void s.submit(query);
    void s.submit({ ...query, text: "x" });
    expect(server.asked.length).toBe(3);
  });

  it("a failure shows its message, else the fallback; an empty text is not sent", async () => {
    const server = fakeServer();
    const s = new SearchSession(server.call);
    void s.submit({ ...query, text: "   " });
    expect(server.asked).toEqual([]);
    void s.submit(query);
    server.asked[0].fail(new Error("Сервер занят"));
    await settle();
    expect(s.state.error).toBe("Сервер занят");
    void s.submit(query);
    server.asked[1].fail("??");
    await settle();
    expect(s.state.error).toBe(SEARCH_UNAVAILABLE);
  });
});

describe("search requests and answers", () => {
  it("puts the query, the scope and the filters into the path; a conversation sends conversation_id", () => {
    expect(searchPath({ ...query, channelId: id(900), authorId: id(800), after: "2026-12-01", before: "2026-12-19" }, 60)).toBe(
      `/messages/search?q=%D1%80%D0%B5%D0%B9%D0%B4&offset=60&limit=30&space_id=${SPACE}&channel_id=${id(900)}&author_id=${id(800)}&after=2026-12-01&before=2026-12-19`,
    );
    const path = searchPath({ text: "a".repeat(250), scope: { conversationId: CONVERSATION } }, 0);
    expect(path).toBe(`/messages/search?q=${"a".repeat(200)}&offset=0&limit=30&conversation_id=${CONVERSATION}`);
    expect(() => searchPath({ text: "a", scope: { spaceId: "../spaces" } }, 0)).toThrow(TypeError);
    expect(() => searchPath({ ...query, channelId: "1 OR 1" }, 0)).toThrow(TypeError);
  });

  it("reads channel and conversation results", () => {
    const read = readSearchPage({ items: [item(1), item(2, { conversation_id: CONVERSATION })], has_more: true });
    expect(read.items.map((i) => [i.channel_name, i.channel_id, i.conversation_id])).toEqual([
      ["общий", id(900), null],
      [null, null, CONVERSATION],
    ]);
  });

  it.each<[string, unknown]>([
    ["an unknown key", { items: [{ ...item(1), html: "<b>" }], has_more: false }],
    ["an id that is no UUID", { items: [{ ...item(1), id: "../1" }], has_more: false }],
    ["no place to jump to", { items: [item(1, {})], has_more: false }],
    ["two places", { items: [item(1, { channel_id: id(900), conversation_id: CONVERSATION })], has_more: false }],
    ["a content of 4,001 characters", { items: [{ ...item(1), content: "a".repeat(4001) }], has_more: false }],
    ["a bad time", { items: [{ ...item(1), created_at: "вчера" }], has_more: false }],
    ["has_more missing", { items: [] }],
    ["an author with a stray key", { items: [{ ...item(1), author: { display_name: "x", role: "admin" } }], has_more: false }],
  ])("refuses a page with %s", (_what, value) => {
    expect(() => readSearchPage(value)).toThrow(SEARCH_DATA_INVALID);
  });
});
