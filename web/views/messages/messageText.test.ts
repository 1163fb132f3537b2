import { describe, expect, it } from "vitest";
import type { ChatMessage } from "../../net";
import { channelText, displayText, isCompact, replyPrefix, roomAfter } from "./messageText";

const message = (over: Partial<ChatMessage> = {}): ChatMessage => ({
  id: "m",
  channel_id: "c",
  content: "text",
  created_at: "2025-03-01T10:00:00Z",
  author: { id: "a", username: "mira", display_name: "Мира", avatar_color: null },
  reactions: [],
  attachments: [],
  is_pinned: false,
  ...over,
});

describe("message texts", () => {
  it("a follow-up within five minutes by the same author is compact", () => {
    const first = message();
    expect(isCompact(message({ created_at: "2025-03-01T10:04:59Z" }), first)).toBe(true);
    expect(isCompact(message({ created_at: "2025-03-01T10:05:00Z" }), first)).toBe(false);
    expect(isCompact(message({ author: { ...first.author, id: "b" } }), first)).toBe(false);
    expect(isCompact(first, undefined)).toBe(false);
  });

  it("media placeholders are taken out of the text only with their media", () => {
    expect(displayText(message({ content: "[Голосовое сообщение]", voice_note: {} }))).toBe("");
    expect(displayText(message({ content: "[Голосовое сообщение]" }))).toBe("[Голосовое сообщение]");
    expect(displayText(message({ content: "hi [Стикер: Кот]", sticker_id: "cat" }))).toBe("hi");
  });

  it("an answer carries the quoted start of the message, and the room shrinks by it", () => {
    const target = message({ content: "  много\n\nпробелов   и 😀" + "x".repeat(200) });
    const prefix = replyPrefix(target);
    expect(prefix.startsWith("↪ @mira: много пробелов и 😀xx")).toBe(true);
    expect(Array.from(prefix).length).toBe("↪ @mira: ".length + 100 + 1);
    expect(channelText("  ok ", target)).toEqual({ content: prefix + "ok" });
    const room = roomAfter(prefix);
    expect(channelText("y".repeat(room + 1), target)).toEqual({ error: `Ответ слишком длинный: доступно ${room} символов` });
    expect(channelText("   ", target)).toBeNull();
    const huge = message({ author: { ...target.author, username: "u".repeat(4000) } });
    expect(channelText("a", huge)).toEqual({ error: "Ответ слишком длинный: доступно 0 символов" });
  });
});
