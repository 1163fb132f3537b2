import { describe, expect, it } from "vitest";
import {
  readChannelRootMessage,
  readThreadEvent,
  readThreadReadState,
  readThreadReply,
  readThreadRoot,
  readThreadSummary,
  readThreadTarget,
  ThreadApiError,
  ThreadOutcomeUnknown,
  THREAD_REACTIONS,
} from "./records.ts";
import { AUTHOR, CHANNEL, readState, REPLY, reply, ROOT, rootMessage, summary, THREAD } from "./testRecords.ts";

const INVALID = "Некорректные данные обсуждения";
const upper = (id: string) => id.toUpperCase();

function verdict(read: () => unknown): "ok" | string {
  try {
    read();
    return "ok";
  } catch (error) {
    return (error as Error).message;
  }
}

describe("thread records", () => {
  it.each([
    ["a target", () => readThreadTarget({ kind: "channel", channel_id: CHANNEL })],
    ["a root", () => readThreadRoot({ kind: "channel", channel_id: CHANNEL, root_message_id: ROOT })],
    ["a summary", () => readThreadSummary(summary())],
    ["a summary without replies yet", () => readThreadSummary(summary({ reply_count: 0, last_reply_at: null, last_reply_id: null }))],
    ["a root message with its thread", () => readChannelRootMessage(rootMessage())],
    ["a root message without a thread", () => readChannelRootMessage(rootMessage({ thread: null, thread_id: null }))],
    ["a root message with no thread key at all", () => readChannelRootMessage(rootMessage({ thread: undefined }))],
    ["a reply", () => readThreadReply(reply())],
    ["a reply without attachments", () => readThreadReply(reply({ attachments: undefined }))],
    ["a reply by a user without a colour", () => readThreadReply(reply({ author: { id: AUTHOR, username: "m", display_name: "", avatar_color: null } }))],
    ["a reply of 4,000 emoji", () => readThreadReply(reply({ content: "🔥".repeat(4000) }))],
    ["a read state", () => readThreadReadState(readState())],
  ])("accepts %s", (_, read) => {
    expect(verdict(read)).toBe("ok");
  });

  it.each([
    // An id in upper case is not the server's id, wherever it stands.
    ["a target channel in upper case", () => readThreadTarget({ kind: "channel", channel_id: upper(CHANNEL) })],
    ["a root message id in upper case", () => readThreadRoot({ kind: "channel", channel_id: CHANNEL, root_message_id: upper(ROOT) })],
    ["a summary id in upper case", () => readThreadSummary(summary({ id: upper(THREAD) }))],
    ["a summary's target in upper case", () => readThreadSummary(summary({ target: { kind: "channel", channel_id: upper(CHANNEL) } }))],
    ["a reply's thread id in upper case", () => readThreadReply(reply({ thread_id: upper(THREAD) }))],
    ["a reaction user in upper case", () => readThreadReply(reply({ reactions: [{ emoji: "👍", user_ids: [upper(AUTHOR)] }] }))],
    ["an author id in upper case", () => readThreadReply(reply({ author: { id: upper(AUTHOR), username: "m", display_name: "", avatar_color: null } }))],
    ["an attachment id in upper case", () => readThreadReply(reply({ attachments: [{ id: upper(AUTHOR), filename: "a", size: 1, media_type: "a/b" }] }))],
    ["a read state's message in upper case", () => readThreadReadState(readState({ last_read_message_id: upper(REPLY) }))],
    ["a root whose summary's last reply is in upper case", () => readChannelRootMessage(rootMessage({ thread: summary({ last_reply_id: upper(REPLY) }) }))],
    // Keys and kinds.
    ["a target with another key", () => readThreadTarget({ kind: "channel", channel_id: CHANNEL, space_id: CHANNEL })],
    ["a target of another kind", () => readThreadTarget({ kind: "conversation", channel_id: CHANNEL })],
    ["a summary with a missing count", () => readThreadSummary(summary({ unread_count: undefined }))],
    ["a summary with a negative count", () => readThreadSummary(summary({ mention_count: -1 }))],
    ["a summary with a fractional count", () => readThreadSummary(summary({ reply_count: 1.5 }))],
    ["a summary with a last reply time but no id", () => readThreadSummary(summary({ last_reply_id: null }))],
    ["a summary with a last reply id but no time", () => readThreadSummary(summary({ last_reply_at: null }))],
    ["a message with an unknown key", () => readThreadReply(reply({ mood: "ok" }))],
    // The two kinds of message.
    ["a reply without its thread key", () => readThreadReply(reply({ thread: undefined }))],
    ["a reply with a summary", () => readThreadReply(reply({ thread: summary() }))],
    ["a reply at revision 0", () => readThreadReply(reply({ thread_revision: 0 }))],
    ["a reply without a thread id", () => readThreadReply(reply({ thread_id: null }))],
    ["a root message with a thread id", () => readChannelRootMessage(rootMessage({ thread_id: THREAD }))],
    ["a root message with a revision", () => readChannelRootMessage(rootMessage({ thread_revision: 1 }))],
    ["a root whose summary is another message's", () => readChannelRootMessage(rootMessage({ thread: summary({ root_message_id: REPLY }) }))],
    ["a root whose summary is of another channel", () => readChannelRootMessage(rootMessage({ thread: summary({ target: { kind: "channel", channel_id: THREAD } }) }))],
    // Message fields.
    ["content of 4,001 code points", () => readThreadReply(reply({ content: "a".repeat(4001) }))],
    ["content that is missing", () => readThreadReply(reply({ content: undefined }))],
    ["an empty user name", () => readThreadReply(reply({ author: { id: AUTHOR, username: "", display_name: "", avatar_color: null } }))],
    ["an author with an unknown key", () => readThreadReply(reply({ author: { id: AUTHOR, username: "m", display_name: "", avatar_color: null, email: "a@b" } }))],
    ["a reaction outside the six", () => readThreadReply(reply({ reactions: [{ emoji: "💩", user_ids: [] }] }))],
    ["seven reactions", () => readThreadReply(reply({ reactions: [...THREAD_REACTIONS, "👍"].map((emoji) => ({ emoji, user_ids: [] })) }))],
    ["six attachments", () => readThreadReply(reply({ attachments: Array(6).fill({ id: AUTHOR, filename: "a", size: 1, media_type: "a/b" }) }))],
    ["an empty attachment", () => readThreadReply(reply({ attachments: [{ id: AUTHOR, filename: "a", size: 0, media_type: "a/b" }] }))],
    ["a read state without its time", () => readThreadReadState(readState({ last_read_at: undefined }))],
    ["a read state with another key", () => readThreadReadState(readState({ channel_id: CHANNEL }))],
    ["an array for an object", () => readThreadTarget([CHANNEL])],
  ])("refuses %s", (_, read) => {
    expect(verdict(read)).toBe(INVALID);
  });

  // Summaries and read states take the strict form; message times the loose one.
  it.each([
    ["2025-03-01T10:00:00Z", "ok", "ok"],
    ["2025-03-01T10:00:00.123456Z", "ok", "ok"],
    ["2025-03-01T10:00:00+03:00", INVALID, "ok"],
    ["2025-03-01T10:00:00.1234567Z", INVALID, INVALID],
    ["2025-03-01T10:00Z", INVALID, INVALID],
    ["2025-03-01 10:00:00Z", INVALID, INVALID],
    ["2025-03-01T10:00:00z", INVALID, INVALID],
    ["2025-03-01T10:00:00+0300", INVALID, INVALID],
    ["2025-13-01T10:00:00Z", INVALID, INVALID],
    ["", INVALID, INVALID],
  ])("the time %j is %s strict and %s loose", (time, strict, loose) => {
    expect(verdict(() => readThreadReadState(readState({ last_read_at: time })))).toBe(strict);
    expect(verdict(() => readThreadSummary(summary({ last_reply_at: time })))).toBe(strict);
    expect(verdict(() => readThreadReply(reply({ created_at: time })))).toBe(loose);
  });

  it("hands out a deep copy with exactly the keys that came", () => {
    const source = reply({ poll: { question: "?", options: ["a", "b"] } });
    const copy = readThreadReply(source);
    expect(copy).toEqual(source);
    expect(copy).not.toBe(source);
    expect(copy.poll).not.toBe(source.poll);
    expect(copy.author).not.toBe(source.author);
    expect("sticker_id" in copy).toBe(false);
  });

  it("copies a \"__proto__\" key as a key", () => {
    const copy = readThreadReply(reply({ poll: JSON.parse('{"__proto__": {"polluted": 1}}') }));
    expect(Object.keys(copy.poll as object)).toEqual(["__proto__"]);
    expect((copy.poll as { polluted?: unknown }).polluted).toBeUndefined();
  });

  it("refuses a nesting too deep to copy with the same plain error", () => {
    let deep: unknown = null;
    for (let i = 0; i < 200_000; i++) deep = [deep];
    expect(verdict(() => readThreadReply(reply({ poll: deep })))).toBe(INVALID);
  });
});

describe("thread errors", () => {
  it.each([
    [401, "Войдите в аккаунт заново"],
    [404, "Обсуждение недоступно"],
    [409, "Сообщение изменилось. Обновите обсуждение."],
    [429, "Подождите перед следующим действием."],
    [500, "Не удалось выполнить действие с обсуждением"],
    [403, "Не удалось выполнить действие с обсуждением"],
  ])("a %i reads %j", (status, message) => {
    const error = new ThreadApiError(status, "slowmode", "30");
    expect([error.name, error.message, error.status, error.code, error.retryAfter]).toEqual(["ThreadApiError", message, status, "slowmode", "30"]);
  });

  it.each([
    ["an unknown code and a date", "Rate limited", "Wed, 21 Oct 2025 07:28:00 GMT"],
    ["no code and seven digits", undefined, "1234567"],
    ["a list detail and an empty header", [{ msg: "x" }], ""],
  ])("keeps only known codes and short digit delays: %s", (_, detail, header) => {
    const error = new ThreadApiError(429, detail, header);
    expect([error.code, error.retryAfter]).toEqual([null, null]);
  });

  it("an unknown outcome keeps its operation id", () => {
    const error = new ThreadOutcomeUnknown(THREAD);
    expect([error.name, error.operation_id, error.message]).toEqual([
      "ThreadOutcomeUnknown",
      THREAD,
      "Результат пока неизвестен. Ключ операции сохранён; проверьте результат, не отправляя повторно.",
    ]);
  });
});

describe("thread events", () => {
  it.each([
    ["a new reply", { type: "thread_message", thread_id: THREAD, message: reply() }, "ok"],
    ["an edited reply", { type: "thread_message_updated", thread_id: THREAD, message: reply({ thread_revision: 2 }) }, "ok"],
    ["a reply of another thread", { type: "thread_message", thread_id: ROOT, message: reply() }, INVALID],
    ["a new reply without its message", { type: "thread_message", thread_id: THREAD }, INVALID],
    ["a deletion", { type: "thread_message_deleted", thread_id: THREAD, message_id: REPLY, revision: 3 }, "ok"],
    ["a deletion at revision 0", { type: "thread_message_deleted", thread_id: THREAD, message_id: REPLY, revision: 0 }, INVALID],
    ["activity", { type: "thread_activity", thread_id: THREAD, channel_id: CHANNEL }, "ok"],
    ["activity with an extra key", { type: "thread_activity", thread_id: THREAD, channel_id: CHANNEL, at: 1 }, INVALID],
    ["a read state", { type: "thread_read", ...readState() }, "ok"],
    ["a read state with an extra key", { type: "thread_read", ...readState(), extra: true }, INVALID],
    ["typing", { type: "typing", thread_id: THREAD, user_id: AUTHOR }, INVALID],
    ["an event for an upper-case thread", { type: "thread_activity", thread_id: upper(THREAD), channel_id: CHANNEL }, INVALID],
    ["a text", JSON.stringify({ type: "thread_activity", thread_id: THREAD, channel_id: CHANNEL }), INVALID],
  ])("%s", (_, frame, expected) => {
    expect(verdict(() => readThreadEvent(frame))).toBe(expected);
  });

  it("refuses an event larger than 2,097,152 characters as JSON", () => {
    // The reply itself stays within its own limits: the size comes from a free-form extra.
    const event = (n: number) => ({ type: "thread_message", thread_id: THREAD, message: reply({ poll: "x".repeat(n) }) });
    const base = JSON.stringify(event(0)).length;
    expect(verdict(() => readThreadEvent(event(2_097_152 - base)))).toBe("ok");
    expect(verdict(() => readThreadEvent(event(2_097_153 - base)))).toBe(INVALID);
  });
});
