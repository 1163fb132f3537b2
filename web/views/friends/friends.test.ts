import { describe, expect, it } from "vitest";
import type { FriendEntry, HomeOverview } from "../home/overview";
import { EMPTY_OVERVIEW } from "../home/overview";
import { readSearchResults } from "./api";
import {
  canCreateGroup,
  canRenameGroup,
  createGroupLabel,
  GROUP_MAX_FRIENDS,
  matchesFriend,
  modeFriends,
  normalizeFilter,
  relationOf,
  toggleMember,
} from "./friends";

const uuid = (n: number) => `eeeeeeee-0000-4000-8000-${String(n).padStart(12, "0")}`;
const person = (n: number, display_name: string, username = "u" + n) => ({ id: uuid(n), username, display_name, avatar_color: null });
const friend = (n: number, name: string, username?: string, presence: unknown = null): FriendEntry => ({ id: uuid(100 + n), user: person(n, name, username), presence });

describe("friend filter", () => {
  it.each([
    ["  @Мира ", "мира"],
    ["@@lev", "@lev"],
    ["Артём", "артем"],
    ["ЁЖИК", "ежик"],
    ["   ", ""],
  ])("normalises %j to %j", (text, expected) => expect(normalizeFilter(text)).toBe(expected));

  it.each([
    // An at sign and ё in the filter match a username written with е.
    ["@сёма", person(1, "Семён", "сема"), true],
    ["артём", person(2, "Артем", "art"), true],
    ["ART", person(2, "Артем", "art"), true],
    ["@", person(3, "Ника", "nika"), true],
    ["лёва", person(4, "Лев", "lev"), false],
  ])("%j against %j matches: %j", (filter, user, expected) => expect(matchesFriend(user, filter)).toBe(expected));

  it("online counts online, idle and do-not-disturb", () => {
    const list = ["online", "idle", "dnd", "offline", "invisible"].map((status, i) => friend(i, "F" + i, undefined, { status }));
    const online = modeFriends(list, "online", (f) => (f.presence as never) ?? undefined);
    expect(online.map((f) => (f.presence as { status: string }).status)).toEqual(["online", "idle", "dnd"]);
    expect(modeFriends(list, "all", () => undefined)).toHaveLength(5);
  });
});

describe("search results", () => {
  const overview: HomeOverview = { ...EMPTY_OVERVIEW, friends: [friend(1, "Мира")], incoming: [friend(2, "Лев")], outgoing: [friend(3, "Ника")] };
  it.each([
    [uuid(1).toUpperCase(), "friend"],
    [uuid(2), "requested"],
    [uuid(3), "requested"],
    [uuid(4), "none"],
  ])("%s is %s", (id, relation) => expect(relationOf(overview, id)).toBe(relation));

  it("keeps the well-formed users once and drops the rest", () => {
    const good = person(5, "Ок");
    const list = readSearchResults([good, { id: "../x", username: "evil", display_name: "" }, { ...good }, null, person(6, "Два")]);
    expect(list.map((u) => u.id)).toEqual([uuid(5), uuid(6)]);
    expect(() => readSearchResults({ items: [] })).toThrow();
  });
});

describe("group limits", () => {
  it("a tenth friend is not added; the button then counts ten participants", () => {
    let chosen: string[] = [];
    for (let i = 1; i <= 10; i++) chosen = toggleMember(chosen, uuid(i));
    expect(chosen).toHaveLength(GROUP_MAX_FRIENDS);
    expect(chosen).not.toContain(uuid(10));
    expect(createGroupLabel(chosen.length)).toBe("Создать группу · 10 участников");
    expect(toggleMember(chosen, uuid(1))).toHaveLength(8);
  });

  it.each([
    ["Игровая компания", 1, false],
    ["Игровая компания", 2, true],
    ["Игровая компания", 9, true],
    ["Игровая компания", 10, false],
    ["   ", 3, false],
    ["x".repeat(80), 3, true],
    ["x".repeat(81), 3, false],
  ])("title %j with %i friends can be created: %j", (title, count, expected) => expect(canCreateGroup(title, count)).toBe(expected));

  it.each([
    ["Рейд", "Рейд", false],
    [" Рейд-2 ", "Рейд", true],
    ["", "Рейд", false],
    ["y".repeat(81), "Рейд", false],
  ])("rename to %j from %j: %j", (title, current, expected) => expect(canRenameGroup(title, current)).toBe(expected));
});
