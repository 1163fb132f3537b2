import { describe, expect, it } from "vitest";
import { composeBody, composerKey, insertAtSelection, MEETUP_INVALID, POLL_INVALID, sendFailureText } from "./composer";

const NOW = Date.parse("2025-03-01T12:00:00Z");
const local = (ms: number) => {
  const d = new Date(ms);
  const p = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}T${p(d.getHours())}:${p(d.getMinutes())}`;
};

describe("message bodies", () => {
  it("the reply prefix goes before the trimmed text, except in a thread", () => {
    expect(composeBody({ prefix: "↪ @a: x\n", text: "  ok  ", attachmentIds: ["f1"] })).toEqual({
      body: { content: "↪ @a: x\nok", attachment_ids: ["f1"] },
    });
    expect(composeBody({ prefix: "↪ @a: x\n", text: "ok", inThread: true })).toEqual({ body: { content: "ok", attachment_ids: [] } });
  });

  it.each([
    [["Да", " да "], false],
    [["Да", "Нет", ""], false],
    [["Да", "Нет"], true],
  ])("a poll with options %j is accepted: %s", (options, ok) => {
    const result = composeBody({ prefix: "", text: "", poll: { question: " Играем? ", options, hours: 24 }, now: NOW });
    if (ok) expect(result).toEqual({ body: { content: "", attachment_ids: [], poll: { question: "Играем?", options, closes_at: "2025-03-02T12:00:00.000Z" } } });
    else expect(result).toEqual({ error: POLL_INVALID });
  });

  it("a meet-up must start in the future", () => {
    const meetup = { title: "Рейд", game: "", description: "", durationMinutes: 120, capacity: 0 };
    expect(composeBody({ prefix: "", text: "", meetup: { ...meetup, start: local(NOW - 60_000) }, now: NOW })).toEqual({ error: MEETUP_INVALID });
    expect(composeBody({ prefix: "", text: "", meetup: { ...meetup, title: " ", start: local(NOW + 3_600_000) }, now: NOW })).toEqual({
      error: MEETUP_INVALID,
    });
    const ok = composeBody({ prefix: "", text: "", meetup: { ...meetup, start: local(NOW + 3_600_000) }, now: NOW });
    expect(ok).toMatchObject({ body: { event: { title: "Рейд", duration_minutes: 120, capacity: 0 } } });
  });

  it("a failed send keeps the draft and says so", () => {
    expect(sendFailureText(new Error("Слишком часто"))).toBe("Слишком часто. Черновик сохранён. Проверьте историю перед повторной отправкой.");
    expect(sendFailureText("x")).toBe("Сообщение не отправлено. Черновик сохранён. Проверьте историю перед повторной отправкой.");
  });

  it("a composer is fresh per place, account, revision and thread", () => {
    const keys = new Set([
      composerKey({ channelId: "a" }, "u", 1),
      composerKey({ conversationId: "a" }, "u", 1),
      composerKey({ channelId: "a" }, "u", 2),
      composerKey({ channelId: "a" }, "v", 1),
      composerKey({ channelId: "a" }, "u", 1, "root"),
    ]);
    expect(keys.size).toBe(5);
  });
});

describe("emoji insertion", () => {
  it.each([
    ["over the selection", "hello world", { start: 6, end: 11 }, "🙂", 100, "hello 🙂", 8],
    ["never past the maximum", "abc", { start: 3, end: 3 }, "🙂🙂", 4, "abc", 3],
    ["as much as fits, whole characters only", "abcd", { start: 4, end: 4 }, "🙂🙂", 6, "abcd🙂", 6],
    ["not inside a surrogate pair", "a😀b", { start: 2, end: 2 }, "!", 100, "a!😀b", 2],
    ["a selection past the end is clamped", "ab", { start: 9, end: 12 }, "c", 100, "abc", 3],
  ])("%s", (_, value, sel, insert, max, expected, caret) => {
    expect(insertAtSelection(value, sel, insert, max)).toEqual({ value: expected, caret });
  });
});
