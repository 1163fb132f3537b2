import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetAccount } from "../../net/testKit";
import { TokenStore } from "../../net/tokens";
import { channelRecord } from "../../workspace/testing";
import type { ThreadRoot } from "../../threads";
import { FORUM_DATA_INVALID, readTopicPage, type ForumCalls, type ForumTopic, type TopicFields } from "./api";
import { ForumView } from "./ForumView";
import { changeField, emptyForm, formFields, parseTags, tagFilter } from "./forumModel";

const SPACE = "10000000-0000-4000-8000-000000000000";
const CHANNEL = "40000000-0000-4000-8000-000000000000";
const USER = { id: "50000000-0000-4000-8000-000000000000", username: "tester", display_name: "Тестер", avatar_color: null, is_admin: false };
const id = (n: number) => `20000000-0000-4000-8000-${String(n).padStart(12, "0")}`;
const topicRecord = (n: number, extra: Record<string, unknown> = {}) => ({
  id: id(n),
  title: "Тема " + n,
  tags: ["qa"],
  root_unread: true,
  root: { id: id(100 + n), channel_id: CHANNEL, content: "Первое " + n, author: { id: id(300), display_name: "Мира" }, thread: { reply_count: 2, unread_count: 1 } },
  ...extra,
});

describe("forum rules", () => {
  it.each<[string, string[]]>([
    ["релиз, qa", ["релиз", "qa"]],
    ["a,,b", ["a", "b"]],
    [" , a , ,", ["a"]],
    ["", []],
  ])("tags %j -> %j", (text, tags) => expect(parseTags(text)).toEqual(tags));

  it.each<[string, string]>([
    ["  Релиз ", "релиз"],
    ["QA", "qa"],
    ["", ""],
  ])("filter %j is sent as %j", (input, sent) => expect(tagFilter(input)).toBe(sent));

  it("keeps the operation id while the form is unchanged and takes a new one on every change", () => {
    let n = 0;
    const make = () => "op-" + ++n;
    const form = emptyForm(make);
    expect(changeField(form, "title", "", make)).toBe(form);
    const changed = changeField(form, "title", "Тема", make);
    expect([form.operationId, changed.operationId]).toEqual(["op-1", "op-2"]);
  });

  it.each<[Partial<{ title: string; content: string; tags: string }>, string | TopicFields]>([
    [{ title: " Тема ", content: " Текст ", tags: "a,, b" }, { title: "Тема", content: "Текст", tags: ["a", "b"] }],
    [{ title: "  ", content: "Текст" }, "Введите название темы"],
    [{ title: "Т", content: "" }, "Напишите первое сообщение"],
    [{ title: "Т".repeat(121), content: "x" }, "Название длиннее 120 символов"],
    [{ title: "Т", content: "x", tags: "a,b,c,d,e,f" }, "Не больше 5 тегов"],
  ])("form %j", (fields, expected) => {
    const result = formFields({ ...emptyForm(() => "op"), ...fields });
    expect("fields" in result ? result.fields : result.error).toEqual(expected);
  });

  it.each<[string, unknown]>([
    ["an unknown topic key", { items: [topicRecord(1, { html: "<b>" })], next_before: null }],
    ["a root of another channel", { items: [topicRecord(1, { root: { ...topicRecord(1).root, channel_id: id(9) } })], next_before: null }],
    ["six tags", { items: [topicRecord(1, { tags: ["a", "b", "c", "d", "e", "f"] })], next_before: null }],
    ["an id that is no UUID", { items: [topicRecord(1, { id: "../x" })], next_before: null }],
    ["a negative reply count", { items: [topicRecord(1, { root: { ...topicRecord(1).root, thread: { reply_count: -1 } } })], next_before: null }],
    ["a title of 121 characters", { items: [topicRecord(1, { title: "x".repeat(121) })], next_before: null }],
  ])("refuses a page with %s", (_what, value) => {
    expect(() => readTopicPage(value, CHANNEL)).toThrow(FORUM_DATA_INVALID);
  });
});

describe("ForumView", () => {
  let root: HTMLElement;
  beforeEach(() => {
    resetAccount();
    TokenStore.write("tok");
    root = document.createElement("div");
    document.body.append(root);
  });
  afterEach(() => {
    act(() => render(null, root));
    root.remove();
  });

  function fakeApi(overrides: Partial<ForumCalls> = {}) {
    const calls: { name: string; args: unknown[] }[] = [];
    const pages = [readTopicPage({ items: [topicRecord(1), topicRecord(2)], next_before: id(2) }, CHANNEL)];
    const api: ForumCalls = {
      topics: async (...args) => (calls.push({ name: "topics", args }), pages[0]),
      create: async (...args) => (calls.push({ name: "create", args }), pages[0].items[0]),
      update: async (...args) => (calls.push({ name: "update", args }), pages[0].items[0]),
      remove: async (...args) => void calls.push({ name: "remove", args }),
      markRead: async (...args) => void calls.push({ name: "markRead", args }),
      ...overrides,
    };
    return { api, calls };
  }

  const mount = (api: ForumCalls, opened: ThreadRoot[] = [], onUnread = () => {}) =>
    act(() =>
      render(
        <ForumView
          channel={channelRecord({ id: CHANNEL, space_id: SPACE, name: "идеи", is_forum: true })}
          user={USER}
          spaceName="Лаборатория"
          canModerate={false}
          onOpenThread={(r) => opened.push(r)}
          onUnreadChange={onUnread}
          api={api}
        />,
        root,
      ),
    );
  const flush = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
  const button = (text: string) => [...root.querySelectorAll("button")].find((b) => b.textContent?.trim() === text) as HTMLButtonElement;
  const type = (selector: string, value: string) =>
    act(() => {
      const el = root.querySelector(selector) as HTMLInputElement;
      el.value = value;
      el.dispatchEvent(new Event("input", { bubbles: true }));
    });

  it("lists topics, filters by a tag sent trimmed in lower case, and opens a topic's thread then marks it read", async () => {
    const { api, calls } = fakeApi();
    const opened: ThreadRoot[] = [];
    const unread = vi.fn();
    mount(api, opened, unread);
    await flush();
    expect(root.querySelector(".forum-header-name")?.textContent).toBe("Форум · идеи");
    expect([...root.querySelectorAll(".forum-topic-title")].map((t) => t.textContent)).toEqual(["● Тема 1", "● Тема 2"]);
    expect(root.querySelector(".forum-topic-meta")?.textContent).toBe("Мира · ответов 2 · новых 1");
    type('input[aria-label="Фильтр по тегу"]', "  QA ");
    await flush();
    expect(calls.filter((c) => c.name === "topics").map((c) => (c.args[1] as { tag?: string }).tag)).toEqual([undefined, "qa"]);
    act(() => (root.querySelector(".forum-topic-open") as HTMLElement).click());
    expect(opened).toEqual([{ kind: "channel", channel_id: CHANNEL, root_message_id: id(101) }]);
    await flush();
    expect(calls.at(-1)).toEqual({ name: "markRead", args: [id(1)] });
    expect(root.querySelector(".forum-topic-title")?.textContent).toBe("Тема 1");
    expect(unread).toHaveBeenCalledOnce();
  });

  it("repeats a failed creation with the same operation id until a field changes", async () => {
    let fail = true;
    const ids: string[] = [];
    const { api } = fakeApi({
      create: async (_channel, _fields, operationId) => {
        ids.push(operationId);
        if (fail) throw new Error("Сервер недоступен");
        return readTopicPage({ items: [topicRecord(7)], next_before: null }, CHANNEL).items[0] as ForumTopic;
      },
    });
    const opened: ThreadRoot[] = [];
    mount(api, opened);
    await flush();
    act(() => button("Новая тема").click());
    type('input[name="title"]', "Сборка");
    type('textarea[name="content"]', "Что проверить?");
    act(() => button("Сохранить").click());
    await flush();
    expect(root.querySelector(".forum-form .forum-error")?.textContent).toBe("Сервер недоступен");
    act(() => button("Сохранить").click());
    await flush();
    type('input[name="tags"]', "qa");
    fail = false;
    act(() => button("Сохранить").click());
    await flush();
    expect(ids[0]).toBe(ids[1]);
    expect(ids[2]).not.toBe(ids[1]);
    expect(root.querySelector(".forum-form")).toBeNull();
    // A new topic opens its thread.
    expect(opened).toEqual([{ kind: "channel", channel_id: CHANNEL, root_message_id: id(107) }]);
  });

  it("edits and deletes the user's own topic after the confirmation; others' topics offer neither", async () => {
    const own = topicRecord(3, { root: { ...topicRecord(3).root, author: { id: USER.id, display_name: "Тестер" } } });
    const page = readTopicPage({ items: [own, topicRecord(4)], next_before: null }, CHANNEL);
    const { api, calls } = fakeApi({ topics: async () => page });
    mount(api);
    await flush();
    expect(root.querySelectorAll(".forum-topic-actions").length).toBe(1);
    act(() => button("Изменить").click());
    expect(root.querySelector("#forum-form-title")?.textContent).toBe("Изменить тему");
    type('input[name="tags"]', "a, ,B");
    act(() => button("Сохранить").click());
    await flush();
    expect(calls.find((c) => c.name === "update")?.args).toEqual([CHANNEL, id(3), { title: "Тема 3", content: "Первое 3", tags: ["a", "B"] }]);
    act(() => button("Удалить").click());
    expect(root.querySelector(".forum-confirm")?.textContent).toBe("Удалить тему и все ответы?");
    act(() => button("Не удалять").click());
    expect(calls.some((c) => c.name === "remove")).toBe(false);
    act(() => button("Удалить").click());
    act(() => button("Удалить тему").click());
    await flush();
    expect(calls.find((c) => c.name === "remove")?.args).toEqual([id(3)]);
  });

  it("shows the server's message when the list fails, and an empty list as such", async () => {
    const { api } = fakeApi({
      topics: async () => {
        throw new Error(FORUM_DATA_INVALID);
      },
    });
    mount(api);
    await flush();
    expect(root.querySelector(".forum-error")?.textContent).toBe(FORUM_DATA_INVALID);
    act(() => render(null, root));
    mount(fakeApi({ topics: async () => ({ items: [], next_before: null }) }).api);
    await flush();
    expect(root.textContent).toContain("Тем пока нет");
  });
});
