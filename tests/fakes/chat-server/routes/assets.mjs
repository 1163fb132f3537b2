// Community emoji and soundboard sounds.
//   GET    /api/channels/:id/asset-scope               {space_id}
//   GET    /api/spaces/:id/assets?kind=emoji|sound     {items: [{id, space_id, name, kind, created_at}]}
//   POST   /api/spaces/:id/assets?kind=&name=          the file as body (emoji: PNG, JPEG or WebP up
//                                                      to 2 MB; sound: RIFF/WAVE up to 2 MB); moderators
//   PATCH  /api/spaces/:id/assets/:assetId {name}      moderators
//   DELETE /api/spaces/:id/assets/:assetId             moderators; kept for the media of old messages
//   GET    /api/spaces/:id/assets/:assetId/media       the bytes with their type
// The seeded community has one emoji, "party" (SEED_ASSETS.party), a PNG.
// Test control (never logged or faulted):
//   GET  /__fake/assets                   every asset with its kind, type and size
//   POST /__fake/assets {space_id?, kind?, name, color?, content_type?, base64?}
//        an asset put in unchecked: a painted PNG by default, or the given bytes and type
import { randomUUID } from "node:crypto";
import { httpError, jsonBody } from "../lib/http.mjs";
import { paintPng } from "../lib/png.mjs";
import { handle, requireUser } from "./auth.mjs";
import { isModerator, requireChannel, requireSpace, SEED } from "./community.mjs";

const ID = "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}";
const NAME = /^[a-z0-9_]{2,32}$/;
const MEDIA_CAP = 2 * 1024 * 1024;
const PER_KIND = 100;

export const SEED_ASSETS = Object.freeze({ party: "a55e7000-0000-4000-8000-000000000001" });

function assets(state) {
  return state.features.assets;
}

function seed(state) {
  state.features.assets = new Map();
  put(state, { id: SEED_ASSETS.party, space_id: SEED.space, kind: "emoji", name: "party", type: "image/png", bytes: paintPng("#ff9f1c", 64) });
}

function put(state, { id = randomUUID(), space_id, kind, name, type, bytes }) {
  const asset = { id, space_id, kind, name, type, bytes, deleted: false, created_at: new Date().toISOString() };
  assets(state).set(id, asset);
  return asset;
}

const view = (a) => ({ id: a.id, space_id: a.space_id, name: a.name, kind: a.kind, created_at: a.created_at });

/** The picture or sound type by signature, or null. */
function sniff(kind, bytes) {
  const ascii = (from, to) => bytes.subarray(from, to).toString("latin1");
  if (kind === "sound") return bytes.length > 12 && ascii(0, 4) === "RIFF" && ascii(8, 12) === "WAVE" ? "audio/wav" : null;
  if (bytes.length > 8 && bytes.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]))) return "image/png";
  if (bytes.length > 3 && bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff) return "image/jpeg";
  if (bytes.length > 12 && ascii(0, 4) === "RIFF" && ascii(8, 12) === "WEBP") return "image/webp";
  return null;
}

const kindOf = (ctx) => {
  const kind = ctx.url.searchParams.get("kind");
  if (kind !== "emoji" && kind !== "sound") throw httpError(422, "Неизвестный тип набора");
  return kind;
};

function requireManager(ctx, spaceId, user) {
  const space = requireSpace(ctx, spaceId, user);
  if (!isModerator(ctx.state, space.id, user.id)) throw httpError(403, "Недостаточно прав");
  return space;
}

function requireAsset(ctx, space) {
  const asset = assets(ctx.state).get(ctx.params.asset.toLowerCase());
  if (!asset || asset.space_id !== space.id) throw httpError(404, "Эмодзи не найден");
  return asset;
}

const nameTaken = (state, space, kind, name, except = null) =>
  [...assets(state).values()].some((a) => a.space_id === space.id && a.kind === kind && !a.deleted && a.name === name && a.id !== except);

export function register(router, state) {
  seed(state);
  state.onReset(() => seed(state));

  router.add(
    "GET",
    new RegExp(`^/api/channels/(?<id>${ID})/asset-scope$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const channel = requireChannel(ctx, ctx.params.id, user);
      ctx.json(200, { space_id: channel.space_id });
    }),
  );

  router.add(
    "GET",
    new RegExp(`^/api/spaces/(?<id>${ID})/assets$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const space = requireSpace(ctx, ctx.params.id, user);
      const kind = kindOf(ctx);
      const items = [...assets(state).values()].filter((a) => a.space_id === space.id && a.kind === kind && !a.deleted).map(view);
      ctx.json(200, { items });
    }),
  );

  router.add(
    "POST",
    new RegExp(`^/api/spaces/(?<id>${ID})/assets$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const space = requireManager(ctx, ctx.params.id, user);
      const kind = kindOf(ctx);
      const name = ctx.url.searchParams.get("name") ?? "";
      if (!NAME.test(name)) throw httpError(422, "Имя: 2–32 строчные латинские буквы, цифры или _");
      if (ctx.body.length === 0 || ctx.body.length > MEDIA_CAP) throw httpError(413, "Файл больше 2 МБ");
      const type = sniff(kind, ctx.body);
      if (!type) throw httpError(415, kind === "emoji" ? "Нужен PNG, JPEG или WebP" : "Нужен PCM WAV");
      const count = [...assets(state).values()].filter((a) => a.space_id === space.id && a.kind === kind && !a.deleted).length;
      if (count >= PER_KIND) throw httpError(409, "Набор заполнен");
      if (nameTaken(state, space, kind, name)) throw httpError(409, "Имя уже занято");
      // The real service converts pictures to PNG; the fake keeps them as sent.
      ctx.json(200, view(put(state, { space_id: space.id, kind, name, type, bytes: Buffer.from(ctx.body) })));
    }),
  );

  router.add(
    "PATCH",
    new RegExp(`^/api/spaces/(?<id>${ID})/assets/(?<asset>${ID})$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const space = requireManager(ctx, ctx.params.id, user);
      const asset = requireAsset(ctx, space);
      const { name } = jsonBody(ctx);
      if (typeof name !== "string" || !NAME.test(name)) throw httpError(422, "Имя: 2–32 строчные латинские буквы, цифры или _");
      if (nameTaken(state, space, asset.kind, name, asset.id)) throw httpError(409, "Имя уже занято");
      asset.name = name;
      ctx.json(200, view(asset));
    }),
  );

  router.add(
    "DELETE",
    new RegExp(`^/api/spaces/(?<id>${ID})/assets/(?<asset>${ID})$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const space = requireManager(ctx, ctx.params.id, user);
      requireAsset(ctx, space).deleted = true;
      ctx.empty(204);
    }),
  );

  router.add(
    "GET",
    new RegExp(`^/api/spaces/(?<id>${ID})/assets/(?<asset>${ID})/media$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const space = requireSpace(ctx, ctx.params.id, user);
      const asset = requireAsset(ctx, space);
      ctx.res.writeHead(200, { ...ctx.cors, "Content-Type": asset.type, "Content-Length": asset.bytes.length, "Cache-Control": "no-store" });
      ctx.res.end(asset.bytes);
    }),
  );

  router.add("GET", "/__fake/assets", (ctx) => {
    ctx.json(200, { assets: [...assets(state).values()].map((a) => ({ ...view(a), type: a.type, size: a.bytes.length, deleted: a.deleted })) });
  });

  router.add("POST", "/__fake/assets", (ctx) => {
    const body = jsonBody(ctx);
    if (typeof body.name !== "string") throw httpError(422, "name required");
    const bytes = typeof body.base64 === "string" ? Buffer.from(body.base64, "base64") : paintPng(body.color ?? "#3ecf8e", 64);
    const asset = put(state, {
      space_id: body.space_id ?? SEED.space,
      kind: body.kind ?? "emoji",
      name: body.name,
      type: body.content_type ?? "image/png",
      bytes,
    });
    ctx.json(200, view(asset));
  });
}
