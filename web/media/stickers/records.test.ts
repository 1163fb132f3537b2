import { describe, expect, it } from "vitest";
import {
  ANIMATION_METADATA_INVALID,
  readMessageSticker,
  readSticker,
  readStickerList,
  stickerAnimationPath,
  stickerNameOf,
  stickerSourcePath,
  validateAnimationMetadata,
} from "./records.ts";
import { animationRecord, stickerId, stickerRecord } from "./testStickers.ts";

const S = stickerId(9);

describe("sticker records", () => {
  it("accepts a valid sticker, trims its name and defaults created_at", () => {
    const s = readSticker({ ...stickerRecord(1, { name: "  Кот  " }), created_at: undefined, animation: animationRecord() });
    expect(s).toMatchObject({ name: "Кот", created_at: "", animation: { frame_count: 10 } });
    expect(Object.isFrozen(s)).toBe(true);
    expect(readSticker(stickerRecord(2, { media_type: "image/png", animation: null })).animation).toBeNull();
  });

  it.each([
    ["an extra key", { extra: 1 }],
    ["a non-UUID id", { id: "abc" }],
    ["an empty name", { name: "   " }],
    ["a 65-code-point name", { name: "😀".repeat(65) }],
    ["a control character", { name: "a\u0007b" }],
    ["DEL", { name: "a\u007f" }],
    ["width 0", { width: 0 }],
    ["height 513", { height: 513 }],
    ["size above 2 MiB", { size: 2_097_153 }],
    ["a fractional size", { size: 1.5 }],
    ["a WebP media type", { media_type: "image/webp" }],
    ["a number as created_at", { created_at: 5 }],
    ["an animation of another size", { animation: animationRecord({ width: 32 }) }],
    ["an invalid animation", { animation: animationRecord({ frame_count: 1 }) }],
  ])("refuses %s", (_, extra) => {
    expect(() => readSticker(stickerRecord(1, extra))).toThrow("Сервер вернул некорректный стикер");
    expect(readMessageSticker(stickerRecord(1, extra))).toBeNull();
  });

  it("refuses a list that is not an array or has more than 200 items, and fails it whole on one bad item", () => {
    expect(() => readStickerList({})).toThrow("Не удалось прочитать библиотеку стикеров");
    expect(() => readStickerList(Array.from({ length: 201 }, (_, i) => stickerRecord(i)))).toThrow("Не удалось прочитать библиотеку стикеров");
    expect(readStickerList(Array.from({ length: 200 }, (_, i) => stickerRecord(i)))).toHaveLength(200);
    expect(() => readStickerList([stickerRecord(1), { id: "x" }])).toThrow("Сервер вернул некорректный стикер");
  });

  it("keeps the name rule in code points", () => {
    expect(stickerNameOf("😀".repeat(64))).toBe("😀".repeat(64));
    expect(stickerNameOf(" a ")).toBe("a");
    expect(stickerNameOf(7)).toBeNull();
  });
});

describe("animation metadata", () => {
  it.each([
    ["a GIF type", { media_type: "image/gif" }],
    ["size 0", { size: 0 }],
    ["61 frames", { frame_count: 61, duration_ms: 3050 }],
    ["1 frame", { frame_count: 1, duration_ms: 100 }],
    ["duration 6001", { duration_ms: 6001, frame_count: 60 }],
    ["frames faster than 50 ms", { frame_count: 10, duration_ms: 499 }],
    ["frames slower than 1 s", { frame_count: 2, duration_ms: 2001 }],
    ["a missing key", { duration_ms: undefined }],
    ["an extra key", { loop: 1 }],
  ])("refuses %s", (_, extra) => {
    const value = JSON.parse(JSON.stringify(animationRecord(extra)));
    expect(() => validateAnimationMetadata(value)).toThrow(ANIMATION_METADATA_INVALID);
  });

  it("gives null for a still sticker and frozen metadata at the limits", () => {
    expect(validateAnimationMetadata(null)).toBeNull();
    const edge = validateAnimationMetadata(animationRecord({ width: 512, height: 512, frame_count: 61 - 1, duration_ms: 6000, size: 2_097_152 }));
    expect(edge).toMatchObject({ frame_count: 60 });
    expect(Object.isFrozen(edge)).toBe(true);
    // 512 x 512 x 60 = 15,728,640 fits; the pixel bound bites only through the product.
    expect(() => validateAnimationMetadata(animationRecord({ width: 512, height: 512, frame_count: 2, duration_ms: 100 }))).not.toThrow();
  });
});

describe("sticker sources", () => {
  it.each([
    [{ kind: "owner", stickerId: S }, `/stickers/${S}/file`, `/stickers/${S}/animation`],
    [{ kind: "scheduled", scheduledId: S, bindingId: S }, `/scheduled-messages/${S}/media/${S}`, `/scheduled-messages/${S}/media/${S}/sticker-animation`],
    [{ kind: "channel", channelId: "a b", messageId: "m/1" }, "/channels/a%20b/messages/m%2F1/sticker", "/channels/a%20b/messages/m%2F1/sticker/animation"],
    [{ kind: "conversation", conversationId: "c", messageId: "m" }, "/social/conversations/c/messages/m/sticker", "/social/conversations/c/messages/m/sticker/animation"],
    [{ kind: "retained", bindingId: S }, `/retained-media/${S}`, `/retained-media/${S}/sticker-animation`],
    [{ kind: "share", shareId: S, stickerId: S }, `/sticker-pack-shares/${S}/items/${S}/file`, `/sticker-pack-shares/${S}/items/${S}/animation`],
  ])("builds the paths of %j", (source, still, animation) => {
    expect(stickerSourcePath(source)).toBe(still);
    expect(stickerAnimationPath(source)).toBe(animation);
  });

  it.each([
    ["an unknown kind", { kind: "pack", stickerId: S }],
    ["a non-UUID owner id", { kind: "owner", stickerId: "../x" }],
    ["a dot-dot channel", { kind: "channel", channelId: "..", messageId: "m" }],
    ["an empty message id", { kind: "conversation", conversationId: "c", messageId: "" }],
    ["a control character", { kind: "channel", channelId: "a\nb", messageId: "m" }],
    ["201 characters", { kind: "channel", channelId: "a".repeat(201), messageId: "m" }],
    ["no object", null],
  ])("refuses %s", (_, source) => {
    expect(() => stickerSourcePath(source)).toThrow("Стикер недоступен");
  });
});
