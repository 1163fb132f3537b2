// Personal sticker packs, pack offers ("shares") and their installs.
// Creating a pack and installing an offer are applied at most once per
// operation_id: a repeat with the same body answers the first receipt and
// writes nothing; another body under a known identifier is a 409.
// `writes` lists each committed create or install once.
// Stickers are the ones of stickers.mjs ("Мои"); an install copies the offered
// stickers into the recipient's own library.
//   GET    /api/sticker-packs                     pack summaries (at most 20)
//   POST   /api/sticker-packs {operation_id, title, sticker_ids}         receipt
//   GET    /api/sticker-pack-operations/:operation_id                     receipt, or 404
//   GET    /api/sticker-packs/:id                 pack with items
//   PUT    /api/sticker-packs/:id {revision, title, sticker_ids}         pack; 409 on another revision
//   DELETE /api/sticker-packs/:id?revision=       204; its open offers are withdrawn
//   GET    /api/sticker-packs/:id/shares          its open offers
//   POST   /api/sticker-packs/:id/shares {revision, recipient_id}        offer summary (accepted friends only)
//   GET    /api/sticker-pack-shares               the user's incoming offers
//   GET    /api/sticker-pack-shares/:id           offer with items (sender or recipient)
//   DELETE /api/sticker-pack-shares/:id           withdraw (sender) or decline (recipient)
//   POST   /api/sticker-pack-shares/:id/install {operation_id}           receipt; an independent copy
//   GET    /api/sticker-pack-shares/:id/items/:sticker/file              the offered sticker's PNG
// Test control (never logged or faulted):
//   GET  /__fake/packs                  {writes, packs, shares}
//   POST /__fake/packs/sticker {user_id?, name, color?, size?, bytes?}   a sticker for a user -> its record
//   POST /__fake/packs/fault {mode: "drop"|"delay", delayMs?, times?}    the next writes are committed,
//        then their answer is dropped or delayed
//   POST /__fake/packs/raw {path, value}  the next GET of that path answers `value` unchecked
import { randomUUID } from "node:crypto";
import { crc32, deflateSync } from "node:zlib";
import { httpError, jsonBody } from "../lib/http.mjs";
import { handle, requireUser, TEST_ACCOUNT } from "./auth.mjs";
import { stickers as stickerStore } from "./stickers.mjs";

const ID = "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}";
const UUID = new RegExp(`^${ID}$`);
const PACK_LIMIT = 20;
const STICKERS_PER_PACK = 50;
const PACK_BYTES = 26_214_400;
const OFFER_DAYS = 7;

const unprocessable = (detail) => httpError(422, detail);
const packs = (state) => state.features.packs;

function seed(state) {
  state.features.packs = {
    /** pack id -> {id, owner, title, revision, sticker_ids, created_at, updated_at} */
    packs: new Map(),
    /** share id -> {id, pack_id, pack_revision, title, sender, recipient_id, expires_at, items, installed, open} */
    shares: new Map(),
    /** operation_id -> {user, path, body, receipt} */
    operations: new Map(),
    writes: [],
    faults: [],
    raw: new Map(),
  };
}

function pngChunk(type, body) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(body.length, 0);
  head.write(type, 4, "latin1");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), body])) >>> 0, 0);
  return Buffer.concat([head, body, crc]);
}

/** An 8-bit RGBA PNG: a disc of `color` on transparency, told apart on screenshots. */
export function paintSticker(color = "#ff9b3d", size = 128) {
  const rgb = [1, 3, 5].map((i) => parseInt(color.slice(i, i + 2), 16));
  const stride = size * 4 + 1;
  const rows = Buffer.alloc(stride * size);
  const r = size / 2;
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      const inside = (x - r + 0.5) ** 2 + (y - r + 0.5) ** 2 <= (r - 2) ** 2;
      const at = y * stride + 1 + x * 4;
      const t = (x + y) / (2 * size);
      for (let c = 0; c < 3; c++) rows[at + c] = Math.round(rgb[c] + (255 - rgb[c]) * t * 0.6);
      rows[at + 3] = inside ? 255 : 0;
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8;
  header[9] = 6;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk("IHDR", header),
    pngChunk("IDAT", deflateSync(rows)),
    pngChunk("IEND", Buffer.alloc(0)),
  ]);
}

/** The live stickers of `userId` in the sticker store, oldest first. */
export const stickersOf = (state, userId) => [...stickerStore(state).items.values()].filter((s) => s.owner === userId && !s.deleted);

/** A sticker in the user's library, as stickers.mjs keeps them. */
export function addSticker(state, userId, { name, color, size = 128, width = size, height = size, bytes, animation = null, animationMeta = null }) {
  const picture = bytes ? Buffer.from(bytes) : paintSticker(color, size);
  const id = randomUUID();
  const record = { id, name, width, height, size: picture.length, created_at: new Date().toISOString(), animation: animationMeta };
  stickerStore(state).items.set(id, { id, owner: userId, record, picture, animation, deleted: false });
  return record;
}

const stickerView = (s) => ({ ...s.record, media_type: "image/png" });
const stickerBytes = (s) => s.record.size + (s.record.animation?.size ?? 0);

function packStickers(state, pack) {
  const own = stickersOf(state, pack.owner);
  return pack.sticker_ids.map((id) => own.find((s) => s.id === id)).filter(Boolean);
}

function summary(state, pack) {
  const stickers = packStickers(state, pack);
  const { id, title, revision, created_at, updated_at } = pack;
  return { id, title, revision, count: stickers.length, total_bytes: stickers.reduce((n, s) => n + stickerBytes(s), 0), created_at, updated_at };
}

const items = (stickers) => stickers.map((s, position) => ({ position, sticker: stickerView(s) }));

function fullPack(state, pack) {
  return { ...summary(state, pack), items: items(packStickers(state, pack)) };
}

function shareSummary(share) {
  const { id, pack_id, pack_revision, title, sender, recipient_id, expires_at, installed } = share;
  return { id, pack_id, pack_revision, title, count: share.items.length, total_bytes: share.items.reduce((n, s) => n + stickerBytes(s), 0), sender, recipient_id, expires_at, installed };
}

const isTitle = (v) => typeof v === "string" && v.trim().length > 0 && [...v.trim()].length <= 64 && !/[\u0000-\u001f\u007f]/.test(v);

function ownPack(state, user, id) {
  const pack = packs(state).packs.get(id.toLowerCase());
  if (!pack || pack.owner !== user.id) throw httpError(404, "not_found");
  return pack;
}

function checkStickerIds(state, user, ids) {
  if (!Array.isArray(ids) || ids.length > STICKERS_PER_PACK || !ids.every((i) => typeof i === "string" && UUID.test(i))) throw unprocessable("invalid_stickers");
  const lower = ids.map((i) => i.toLowerCase());
  if (new Set(lower).size !== lower.length) throw unprocessable("duplicate_sticker");
  const own = stickersOf(state, user.id);
  const chosen = lower.map((i) => own.find((s) => s.id === i));
  if (chosen.some((s) => !s)) throw unprocessable("unknown_sticker");
  if (chosen.reduce((n, s) => n + stickerBytes(s), 0) > PACK_BYTES) throw unprocessable("pack_too_large");
  return lower;
}

const strictKeys = (value, keys) => Object.keys(value).length === keys.length && keys.every((k) => k in value);

const friends = (state, a, b) => (state.features.social?.friendships ?? []).some((f) => f.users.includes(a) && f.users.includes(b));

function liveShare(state, id) {
  const share = packs(state).shares.get(id.toLowerCase());
  if (!share || !share.open || Date.parse(share.expires_at) <= Date.now()) return null;
  return share;
}

/** The write `operation_id` names, at most once; `plan` checks first and gives the writer. */
function once(ctx, state, user, plan) {
  const body = jsonBody(ctx);
  const text = JSON.stringify(body);
  if (typeof body.operation_id !== "string" || !UUID.test(body.operation_id)) throw unprocessable("invalid_operation");
  const operationId = body.operation_id.toLowerCase();
  const p = packs(state);
  const known = p.operations.get(operationId);
  if (known) {
    if (known.user !== user.id || known.path !== ctx.url.pathname || known.body !== text) throw httpError(409, { code: "idempotency_conflict" });
    return reply(ctx, state, 200, known.receipt);
  }
  const { kind, apply } = plan(body);
  const packId = apply();
  const receipt = { operation_id: body.operation_id, kind, status: "committed", pack_id: packId };
  p.operations.set(operationId, { user: user.id, path: ctx.url.pathname, body: text, receipt });
  p.writes.push({ kind, path: ctx.url.pathname, operation_id: operationId, user: user.id, pack_id: packId });
  return reply(ctx, state, 201, receipt);
}

function reply(ctx, state, status, receipt) {
  const p = packs(state);
  const fault = p.faults[0];
  if (fault) {
    if (--fault.left <= 0) p.faults.shift();
    if (fault.mode === "drop") {
      // The head and a piece of the body go out first, so no client resends the request on its own.
      ctx.res.writeHead(status, { ...ctx.cors, "Content-Type": "application/json", "Content-Length": 4096 });
      ctx.res.write('{"operation_id":');
      ctx.res.flushHeaders?.();
      setImmediate(() => ctx.req.socket.destroy());
      return;
    }
    const timer = setTimeout(() => !ctx.res.destroyed && ctx.json(status, receipt), fault.delayMs);
    ctx.res.on("close", () => clearTimeout(timer));
    return;
  }
  ctx.json(status, receipt);
}

function sendPng(ctx, bytes) {
  ctx.res.writeHead(200, { ...ctx.cors, "Content-Type": "image/png", "Content-Length": bytes.length });
  ctx.res.end(bytes);
}

/** A GET answered with a raw value a test put there, unchecked. */
function rawOr(ctx, state, produce) {
  const raw = packs(state).raw;
  if (raw.has(ctx.url.pathname)) {
    const value = raw.get(ctx.url.pathname);
    raw.delete(ctx.url.pathname);
    return ctx.json(200, value);
  }
  return ctx.json(200, produce());
}

export function register(router, state) {
  seed(state);
  state.onReset(() => seed(state));
  const get = (path, fn) => router.add("GET", new RegExp(`^${path}$`), handle(fn));

  get("/api/sticker-packs", (ctx) => {
    const user = requireUser(ctx);
    rawOr(ctx, state, () => [...packs(state).packs.values()].filter((p) => p.owner === user.id).map((p) => summary(state, p)));
  });

  router.add(
    "POST",
    "/api/sticker-packs",
    handle((ctx) => {
      const user = requireUser(ctx);
      once(ctx, state, user, (body) => {
        if (!strictKeys(body, ["operation_id", "title", "sticker_ids"]) || !isTitle(body.title)) throw unprocessable("invalid_pack");
        const ids = checkStickerIds(state, user, body.sticker_ids);
        if ([...packs(state).packs.values()].filter((p) => p.owner === user.id).length >= PACK_LIMIT) throw unprocessable("pack_limit");
        return {
          kind: "create",
          apply: () => {
            const now = new Date().toISOString();
            const pack = { id: randomUUID(), owner: user.id, title: body.title.trim(), revision: 1, sticker_ids: ids, created_at: now, updated_at: now };
            packs(state).packs.set(pack.id, pack);
            return pack.id;
          },
        };
      });
    }),
  );

  get(`/api/sticker-pack-operations/(?<id>${ID})`, (ctx) => {
    const user = requireUser(ctx);
    const known = packs(state).operations.get(ctx.params.id.toLowerCase());
    if (!known || known.user !== user.id) throw httpError(404, "not_found");
    ctx.json(200, known.receipt);
  });

  router.add(
    "*",
    new RegExp(`^/api/sticker-packs/(?<id>${ID})$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const pack = ownPack(state, user, ctx.params.id);
      if (ctx.req.method === "GET") return rawOr(ctx, state, () => fullPack(state, pack));
      if (ctx.req.method === "PUT") {
        const body = jsonBody(ctx);
        if (!strictKeys(body, ["revision", "title", "sticker_ids"]) || !isTitle(body.title)) throw unprocessable("invalid_pack");
        if (body.revision !== pack.revision) throw httpError(409, { code: "stale_revision" });
        pack.sticker_ids = checkStickerIds(state, user, body.sticker_ids);
        pack.title = body.title.trim();
        pack.revision += 1;
        pack.updated_at = new Date().toISOString();
        return ctx.json(200, fullPack(state, pack));
      }
      if (ctx.req.method === "DELETE") {
        if (Number(ctx.url.searchParams.get("revision")) !== pack.revision) throw httpError(409, { code: "stale_revision" });
        packs(state).packs.delete(pack.id);
        for (const share of packs(state).shares.values()) if (share.pack_id === pack.id) share.open = false;
        return ctx.empty(204);
      }
      throw httpError(405, "method_not_allowed");
    }),
  );

  router.add(
    "*",
    new RegExp(`^/api/sticker-packs/(?<id>${ID})/shares$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const pack = ownPack(state, user, ctx.params.id);
      const open = () => [...packs(state).shares.values()].filter((s) => s.pack_id === pack.id && liveShare(state, s.id)).map(shareSummary);
      if (ctx.req.method === "GET") return ctx.json(200, open());
      if (ctx.req.method !== "POST") throw httpError(405, "method_not_allowed");
      const body = jsonBody(ctx);
      if (!strictKeys(body, ["revision", "recipient_id"]) || typeof body.recipient_id !== "string" || !UUID.test(body.recipient_id)) throw unprocessable("invalid_share");
      if (body.revision !== pack.revision) throw httpError(409, { code: "stale_revision" });
      const recipient = body.recipient_id.toLowerCase();
      if (recipient === user.id || !friends(state, user.id, recipient)) throw httpError(403, "not_a_friend");
      const stickers = packStickers(state, pack);
      if (stickers.length === 0) throw unprocessable("empty_pack");
      if (open().length >= 20) throw unprocessable("share_limit");
      const share = {
        id: randomUUID(),
        pack_id: pack.id,
        pack_revision: pack.revision,
        title: pack.title,
        sender: { id: user.id, display_name: user.display_name },
        recipient_id: recipient,
        expires_at: new Date(Date.now() + OFFER_DAYS * 86_400_000).toISOString(),
        items: stickers.map((s) => ({ ...s, record: { ...s.record } })),
        installed: false,
        open: true,
      };
      packs(state).shares.set(share.id, share);
      ctx.json(201, shareSummary(share));
    }),
  );

  get("/api/sticker-pack-shares", (ctx) => {
    const user = requireUser(ctx);
    rawOr(ctx, state, () => [...packs(state).shares.values()].filter((s) => s.recipient_id === user.id && liveShare(state, s.id)).map(shareSummary));
  });

  router.add(
    "*",
    new RegExp(`^/api/sticker-pack-shares/(?<id>${ID})$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const share = liveShare(state, ctx.params.id);
      if (!share || (share.recipient_id !== user.id && share.sender.id !== user.id)) throw httpError(404, "not_found");
      if (ctx.req.method === "GET") return rawOr(ctx, state, () => ({ ...shareSummary(share), items: items(share.items) }));
      if (ctx.req.method === "DELETE") {
        share.open = false;
        return ctx.empty(204);
      }
      throw httpError(405, "method_not_allowed");
    }),
  );

  router.add(
    "POST",
    new RegExp(`^/api/sticker-pack-shares/(?<id>${ID})/install$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      once(ctx, state, user, (body) => {
        if (!strictKeys(body, ["operation_id"])) throw unprocessable("invalid_install");
        const share = liveShare(state, ctx.params.id);
        if (!share || share.recipient_id !== user.id) throw httpError(404, "not_found");
        if ([...packs(state).packs.values()].filter((p) => p.owner === user.id).length >= PACK_LIMIT) throw unprocessable("pack_limit");
        return {
          kind: "install",
          apply: () => {
            // An independent copy: the stickers are copied into the recipient's own library.
            const copies = share.items.map((s) => addSticker(state, user.id, { name: s.record.name, width: s.record.width, height: s.record.height, bytes: s.picture, animation: s.animation, animationMeta: s.record.animation }));
            const now = new Date().toISOString();
            const pack = { id: randomUUID(), owner: user.id, title: share.title, revision: 1, sticker_ids: copies.map((c) => c.id), created_at: now, updated_at: now };
            packs(state).packs.set(pack.id, pack);
            share.installed = true;
            return pack.id;
          },
        };
      });
    }),
  );

  get(`/api/sticker-pack-shares/(?<id>${ID})/items/(?<sticker>${ID})/file`, (ctx) => {
    const user = requireUser(ctx);
    const share = liveShare(state, ctx.params.id);
    if (!share || (share.recipient_id !== user.id && share.sender.id !== user.id)) throw httpError(404, "not_found");
    const sticker = share.items.find((s) => s.id === ctx.params.sticker.toLowerCase());
    if (!sticker) throw httpError(404, "not_found");
    sendPng(ctx, sticker.picture);
  });

  router.add("GET", "/__fake/packs", (ctx) => {
    const p = packs(state);
    ctx.json(200, {
      writes: p.writes,
      packs: [...p.packs.values()],
      shares: [...p.shares.values()].map((s) => ({ ...shareSummary(s), open: s.open })),
    });
  });

  router.add(
    "POST",
    "/__fake/packs/sticker",
    handle((ctx) => {
      const { user_id: userId = TEST_ACCOUNT.user.id, name = "Стикер", color, size, bytes } = jsonBody(ctx);
      ctx.json(200, addSticker(state, userId, { name, color, size, bytes }));
    }),
  );

  router.add(
    "POST",
    "/__fake/packs/fault",
    handle((ctx) => {
      const body = jsonBody(ctx);
      if (body.mode !== "drop" && body.mode !== "delay") throw unprocessable("mode must be drop or delay");
      const times = body.times ?? 1;
      const delayMs = body.delayMs ?? 5000;
      if (!Number.isInteger(times) || times < 1 || !Number.isInteger(delayMs) || delayMs < 0 || delayMs > 600_000) throw unprocessable("bad times or delayMs");
      packs(state).faults.push({ mode: body.mode, left: times, delayMs });
      ctx.json(200, { faults: packs(state).faults.length });
    }),
  );

  router.add(
    "POST",
    "/__fake/packs/raw",
    handle((ctx) => {
      const { path, value } = jsonBody(ctx);
      if (typeof path !== "string" || !path.startsWith("/api/")) throw unprocessable("path must start with /api/");
      packs(state).raw.set(path, value);
      ctx.json(200, {});
    }),
  );
}
