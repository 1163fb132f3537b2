// Personal stickers of the fake service and the stickers of messages.
//   GET    /api/stickers                       the user's stickers, newest first
//   GET    /api/stickers/usage                 {active_count, retained_bytes}
//   POST   /api/stickers?name=                 body: an 8-bit RGBA PNG of at most 512 px, 2 MiB
//   POST   /api/sticker-animations?name=       body: an animated WebP (kept as given) -> a
//                                              sticker with a painted PNG poster and `animation`
//   DELETE /api/stickers/:id                   204; its bytes stay counted as retained
//   GET    /api/stickers/:id/file | /animation the picture or the animation
//   GET    /api/channels/:cid/messages/:mid/sticker[/animation]
//   GET    /api/social/conversations/:cid/messages/:mid/sticker[/animation]
//          a sent sticker, a copy taken when it was sent
// A message body with `custom_sticker_id` (channels and conversations) goes through
// `stickerForMessage`. Test control: POST /__fake/stickers/garbage {id, picture?, animation?}
// replaces a stored sticker's bytes (base64), to show that the client refuses them.
import { randomUUID } from "node:crypto";
import { crc32, deflateSync } from "node:zlib";
import { httpError, jsonBody } from "../lib/http.mjs";
import { handle, requireUser } from "./auth.mjs";

const ID = "(?<id>[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})";
const MID = "(?<mid>[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})";
const MAX_BYTES = 2_097_152;
const MAX_STICKERS = 200;

function chunk(type, body) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(body.length, 0);
  head.write(type, 4, "latin1");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), body])) >>> 0, 0);
  return Buffer.concat([head, body, crc]);
}

/** An 8-bit RGBA PNG: a violet disc on transparency, the poster of an imported animation. */
function posterPng(width, height) {
  const rows = Buffer.alloc((width * 4 + 1) * height);
  const r = Math.min(width, height) / 2;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const at = y * (width * 4 + 1) + 1 + x * 4;
      const inside = (x - width / 2) ** 2 + (y - height / 2) ** 2 <= r * r;
      rows.set(inside ? [124, 92, 255, 255] : [0, 0, 0, 0], at);
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 6;
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk("IHDR", header), chunk("IDAT", deflateSync(rows)), chunk("IEND", Buffer.alloc(0))]);
}

function stickerName(ctx) {
  const name = (ctx.url.searchParams.get("name") ?? "").trim();
  if ([...name].length < 1 || [...name].length > 64 || /[\x00-\x1f\x7f]/.test(name)) throw httpError(422, "Некорректное название стикера");
  return name;
}

/** Width and height of an 8-bit RGBA PNG, or an error. */
function pngSize(bytes) {
  const signature = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
  if (bytes.length < 33 || signature.some((b, i) => bytes[i] !== b) || bytes.toString("latin1", 12, 16) !== "IHDR") {
    throw httpError(415, "Нужен PNG стикер");
  }
  if (bytes[24] !== 8 || bytes[25] !== 6) throw httpError(415, "Нужен восьмибитный RGBA PNG");
  const width = bytes.readUInt32BE(16);
  const height = bytes.readUInt32BE(20);
  if (width < 1 || height < 1 || width > 512 || height > 512) throw httpError(422, "Стикер больше 512 px");
  return { width, height };
}

/** The metadata of an animated WebP: canvas, frames and total duration. */
function webpAnimation(bytes) {
  const bad = () => httpError(415, "Нужна WebP анимация");
  if (bytes.length < 30 || bytes.toString("latin1", 0, 4) !== "RIFF" || bytes.toString("latin1", 8, 12) !== "WEBP") throw bad();
  if (bytes.toString("latin1", 12, 16) !== "VP8X" || (bytes[20] & 2) === 0) throw bad();
  const width = bytes.readUIntLE(24, 3) + 1;
  const height = bytes.readUIntLE(27, 3) + 1;
  let frames = 0;
  let duration = 0;
  for (let at = 12; at + 8 <= bytes.length; ) {
    const size = bytes.readUInt32LE(at + 4);
    if (bytes.toString("latin1", at, at + 4) === "ANMF") {
      frames += 1;
      duration += bytes.readUIntLE(at + 8 + 12, 3);
    }
    at += 8 + size + (size & 1);
  }
  if (frames < 2 || width > 512 || height > 512) throw bad();
  return { media_type: "image/webp", size: bytes.length, width, height, frame_count: frames, duration_ms: duration };
}

export function stickers(state) {
  return state.features.stickers;
}

/** The sticker `id` of `user` as a message carries it, with a copy of its bytes; 422 when unknown. */
export function stickerForMessage(state, user, id) {
  const s = stickers(state).items.get(String(id ?? "").toLowerCase());
  if (!s || s.owner !== user.id || s.deleted) throw httpError(422, "Стикер не найден");
  return s;
}

/** Keeps the sticker's bytes for a message, so the message shows it after the sticker is deleted. */
export function attachSticker(state, message, sticker) {
  message.custom_sticker = sticker.record;
  message.content = "";
  stickers(state).byMessage.set(message.id, { picture: sticker.picture, animation: sticker.animation });
}

function sendBytes(ctx, bytes, type) {
  ctx.res.writeHead(200, { ...ctx.cors, "Content-Type": type, "Content-Length": bytes.length, "Cache-Control": "no-store" });
  ctx.res.end(bytes);
}

export function register(router, state) {
  const data = { items: new Map(), byMessage: new Map(), retained: new Map() };
  state.features.stickers = data;
  state.onReset(() => {
    data.items.clear();
    data.byMessage.clear();
    data.retained.clear();
  });

  const mine = (user) => [...data.items.values()].filter((s) => s.owner === user.id && !s.deleted);
  const add = (user, name, picture, animation, width, height) => {
    if (mine(user).length >= MAX_STICKERS) throw httpError(409, "В Моих уже 200 стикеров");
    const id = randomUUID();
    const record = { id, name, width, height, size: picture.length, created_at: new Date().toISOString(), animation: animation ? webpAnimation(animation) : null };
    const sticker = { id, owner: user.id, record, picture, animation, deleted: false };
    data.items.set(id, sticker);
    data.retained.set(user.id, (data.retained.get(user.id) ?? 0) + picture.length + (animation?.length ?? 0));
    return record;
  };

  router.add("GET", "/api/stickers", handle((ctx) => {
    const user = requireUser(ctx);
    ctx.json(200, mine(user).map((s) => s.record).reverse());
  }));

  router.add("GET", "/api/stickers/usage", handle((ctx) => {
    const user = requireUser(ctx);
    ctx.json(200, { active_count: mine(user).length, retained_bytes: data.retained.get(user.id) ?? 0 });
  }));

  router.add("POST", "/api/stickers", handle((ctx) => {
    const user = requireUser(ctx);
    const name = stickerName(ctx);
    const bytes = Buffer.from(ctx.body);
    if (bytes.length < 1 || bytes.length > MAX_BYTES) throw httpError(413, "Стикер больше 2 МБ");
    const { width, height } = pngSize(bytes);
    ctx.json(200, add(user, name, bytes, null, width, height));
  }));

  router.add("POST", "/api/sticker-animations", handle((ctx) => {
    const user = requireUser(ctx);
    const name = stickerName(ctx);
    const bytes = Buffer.from(ctx.body);
    if (bytes.length < 1 || bytes.length > MAX_BYTES) throw httpError(413, "Анимация больше 2 МБ");
    const meta = webpAnimation(bytes);
    ctx.json(200, add(user, name, posterPng(meta.width, meta.height), bytes, meta.width, meta.height));
  }));

  router.add("DELETE", new RegExp(`^/api/stickers/${ID}$`), handle((ctx) => {
    const user = requireUser(ctx);
    const s = data.items.get(ctx.params.id.toLowerCase());
    if (!s || s.owner !== user.id || s.deleted) throw httpError(404, "Стикер не найден");
    s.deleted = true;
    ctx.empty(204);
  }));

  router.add("GET", new RegExp(`^/api/stickers/${ID}/(?<part>file|animation)$`), handle((ctx) => {
    const user = requireUser(ctx);
    const s = data.items.get(ctx.params.id.toLowerCase());
    if (!s || s.owner !== user.id || s.deleted) throw httpError(404, "Стикер не найден");
    if (ctx.params.part === "file") return sendBytes(ctx, s.picture, "image/png");
    if (!s.animation) throw httpError(404, "Анимации нет");
    sendBytes(ctx, s.animation, "image/webp");
  }));

  const messageSticker = handle((ctx) => {
    requireUser(ctx);
    const kept = data.byMessage.get(ctx.params.mid.toLowerCase());
    if (!kept) throw httpError(404, "Стикер не найден");
    if (!ctx.params.part) return sendBytes(ctx, kept.picture, "image/png");
    if (!kept.animation) throw httpError(404, "Анимации нет");
    sendBytes(ctx, kept.animation, "image/webp");
  });
  router.add("GET", new RegExp(`^/api/channels/${ID}/messages/${MID}/sticker(?:/(?<part>animation))?$`), messageSticker);
  router.add("GET", new RegExp(`^/api/social/conversations/${ID}/messages/${MID}/sticker(?:/(?<part>animation))?$`), messageSticker);

  router.add("POST", "/__fake/stickers/garbage", (ctx) => {
    const body = jsonBody(ctx);
    const s = data.items.get(String(body.id ?? "").toLowerCase());
    if (!s) return ctx.json(404, { detail: "no such sticker" });
    if (typeof body.picture === "string") s.picture = Buffer.from(body.picture, "base64");
    if (typeof body.animation === "string") s.animation = Buffer.from(body.animation, "base64");
    ctx.json(200, { ok: true });
  });
}

/** A built-in sticker's catalogue id as a message carries it, or 422. */
export function builtInSticker(id) {
  if (typeof id !== "string" || !/^openmoji-[0-9a-f]{4,6}(?:-[0-9a-f]{4,6})*$/i.test(id)) throw httpError(422, "Неизвестный стикер");
  return id;
}
