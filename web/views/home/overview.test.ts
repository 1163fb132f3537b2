import { describe, expect, it } from "vitest";
import { badgeText, inboxCounts, readConversation, readHomeOverview } from "./overview";

const uuid = (n: number) => `bbbbbbbb-0000-4000-8000-${String(n).padStart(12, "0")}`;
const person = (n: number) => ({ id: uuid(n), username: "user" + n, display_name: "Пользователь " + n, avatar_color: "#123456" });
const conversation = (over: Record<string, unknown> = {}) => ({
  id: uuid(100),
  user: person(1),
  is_group: false,
  title: null,
  owner_id: null,
  participants: [person(1), person(2)],
  last_message: { content: "привет" },
  unread_count: 2,
  ...over,
});

describe("overview entries", () => {
  it.each([
    ["an id that is not a UUID", { id: "../../admin" }],
    ["no user", { user: null }],
    ["a user with a bad id", { user: { ...person(1), id: "x" } }],
    ["a user without a username", { user: { ...person(1), username: "" } }],
    ["is_group that is not a flag", { is_group: "yes" }],
    ["a title that is not a text", { title: 5 }],
    ["an owner that is not a UUID", { owner_id: "boss" }],
    ["participants that are not a list", { participants: {} }],
    ["a malformed participant", { participants: [person(1), { id: uuid(3) }] }],
    ["a last message without content", { last_message: { text: "hi" } }],
  ])("a conversation with %s is dropped", (_what, over) => {
    expect(readConversation(conversation(over))).toBeNull();
  });

  it.each([
    [2, 2],
    [2.9, 2],
    [-4, 0],
    ["3", 0],
    [null, 0],
    [Number.POSITIVE_INFINITY, 0],
  ])("unread_count %j reads as %j", (raw, count) => {
    expect(readConversation(conversation({ unread_count: raw }))?.unread_count).toBe(count);
  });

  it("keeps the good entries of a list and drops the bad ones and repeats", () => {
    const overview = readHomeOverview({
      friends: [{ id: uuid(10), user: person(1) }, { id: uuid(11), user: { id: "nope" } }, { id: "x", user: person(2) }],
      incoming: [{ id: uuid(12), user: person(3), presence: { status: "online" } }],
      outgoing: [],
      conversations: [conversation(), conversation({ id: uuid(101), user: 7 }), conversation(), conversation({ id: uuid(102), last_message: null, unread_count: 0 })],
    } as never);
    expect(overview.friends.map((f) => f.id)).toEqual([uuid(10)]);
    expect(overview.incoming[0].presence).toEqual({ status: "online" });
    expect(overview.conversations.map((c) => c.id)).toEqual([uuid(100), uuid(102)]);
    expect(inboxCounts(overview.conversations)).toEqual({ [uuid(100)]: 2 });
  });

  it.each([
    [1, "1"],
    [99, "99"],
    [100, "99+"],
  ])("badge for %i is %s", (n, text) => {
    expect(badgeText(n)).toBe(text);
  });
});
