import { describe, expect, it } from "vitest";
import type { UnreadRecord } from "../../net";
import { channelRecord } from "../../workspace/testing";
import type { ConversationEntry } from "../home/overview";
import { channelEntries, conversationEntries, isSwitchKey, matchEntries, moveSelection, statusLine, unreadCount, type SwitcherEntry } from "./switcher";

const SPACE = "10000000-0000-4000-8000-000000000000";
const id = (n: number) => `20000000-0000-4000-8000-${String(n).padStart(12, "0")}`;
const person = (n: number, username: string, display_name: string) => ({ id: id(n), username, display_name, avatar_color: null });
const conversation = (n: number, fields: Partial<ConversationEntry>): ConversationEntry => ({
  id: id(n),
  user: person(n + 50, "peer", "Пир"),
  is_group: false,
  title: null,
  owner_id: null,
  participants: [],
  last_message: null,
  unread_count: 0,
  presence: null,
  ...fields,
});

const channels = [
  channelRecord({ id: id(1), space_id: SPACE, name: "общий" }),
  channelRecord({ id: id(2), space_id: SPACE, name: "рейды" }),
  channelRecord({ id: id(3), space_id: SPACE, name: "Голосовая", kind: "voice" }),
  channelRecord({ id: id(4), space_id: SPACE, name: "ёлка-идеи", is_forum: true }),
  channelRecord({ id: id(5), space_id: SPACE, name: "рей" }),
];
const unread = new Map<string, UnreadRecord>([
  [id(2), { channel_id: id(2), space_id: SPACE, unread_count: 3.7, mention_count: 0, first_unread_id: null, thread_unread_count: 0, thread_mention_count: 0 }],
]);
const conversations = [
  conversation(10, { user: person(60, "mira", "Мира Соколова"), unread_count: 120 }),
  conversation(11, { is_group: true, title: "Рейд-пати", user: person(61, "group", "Рейд-пати") }),
  conversation(12, { user: person(62, "reyka", "Ника") }),
];
const entries: SwitcherEntry[] = [...channelEntries(channels, "Лаборатория", unread), ...conversationEntries(conversations)];
const names = (list: SwitcherEntry[]) => list.map((e) => e.name);

describe("switcher entries", () => {
  it("describe channels and conversations", () => {
    expect(entries.map((e) => [e.key.split(":")[0], e.detail, e.unread])).toEqual([
      ["text", "Текстовый канал · Лаборатория", 0],
      ["text", "Текстовый канал · Лаборатория", 3],
      ["voice", "Голосовой канал · Лаборатория", 0],
      ["forum", "Форум · Лаборатория", 0],
      ["text", "Текстовый канал · Лаборатория", 0],
      ["direct", "Личные сообщения · @mira", 120],
      ["group", "Групповой чат", 0],
      ["direct", "Личные сообщения · @reyka", 0],
    ]);
    expect(channelEntries(channels.slice(0, 1), null, new Map())[0].detail).toBe("Текстовый канал");
  });

  it.each([
    [3.9, 3],
    [-2, 0],
    [Number.NaN, 0],
    [Number.POSITIVE_INFINITY, 0],
    ["5", 0],
  ])("count %s reads as %s", (value, expected) => expect(unreadCount(value)).toBe(expected));
});

describe("matching", () => {
  it.each<[string, boolean, string[]]>([
    ["", false, names(entries)],
    // A number sign keeps channels; "рей" equals one name, starts another.
    ["#рей", false, ["рей", "рейды"]],
    ["  #  РЕЙ ", false, ["рей", "рейды"]],
    // An at sign keeps conversations; usernames count too.
    ["@рей", false, ["Рейд-пати"]],
    ["@rey", false, ["Ника"]],
    ["@mira", false, ["Мира Соколова"]],
    // Exact, then prefix, then inside; equal ranks keep channels before conversations.
    ["рей", false, ["рей", "рейды", "Рейд-пати"]],
    ["идеи", false, ["ёлка-идеи"]],
    // ё and е are one letter.
    ["елка", false, ["ёлка-идеи"]],
    ["", true, ["рейды", "Мира Соколова"]],
    ["#", true, ["рейды"]],
    ["нет такого", false, []],
  ])("%j (unread only: %s)", (query, unreadOnly, expected) => {
    expect(names(matchEntries(entries, query, unreadOnly))).toEqual(expected);
  });
});

describe("selection and status", () => {
  const results = matchEntries(entries, "#", false);
  it.each<[string | null, -1 | 1, string]>([
    [null, 1, results[0].key],
    [results[0].key, 1, results[1].key],
    [results[0].key, -1, results[4].key],
    [results[4].key, 1, results[0].key],
    // A selection no longer among the results falls to the first.
    ["direct:" + id(10), 1, results[0].key],
  ])("from %s by %s", (from, step, to) => expect(moveSelection(results, from, step)).toBe(to));

  it.each<[boolean, boolean, number, boolean, string, string]>([
    [true, false, 0, false, "", "Загружаем чаты…"],
    [false, true, 4, false, "", "Не удалось загрузить переписки. Каналы доступны."],
    [false, false, 0, true, "", "Всё прочитано"],
    [false, false, 0, true, "ab", "Ничего не найдено"],
    [false, false, 0, false, "", "Ничего не найдено"],
    [false, false, 2, false, "", ""],
  ])("loading %s, failed %s, %s results, unread %s, %j -> %j", (loading, failed, count, unreadOnly, query, text) => {
    expect(statusLine(loading, failed, count, unreadOnly, query)).toBe(text);
  });
});

describe("the shortcut", () => {
  const key = (fields: Partial<KeyboardEvent>) => ({ ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, isComposing: false, code: "", key: "", ...fields });
  it.each<[Partial<KeyboardEvent>, boolean]>([
    [{ ctrlKey: true, code: "KeyK", key: "k" }, true],
    [{ metaKey: true, code: "KeyK", key: "k" }, true],
    // Another layout: the key's code is K, its letter is not.
    [{ ctrlKey: true, code: "KeyK", key: "л" }, true],
    [{ ctrlKey: true, code: "", key: "K" }, true],
    [{ ctrlKey: true, shiftKey: true, code: "KeyK", key: "K" }, false],
    [{ ctrlKey: true, altKey: true, code: "KeyK", key: "k" }, false],
    [{ ctrlKey: true, isComposing: true, code: "KeyK", key: "k" }, false],
    [{ code: "KeyK", key: "k" }, false],
    [{ ctrlKey: true, code: "KeyJ", key: "j" }, false],
  ])("%j -> %s", (fields, expected) => expect(isSwitchKey(key(fields))).toBe(expected));
});
