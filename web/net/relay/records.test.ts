import { describe, expect, it } from "vitest";
import { readRetainedMedia, readSavedItem, readSavedPage, readVideoCircleMeta, readVideoCircleRef, SAVED_TEXTS as T } from "./records.ts";

const id = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;
const B = id(7);
const ref = { kind: "retained", binding_id: B };
const file = { binding_id: B, kind: "file", filename: "отчёт.pdf", media_type: "application/pdf", size: 1000, asset_ref: ref };
const waveform = Array.from({ length: 64 }, (_, i) => i * 4);
const voice = { binding_id: B, kind: "voice", filename: "voice.m4a", media_type: "audio/mp4", size: 5000, asset_ref: ref, duration_ms: 4000, waveform };
const sticker = { binding_id: B, kind: "sticker", filename: "s.png", media_type: "image/png", size: 900, asset_ref: ref, width: 256, height: 256, sticker_name: "Кот" };
const circle = { media_type: "video/mp4", size: 4000, duration_ms: 9000, width: 512, height: 512, poster_size: 2000, poster_media_type: "image/jpeg" };
const animation = { media_type: "image/webp", size: 800, width: 256, height: 256, frame_count: 10, duration_ms: 1000 };
const item = { id: id(1), content: "заметка", sticker_id: null, created_at: "2026-12-01T10:00:00Z", origin: null, retained_media: [], attachments: [], voice_note: null, custom_sticker: null };

describe("retained media items", () => {
  it("accepts each kind at its limits", () => {
    const good: unknown[] = [
      file,
      { ...file, size: 20_971_520 },
      { ...file, media_type: "video/mp4", size: 4000, video_circle: circle },
      voice,
      { ...voice, size: 8_388_608, duration_ms: 300_000 },
      sticker,
      { ...sticker, animation },
      { ...sticker, animation: null },
    ];
    for (const value of good) expect(() => readRetainedMedia(value), JSON.stringify(value)).not.toThrow();
    expect(Object.isFrozen(readRetainedMedia(voice).waveform)).toBe(true);
  });

  it("refuses malformed items with the attachment text", () => {
    const cases: [string, unknown][] = [
      ["unknown key", { ...file, url: "http://x" }],
      ["asset ref of another binding", { ...file, asset_ref: { kind: "retained", binding_id: id(8) } }],
      ["asset ref of another kind", { ...file, asset_ref: { kind: "attachment", binding_id: B } }],
      ["file too large", { ...file, size: 20_971_521 }],
      ["zero size", { ...file, size: 0 }],
      ["slash in the name", { ...file, filename: "../a.pdf" }],
      ["backslash in the name", { ...file, filename: "a\\b.pdf" }],
      ["control in the name", { ...file, filename: "a\u0007.pdf" }],
      ["name of 151", { ...file, filename: "a".repeat(151) }],
      ["upper-case media type", { ...file, media_type: "Application/PDF" }],
      ["media type with parameters", { ...file, media_type: "text/plain; charset=utf-8" }],
      ["file with a duration", { ...file, duration_ms: 10 }],
      ["video circle on a non-mp4 file", { ...file, video_circle: { ...circle, size: 1000 } }],
      ["video circle of another size", { ...file, media_type: "video/mp4", size: 4001, video_circle: circle }],
      ["video circle on a voice note", { ...voice, video_circle: circle }],
      ["63 waveform values", { ...voice, waveform: waveform.slice(1) }],
      ["waveform value 256", { ...voice, waveform: [...waveform.slice(1), 256] }],
      ["voice of another type", { ...voice, media_type: "audio/ogg" }],
      ["voice too long", { ...voice, duration_ms: 300_001 }],
      ["voice too large", { ...voice, size: 8_388_609 }],
      ["voice with a width", { ...voice, width: 10 }],
      ["sticker of 513", { ...sticker, width: 513 }],
      ["sticker too large", { ...sticker, size: 2_097_153 }],
      ["sticker without a name", { ...sticker, sticker_name: undefined }],
      ["sticker name with spaces around", { ...sticker, sticker_name: " Кот" }],
      ["sticker with a waveform", { ...sticker, waveform }],
      ["animation of another size", { ...sticker, animation: { ...animation, width: 128 } }],
      ["animation too fast", { ...sticker, animation: { ...animation, duration_ms: 400 } }],
      ["animation on a file", { ...file, animation }],
      ["unknown kind", { ...file, kind: "video" }],
    ];
    for (const [name, value] of cases) expect(() => readRetainedMedia(value), name).toThrow(T.badMedia);
  });
});

describe("video circles", () => {
  it("reads the metadata forms and the three references", () => {
    expect(readVideoCircleMeta(circle)).toEqual(circle);
    expect(readVideoCircleMeta({ ...circle, attachment_id: id(3) }, true)?.attachment_id).toBe(id(3));
    expect(readVideoCircleMeta(circle, true)).toBeNull();
    expect(readVideoCircleMeta({ ...circle, attachment_id: id(3) })).toBeNull();
    for (const bad of [{ duration_ms: 60_001 }, { size: 8_388_609 }, { poster_size: 262_145 }, { width: 480 }, { poster_media_type: "image/png" }]) {
      expect(readVideoCircleMeta({ ...circle, ...bad }), JSON.stringify(bad)).toBeNull();
    }
    expect(readVideoCircleRef({ kind: "attachment", id: id(1) })).toEqual({ kind: "attachment", id: id(1) });
    expect(readVideoCircleRef({ kind: "scheduled", scheduled_id: id(1), binding_id: id(2) })?.kind).toBe("scheduled");
    expect(readVideoCircleRef({ kind: "retained", binding_id: id(2), id: id(1) })).toBeNull();
    expect(readVideoCircleRef({ kind: "scheduled", binding_id: id(2) })).toBeNull();
    expect(readVideoCircleRef({ kind: "retained", binding_id: "x" })).toBeNull();
  });
});

describe("saved items and pages", () => {
  const origin = {
    author_label: "Мира",
    source_created_at: "2026-11-30T09:00:00Z",
    captured_at: "2026-12-01T10:00:00Z",
    source: { kind: "channel", scope_id: id(2), message_id: null },
  };

  it("accepts a copy with its origin and media, and a bare note", () => {
    const copy = readSavedItem({ ...item, origin, retained_media: [file, voice] });
    expect(copy.origin?.source).toEqual(origin.source);
    expect(copy.retained_media.map((m) => m.kind)).toEqual(["file", "voice"]);
    expect(readSavedItem({ id: id(1), created_at: "2026-12-01T10:00:00Z" })).toMatchObject({ content: "", sticker_id: null, origin: null, retained_media: [] });
  });

  it("refuses malformed items with the message text", () => {
    const cases: [string, unknown][] = [
      ["non-empty attachments", { ...item, attachments: [{ id: id(3) }] }],
      ["attachments not an array", { ...item, attachments: {} }],
      ["a voice note", { ...item, voice_note: { id: id(3) } }],
      ["a custom sticker", { ...item, custom_sticker: { id: id(3) } }],
      ["unknown key", { ...item, author: "x" }],
      ["no id", { ...item, id: undefined }],
      ["bad id", { ...item, id: "1" }],
      ["content of 4001", { ...item, content: "a".repeat(4001) }],
      ["sticker id with a dot", { ...item, sticker_id: "openmoji.1" }],
      ["sticker id of 33", { ...item, sticker_id: "a".repeat(33) }],
      ["unparsable date", { ...item, created_at: "вчера" }],
      ["date of 65", { ...item, created_at: "2026-12-01T10:00:00Z" + " ".repeat(45) }],
      ["8 media", { ...item, retained_media: Array(8).fill(file) }],
      ["bad media", { ...item, retained_media: [{ ...voice, waveform: waveform.slice(1) }] }],
      ["empty author label", { ...item, origin: { author_label: "" } }],
      ["author label of 81", { ...item, origin: { author_label: "a".repeat(81) } }],
      ["control in the author label", { ...item, origin: { author_label: "a\nb" } }],
      ["origin source of another kind", { ...item, origin: { source: { kind: "thread", scope_id: null, message_id: null } } }],
      ["origin source without message id", { ...item, origin: { source: { kind: "saved", scope_id: null } } }],
      ["unknown origin key", { ...item, origin: { url: "x" } }],
    ];
    for (const [name, value] of cases) expect(() => readSavedItem(value), name).toThrow(T.badMessage);
    // Content counts code points: 4,000 emoji are fine.
    expect(readSavedItem({ ...item, content: "😀".repeat(4000) }).content).toHaveLength(8000);
  });

  it("checks the page's shape and limit", () => {
    expect(readSavedPage({ items: [item], next_cursor: "c1" }, 50).next_cursor).toBe("c1");
    const pages: [string, unknown, number, string][] = [
      ["extra key", { items: [], next_cursor: null, total: 0 }, 50, T.badPage],
      ["no cursor key", { items: [] }, 50, T.badPage],
      ["more than the limit", { items: [item, { ...item, id: id(2) }], next_cursor: null }, 1, T.badPage],
      ["empty cursor", { items: [], next_cursor: "" }, 50, T.badPage],
      ["cursor of 2049", { items: [], next_cursor: "c".repeat(2049) }, 50, T.badPage],
      ["cursor with a control", { items: [], next_cursor: "a\u0000" }, 50, T.badPage],
      ["items not a list", { items: {}, next_cursor: null }, 50, T.badPage],
      ["an item with attachments", { items: [{ ...item, attachments: [file] }], next_cursor: null }, 50, T.badMessage],
    ];
    for (const [name, value, limit, text] of pages) expect(() => readSavedPage(value, limit), name).toThrow(text);
  });
});
