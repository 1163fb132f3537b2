import { describe, expect, it } from "vitest";
import {
  checkScheduledMessage,
  INVALID_SCHEDULED_DATA,
  readQueuePage,
  readScheduledMessage,
  SCHEDULED_MESSAGE_JSON_LIMIT,
} from "./records.ts";

const ID = "2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e";
const CHANNEL = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
const BINDING = "3c4d5e6f-7a8b-4c9d-8e1f-2a3b4c5d6e7f";
const BINDING2 = "4d5e6f7a-8b9c-4d0e-9f2a-3b4c5d6e7f80";
const T = "2027-03-01T10:00:00Z";

const media = (extra: Record<string, unknown> = {}) => ({
  binding_id: BINDING,
  position: 0,
  kind: "file",
  filename: "plan.pdf",
  media_type: "application/pdf",
  size: 1024,
  duration_ms: null,
  waveform: null,
  width: null,
  height: null,
  sticker_name: null,
  video_circle: null,
  animation: null,
  ...extra,
});
const row = (extra: Record<string, unknown> = {}) => ({
  id: ID,
  target: { kind: "channel", channel_id: CHANNEL },
  status: "pending",
  revision: 1,
  due_at: T,
  created_at: T,
  updated_at: T,
  content: "Привет",
  sticker_id: null,
  poll: null,
  event: null,
  media: [],
  failure_code: null,
  result: null,
  ...extra,
});
const circle = { media_type: "video/mp4", size: 4096, duration_ms: 5000, width: 512, height: 512, poster_size: 100, poster_media_type: "image/jpeg" };
const animation = { media_type: "image/webp", size: 2048, width: 256, height: 256, frame_count: 10, duration_ms: 1000 };
const poll = { question: "Когда?", options: ["Сегодня", "Завтра"], closes_at: T };

describe("scheduled message records", () => {
  it("normalises a full row and fills in what the server left out", () => {
    const full = readScheduledMessage(
      row({
        status: "claimed",
        poll,
        event: { title: "Рейд", starts_at: "2027-03-02T18:00:00+03:00" },
        media: [media({ video_circle: circle }), media({ binding_id: BINDING2, position: 1, kind: "sticker", animation })],
      }),
    );
    expect(full.due_at).toBe("2027-03-01T10:00:00.000Z");
    expect(full.event).toEqual({ title: "Рейд", game: "", description: "", starts_at: "2027-03-02T15:00:00.000Z", duration_minutes: 120, capacity: 0 });
    expect(full.media.map((m) => m.position)).toEqual([0, 1]);
    expect(Object.isFrozen(full.media[0])).toBe(true);

    const bare = readScheduledMessage({ id: ID, target: { kind: "direct", conversation_id: CHANNEL }, status: "sent", revision: 2, due_at: T, created_at: T, updated_at: T });
    expect([bare.content, bare.media, bare.poll, bare.result]).toEqual(["", [], null, null]);
  });

  it.each<[string, Record<string, unknown>]>([
    ["an unknown key", row({ extra: 1 })],
    ["an upper-case id", row({ id: ID.toUpperCase() })],
    ["a target with both ids", row({ target: { kind: "channel", channel_id: CHANNEL, conversation_id: CHANNEL } })],
    ["an unknown status", row({ status: "queued" })],
    ["revision 0", row({ revision: 0 })],
    ["a revision of 1.5", row({ revision: 1.5 })],
    ["a due time without zone", row({ due_at: "2027-03-01T10:00:00" })],
    ["content of 4,001 code points", row({ content: "я".repeat(4001) })],
    ["a sticker id of 33", row({ sticker_id: "s".repeat(33) })],
    ["an unknown failure code", row({ status: "failed", failure_code: "oops" })],
    ["a result without message id", row({ status: "sent", result: { kind: "channel" } })],
    ["a poll with one option", row({ poll: { ...poll, options: ["Да"] } })],
    ["a poll with 11 options", row({ poll: { ...poll, options: Array.from({ length: 11 }, (_, i) => `v${i}`) } })],
    ["poll options equal ignoring case", row({ poll: { ...poll, options: ["Да", "ДА"] } })],
    ["a meet-up of 14 minutes", row({ event: { title: "Рейд", starts_at: T, duration_minutes: 14 } })],
    ["a meet-up for 1,001", row({ event: { title: "Рейд", starts_at: T, capacity: 1001 } })],
    ["media on a sent message", row({ status: "sent", media: [media()] })],
    ["six media items", row({ media: Array.from({ length: 6 }, (_, i) => media({ position: i })) })],
    ["a position not its index", row({ media: [media({ position: 1 })] })],
    ["two items with one binding", row({ media: [media(), media({ position: 1 })] })],
    ["a media size of 0", row({ media: [media({ size: 0 })] })],
    ["a waveform value of 256", row({ media: [media({ kind: "voice", waveform: [1, 256] })] })],
    ["a video circle of 513 px", row({ media: [media({ video_circle: { ...circle, width: 513 } })] })],
    ["a poster type without its size", row({ media: [media({ video_circle: { ...circle, poster_size: undefined } })] })],
    ["an animation of 61 frames", row({ media: [media({ animation: { ...animation, frame_count: 61, duration_ms: 6000 } })] })],
    ["an animation too fast for its frames", row({ media: [media({ animation: { ...animation, duration_ms: 400 } })] })],
  ])("refuses %s", (_, value) => {
    expect(() => readScheduledMessage(JSON.parse(JSON.stringify(value)))).toThrow(INVALID_SCHEDULED_DATA);
  });
});

describe("queue pages", () => {
  const page = (extra: Record<string, unknown> = {}) => ({ items: [row()], next_cursor: "c1", usage: { active: 1, max_active: 100 }, ...extra });
  it("reads a page", () => {
    expect(readQueuePage(page()).items[0].id).toBe(ID);
    expect(readQueuePage(page({ next_cursor: null })).next_cursor).toBeNull();
  });
  it.each<[string, Record<string, unknown>]>([
    ["a max_active of 99", page({ usage: { active: 1, max_active: 99 } })],
    ["101 active", page({ usage: { active: 101, max_active: 100 } })],
    ["a cursor of 513", page({ next_cursor: "c".repeat(513) })],
    ["101 items", page({ items: Array.from({ length: 101 }, () => row()) })],
    ["one bad item", page({ items: [row(), row({ revision: -1 })] })],
    ["no usage", { items: [], next_cursor: null }],
  ])("refuses %s", (_, value) => {
    expect(() => readQueuePage(value)).toThrow(INVALID_SCHEDULED_DATA);
  });
});

/**
 * A message whose JSON text is exactly `bytes` long, already in its normalised
 * form; escaped control characters (six bytes each) fill it within the field limits.
 */
function payloadOf(bytes: number) {
  const fill = (code: number, n: number) => String.fromCharCode(code).repeat(n);
  const codes = [1, 2, 3, 4, 5, 6, 7, 14, 15, 16];
  const event = { title: "t", game: "", description: "", starts_at: "2027-03-02T15:00:00.000Z", duration_minutes: 120, capacity: 0 };
  const base = {
    content: fill(1, 4000),
    poll: { question: fill(1, 200), options: codes.map((code) => fill(code, 100)), closes_at: "2027-03-01T10:00:00.000Z" },
    event,
  };
  const size = (v: unknown) => new TextEncoder().encode(JSON.stringify(v)).byteLength;
  const rest = bytes - size(base);
  const six = Math.floor(rest / 6);
  const message = { ...base, event: { ...event, description: fill(1, six) + "a".repeat(rest - six * 6) } };
  expect(message.event.description.length).toBeLessThanOrEqual(500);
  expect(size(message)).toBe(bytes);
  return message;
}

describe("the message of a create", () => {
  it("normalises its timestamps and fills in meet-up defaults", () => {
    expect(
      checkScheduledMessage({ content: "x", attachment_ids: [BINDING, BINDING2], event: { title: "Рейд", starts_at: "2027-03-02T18:00:00+03:00" } }),
    ).toEqual({
      content: "x",
      attachment_ids: [BINDING, BINDING2],
      event: { title: "Рейд", game: "", description: "", starts_at: "2027-03-02T15:00:00.000Z", duration_minutes: 120, capacity: 0 },
    });
  });

  it("takes a JSON text of 32,768 bytes and refuses 32,769", () => {
    const big = payloadOf(SCHEDULED_MESSAGE_JSON_LIMIT + 1);
    expect(() => checkScheduledMessage(payloadOf(SCHEDULED_MESSAGE_JSON_LIMIT))).not.toThrow();
    expect(() => checkScheduledMessage(big)).toThrow(INVALID_SCHEDULED_DATA);
  });

  it.each<[string, unknown]>([
    ["an unknown key", { content: "x", reply_to_message_id: ID }],
    ["six attachments", { attachment_ids: [1, 2, 3, 4, 5, 6].map((n) => `${BINDING.slice(0, -1)}${n}`) }],
    ["a repeated attachment", { attachment_ids: [BINDING, BINDING] }],
    ["an upper-case voice id", { voice_attachment_id: BINDING.toUpperCase() }],
    ["a sticker id of 33", { sticker_id: "s".repeat(33) }],
    ["content that is not a text", { content: 5 }],
    ["a poll option of 101", { poll: { ...poll, options: ["a".repeat(101), "b"] } }],
    ["a poll closing at no real time", { poll: { ...poll, closes_at: "2027-02-30T10:00:00Z" } }],
    ["a meet-up without start", { event: { title: "Рейд" } }],
    ["an array", []],
  ])("refuses %s", (_, value) => {
    expect(() => checkScheduledMessage(value)).toThrow(INVALID_SCHEDULED_DATA);
  });
});
