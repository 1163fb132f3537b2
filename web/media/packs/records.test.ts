import { describe, expect, it } from "vitest";
import {
  INVALID_PACK_DATA,
  packBytes,
  readFriends,
  readOffer,
  readPack,
  readPackList,
  readPackSticker,
  stickerAnimationPath,
  stickerSourcePath,
  type StickerSource,
} from "./records.ts";

const S1 = "5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b";
const S2 = "6f7a8b9c-0d1e-4f2a-9b3c-4d5e6f7a8b9c";
const P = "7a8b9c0d-1e2f-4a3b-8c4d-5e6f7a8b9c0d";
const U = "8b9c0d1e-2f3a-4b4c-9d5e-6f7a8b9c0d1e";

const sticker = (over: Record<string, unknown> = {}) => ({ id: S1, name: "Кот", size: 1000, width: 128, height: 128, created_at: "2026-12-01", ...over });
const animation = (over: Record<string, unknown> = {}) => ({ media_type: "image/webp", size: 5000, width: 128, height: 128, frame_count: 10, duration_ms: 1000, ...over });
const summary = (over: Record<string, unknown> = {}) => ({ id: P, title: "Звери", revision: 1, count: 2, total_bytes: 2000, created_at: "a", updated_at: "b", ...over });
const pack = (over: Record<string, unknown> = {}) => ({
  ...summary(),
  items: [
    { position: 0, sticker: sticker() },
    { position: 1, sticker: sticker({ id: S2 }) },
  ],
  ...over,
});
const offer = (over: Record<string, unknown> = {}) => {
  const { revision: _r, created_at: _c, updated_at: _u, id: _i, ...rest } = pack();
  return { ...rest, id: S2, pack_id: P, pack_revision: 3, sender: { id: U, display_name: "Тестер" }, recipient_id: U, expires_at: "2026-12-26", installed: false, ...over };
};

const refuses = (read: () => unknown) => expect(read).toThrow(INVALID_PACK_DATA);

describe("pack records", () => {
  it("reads a pack sticker, defaulting media_type and created_at", () => {
    const { created_at: _, ...bare } = sticker();
    expect(readPackSticker(bare)).toEqual({ ...bare, media_type: "image/png", created_at: "", animation: null });
    expect(readPackSticker(sticker({ media_type: "image/png", animation: animation() })).animation?.frame_count).toBe(10);
  });

  it.each<[string, Record<string, unknown>]>([
    ["webp media type", { media_type: "image/webp" }],
    ["blank name", { name: "   " }],
    ["control in name", { name: "a\u0007" }],
    ["65 code points", { name: "😀".repeat(65) }],
    ["width 513", { width: 513 }],
    ["size 0", { size: 0 }],
    ["size above 2 MiB", { size: 2_097_153 }],
    ["fractional height", { height: 1.5 }],
    ["upper-case junk id", { id: "x" }],
    ["extra key", { extra: 1 }],
    ["animation of another size", { animation: animation({ width: 64 }) }],
    ["animation of one frame", { animation: animation({ frame_count: 1 }) }],
    ["animation too fast", { animation: animation({ duration_ms: 400 }) }],
    ["gif animation", { animation: animation({ media_type: "image/gif" }) }],
  ])("refuses a sticker with %s", (_name, over) => refuses(() => readPackSticker(sticker(over))));

  it("reads a pack with its items in order", () => {
    const read = readPack(pack());
    expect(read.items.map((i) => i.sticker.id)).toEqual([S1, S2]);
    expect(Object.isFrozen(read.items[0])).toBe(true);
  });

  it.each<[string, Record<string, unknown>]>([
    ["positions 0, 2", { items: [{ position: 0, sticker: sticker() }, { position: 2, sticker: sticker({ id: S2 }) }] }],
    ["count other than the items", { count: 3 }],
    ["repeated sticker (either case)", { items: [{ position: 0, sticker: sticker() }, { position: 1, sticker: sticker({ id: S1.toUpperCase() }) }] }],
    ["revision 0", { revision: 0 }],
    ["total above 25 MiB", { total_bytes: 26_214_401 }],
    ["missing updated_at", { updated_at: undefined }],
    ["items not an array", { items: {} }],
  ])("refuses a pack with %s", (_name, over) => {
    const value: Record<string, unknown> = pack(over);
    for (const key of Object.keys(value)) if (value[key] === undefined) delete value[key];
    refuses(() => readPack(value));
  });

  it("bounds the lists and refuses a whole list for one bad entry", () => {
    expect(readPackList(Array.from({ length: 20 }, () => summary({ count: 0 })))).toHaveLength(20);
    refuses(() => readPackList(Array.from({ length: 21 }, () => summary())));
    refuses(() => readPackList([summary(), summary({ title: "" })]));
    refuses(() => readPackList({}));
  });

  it("reads an offer and refuses an empty one", () => {
    expect(readOffer(offer()).sender.display_name).toBe("Тестер");
    refuses(() => readOffer(offer({ count: 0, total_bytes: 0, items: [] })));
    refuses(() => readOffer(offer({ installed: "no" })));
  });

  it("takes the friends from the overview without the signed-in user", () => {
    const overview = { friends: [{ id: "f1", user: { id: U, display_name: "Мира" } }, { user: { id: S1.toUpperCase(), display_name: "Я" } }], conversations: [] };
    expect(readFriends(overview, S1)).toEqual([{ id: U, display_name: "Мира" }]);
    refuses(() => readFriends({ friends: [{ user: { id: "nope", display_name: "x" } }] }));
  });

  it("sums pictures and animations", () => {
    expect(packBytes([readPackSticker(sticker({ animation: animation() })), readPackSticker(sticker({ id: S2 }))])).toBe(7000);
  });
});

describe("sticker sources", () => {
  it.each<[StickerSource, string, string]>([
    [{ kind: "owner", stickerId: S1 }, `/stickers/${S1}/file`, `/stickers/${S1}/animation`],
    [{ kind: "share", shareId: S2, stickerId: S1 }, `/sticker-pack-shares/${S2}/items/${S1}/file`, `/sticker-pack-shares/${S2}/items/${S1}/animation`],
    [{ kind: "retained", bindingId: S1 }, `/retained-media/${S1}`, `/retained-media/${S1}/sticker-animation`],
    [{ kind: "scheduled", scheduledId: S1, bindingId: S2 }, `/scheduled-messages/${S1}/media/${S2}`, `/scheduled-messages/${S1}/media/${S2}/sticker-animation`],
    [{ kind: "channel", channelId: "a b", messageId: "m/1" }, "/channels/a%20b/messages/m%2F1/sticker", "/channels/a%20b/messages/m%2F1/sticker/animation"],
  ])("%o", (source, picture, moving) => {
    expect(stickerSourcePath(source)).toBe(picture);
    expect(stickerAnimationPath(source)).toBe(moving);
  });

  it.each<[string, unknown]>([
    ["unknown kind", { kind: "web", url: "x" }],
    ["owner id not a UUID", { kind: "owner", stickerId: "../x" }],
    ["channel id '..'", { kind: "channel", channelId: "..", messageId: "1" }],
    ["conversation id with a control", { kind: "conversation", conversationId: "a\n", messageId: "1" }],
    ["message id of 201 characters", { kind: "channel", channelId: "c", messageId: "m".repeat(201) }],
  ])("refuses %s", (_name, source) => refuses(() => stickerSourcePath(source as StickerSource)));
});
