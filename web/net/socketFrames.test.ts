import { describe, expect, it } from "vitest";
import { readMessage, readMessages } from "./messageRecord.ts";
import { readChannelFrame, readDirectFrame, readSocialFrame } from "./socketFrames.ts";

const CH = "1c8f6c2e-1d2a-4c3b-9e4f-5a6b7c8d9e01";
const USER = "2c8f6c2e-1d2a-4c3b-9e4f-5a6b7c8d9e02";
const MID = "3c8f6c2e-1d2a-4c3b-9e4f-5a6b7c8d9e03";

const message = (over: Record<string, unknown> = {}) => ({
  id: MID,
  channel_id: CH,
  content: "Привет",
  created_at: "2025-03-01T10:00:00.123456+03:00",
  author: { id: USER, username: "mira", display_name: "Мира", avatar_color: "#ff74c8", bio: "secret" },
  reactions: [{ emoji: "🔥", user_ids: [USER] }],
  ...over,
});

describe("the message-record check", () => {
  it("keeps only the allowed keys", () => {
    const m = readMessage({ ...message(), is_admin_note: "x", poll: { id: "p" } }, "channel")!;
    expect(Object.keys(m).sort()).toEqual(["attachments", "author", "channel_id", "content", "created_at", "id", "is_pinned", "poll", "reactions"]);
    expect(m.author).toEqual({ id: USER, username: "mira", display_name: "Мира", avatar_color: "#ff74c8" });
  });

  it.each([
    ["no id", { id: undefined }],
    ["an id that is not a UUID", { id: "../x" }],
    ["another place", { channel_id: undefined, conversation_id: CH }],
    ["a date without a zone", { created_at: "2025-03-01T10:00:00" }],
    ["content over 4,000 characters", { content: "x".repeat(4001) }],
    ["content that is not text", { content: 5 }],
    ["an author without a username", { author: { id: USER, username: "" } }],
    ["an unknown reaction", { reactions: [{ emoji: "💩", user_ids: [] }] }],
    ["a reaction with a bad user id", { reactions: [{ emoji: "👍", user_ids: ["x"] }] }],
    ["six attachments", { attachments: Array(6).fill({ id: MID, filename: "a", size: 1, media_type: "a/b" }) }],
    ["an attachment of 0 bytes", { attachments: [{ id: MID, filename: "a", size: 0, media_type: "a/b" }] }],
    ["a poll that is not an object", { poll: "yes" }],
    ["a thread reply in a channel list", { thread_id: MID }],
    ["a pin flag that is not a flag", { is_pinned: "yes" }],
  ])("drops a record with %s", (_, over) => {
    expect(readMessage(message(over), "channel")).toBeNull();
  });

  it("keeps the kept media of a forwarded copy as a list; anything else drops the record", () => {
    const kept = [{ binding_id: MID, kind: "file" }];
    expect(readMessage(message({ retained_media: kept }), "channel")!.retained_media).toEqual(kept);
    for (const bad of [{ binding_id: MID }, [1], Array.from({ length: 8 }, () => ({}))]) expect(readMessage(message({ retained_media: bad }), "channel")).toBeNull();
  });

  it("4,000 emoji are 4,000 characters, not 8,000", () => {
    expect(readMessage(message({ content: "😀".repeat(4000) }), "channel")).not.toBeNull();
  });

  it("a page keeps its good records", () => {
    const page = readMessages([message(), message({ id: "bad" }), null, message({ id: CH })], "channel");
    expect(page.map((m) => m.id)).toEqual([MID, CH]);
    expect(readMessages({ not: "a list" }, "channel")).toEqual([]);
  });
});

describe("socket frames", () => {
  it.each([
    ["not JSON", "{type"],
    ["not an object", '["message"]'],
    ["no type", "{}"],
    ["an unknown type", '{"type":"explode"}'],
    ["a message that fails its check", JSON.stringify({ type: "message", message: message({ id: 1 }) })],
    ["a deletion without an id", '{"type":"message_deleted"}'],
    ["typing without a flag", JSON.stringify({ type: "typing", user_id: USER })],
    ["a channel record without a kind", JSON.stringify({ type: "channel_settings", channel: { id: CH, space_id: CH, name: "x" } })],
    ["binary data", new ArrayBuffer(4)],
  ])("a channel frame with %s is dropped", (_, data) => {
    expect(readChannelFrame(data)).toBeNull();
  });

  it("reads the channel frames the view acts on", () => {
    expect(readChannelFrame(JSON.stringify({ type: "message", message: message() }))).toMatchObject({ type: "message", message: { id: MID } });
    expect(readChannelFrame(JSON.stringify({ type: "typing", user_id: USER, active: true }))).toEqual({
      type: "typing",
      user_id: USER,
      active: true,
      display_name: null,
    });
    expect(readChannelFrame('{"type":"error"}')).toEqual({ type: "error", message: null });
    expect(readChannelFrame('{"type":"thread_read","thread_id":"x"}')).toEqual({ type: "thread", frame: { type: "thread_read", thread_id: "x" } });
    // A channel message is not a conversation message.
    expect(readDirectFrame(JSON.stringify({ type: "message", message: message() }))).toBeNull();
  });

  it("reads social frames and their defaults", () => {
    const caller = { id: USER, username: "mira", display_name: "Мира" };
    expect(readSocialFrame(JSON.stringify({ type: "voice_invite", channel_id: CH, space_id: CH, caller }))).toMatchObject({
      channel_name: "Голосовой канал",
    });
    expect(readSocialFrame(JSON.stringify({ type: "incoming_call", conversation_id: "x", caller }))).toBeNull();
    expect(readSocialFrame(JSON.stringify({ type: "direct_unread", conversation_id: CH, unread_count: 3.7 }))).toEqual({
      type: "direct_unread",
      conversation_id: CH,
      unread_count: 3,
    });
    // Without a usable count the overview is read again instead.
    expect(readSocialFrame(JSON.stringify({ type: "direct_read", conversation_id: CH, unread_count: "3" }))).toEqual({
      type: "direct_read",
      conversation_id: null,
      unread_count: null,
    });
    expect(readSocialFrame('{"type":"friend_request","message":7}')).toBeNull();
  });
});
