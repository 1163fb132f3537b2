// Presence changes, blocks, member timeouts, reports and uploaded profile pictures.
//   PATCH  /api/social/presence {mode, custom_status}  -> the own presence; "presence_changed" to every social socket
//   GET    /api/social/blocks                          -> the blocked users' records
//   PUT|DELETE /api/social/blocks/{id}                 block or unblock
//   PUT    /api/spaces/{space}/members/{user}/timeout {minutes: 0|10|60|1440}  (owner or moderator)
//   POST   /api/reports {target_id, message_id|null, reason (5..1000)}
//   POST|DELETE /api/profiles/assets/{avatar|banner}   the picture's bytes as the body (PNG, JPEG, GIF, WebP, up to 5 MiB) -> {id}
// Test control:
//   GET  /__fake/people                 {blocks: {userId: [ids]}, reports: [...], timeouts: [...]}
//   POST /__fake/people/session {user_id} -> {access_token}: a session of any known user
import { randomBytes } from "node:crypto";
import { httpError, jsonBody } from "../lib/http.mjs";
import { accounts, handle, requireUser, validationError } from "./auth.mjs";
import { broadcast, community, isModerator, memberOf, publicPresence, requireSpace } from "./community.mjs";

const UUID = "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}";
const MODES = new Set(["online", "idle", "dnd", "invisible"]);
const MINUTES = new Set([0, 10, 60, 1440]);
const PICTURE_TYPES = new Set(["image/png", "image/jpeg", "image/gif", "image/webp"]);
const PICTURE_LIMIT = 5 * 1024 * 1024;

function userRecord(user) {
  const { id, username, display_name, avatar_color } = user;
  return { id, username, display_name, avatar_color: avatar_color ?? null, is_admin: false };
}

export function register(router, state) {
  const people = { blocks: new Map(), reports: [], timeouts: [] };
  state.features.people = people;
  state.onReset(() => {
    people.blocks.clear();
    people.reports.length = 0;
    people.timeouts.length = 0;
  });
  const blocksOf = (userId) => {
    if (!people.blocks.has(userId)) people.blocks.set(userId, new Set());
    return people.blocks.get(userId);
  };
  const knownUser = (id) => {
    const user = accounts(state).users.get(id.toLowerCase());
    if (!user) throw httpError(404, "Пользователь не найден");
    return user;
  };

  router.add(
    "PATCH",
    "/api/social/presence",
    handle((ctx) => {
      const user = requireUser(ctx);
      const body = jsonBody(ctx);
      if (!MODES.has(body.mode)) throw validationError([["mode", "Input should be 'online', 'idle', 'dnd' or 'invisible'", "enum"]]);
      const custom = body.custom_status ?? null;
      if (custom !== null && (typeof custom !== "string" || custom.length > 128)) {
        throw validationError([["custom_status", "String should have at most 128 characters", "string_too_long"]]);
      }
      const c = community(state);
      const game = c.presence.get(user.id)?.game;
      const own = { status: body.mode === "invisible" ? "invisible" : body.mode, mode: body.mode, custom_status: custom, ...(game ? { game } : {}) };
      c.presence.set(user.id, own);
      const others = publicPresence(own);
      broadcast(state, (s) => s.scope === "social" && s.user_id !== user.id, { type: "presence_changed", user_id: user.id, presence: others });
      broadcast(state, (s) => s.scope === "social" && s.user_id === user.id, { type: "presence_changed", user_id: user.id, presence: own });
      ctx.json(200, own);
    }),
  );

  router.add(
    "GET",
    "/api/social/blocks",
    handle((ctx) => {
      const user = requireUser(ctx);
      const list = [...blocksOf(user.id)].map((id) => accounts(state).users.get(id)).filter(Boolean);
      ctx.json(200, list.map(userRecord));
    }),
  );

  router.add(
    "*",
    new RegExp(`^/api/social/blocks/(?<id>${UUID})$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      if (ctx.req.method !== "PUT" && ctx.req.method !== "DELETE") throw httpError(405, "Method Not Allowed");
      const target = knownUser(ctx.params.id);
      if (target.id === user.id) throw httpError(400, "Нельзя заблокировать себя");
      if (ctx.req.method === "PUT") blocksOf(user.id).add(target.id);
      else blocksOf(user.id).delete(target.id);
      ctx.empty(204);
    }),
  );

  router.add(
    "PUT",
    new RegExp(`^/api/spaces/(?<space>${UUID})/members/(?<user>${UUID})/timeout$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const space = requireSpace(ctx, ctx.params.space, user);
      if (!isModerator(state, space.id, user.id)) throw httpError(403, "Недостаточно прав");
      const target = knownUser(ctx.params.user);
      if (!memberOf(state, space.id, target.id)) throw httpError(404, "Участник не найден");
      const { minutes } = jsonBody(ctx);
      if (!MINUTES.has(minutes)) throw validationError([["minutes", "Input should be 0, 10, 60 or 1440", "enum"]]);
      people.timeouts.push({ space_id: space.id, user_id: target.id, minutes, by: user.id });
      ctx.empty(204);
    }),
  );

  router.add(
    "POST",
    "/api/reports",
    handle((ctx) => {
      const user = requireUser(ctx);
      const body = jsonBody(ctx);
      if (typeof body.target_id !== "string" || !new RegExp(`^${UUID}$`).test(body.target_id)) throw validationError([["target_id", "Input should be a valid UUID", "uuid_parsing"]]);
      knownUser(body.target_id);
      if (body.message_id !== null && (typeof body.message_id !== "string" || !new RegExp(`^${UUID}$`).test(body.message_id))) {
        throw validationError([["message_id", "Input should be a valid UUID", "uuid_parsing"]]);
      }
      const reason = typeof body.reason === "string" ? body.reason.trim() : "";
      if (reason.length < 5 || reason.length > 1000) throw validationError([["reason", "String should have 5 to 1000 characters", "string_too_short"]]);
      people.reports.push({ by: user.id, target_id: body.target_id, message_id: body.message_id, reason });
      ctx.json(201, { id: randomBytes(8).toString("hex") });
    }),
  );

  router.add(
    "*",
    /^\/api\/profiles\/assets\/(?<kind>avatar|banner)$/,
    handle((ctx) => {
      const user = requireUser(ctx);
      const p = state.features.profiles;
      const kind = ctx.params.kind;
      if (ctx.req.method === "DELETE") {
        const assets = { ...p.assets.get(user.id) };
        if (assets[kind]) p.files.delete(assets[kind]);
        delete assets[kind];
        p.assets.set(user.id, assets);
        return ctx.empty(204);
      }
      if (ctx.req.method !== "POST") throw httpError(405, "Method Not Allowed");
      const type = (ctx.req.headers["content-type"] ?? "").split(";")[0].trim().toLowerCase();
      if (!PICTURE_TYPES.has(type)) throw httpError(415, "Выберите PNG, JPEG, GIF или WebP");
      if (ctx.body.length === 0 || ctx.body.length > PICTURE_LIMIT) throw httpError(413, "Максимальный размер — 5 МБ");
      const id = `${kind}_${randomBytes(6).toString("hex")}`;
      p.files.set(id, { bytes: Buffer.from(ctx.body), type });
      p.assets.set(user.id, { ...p.assets.get(user.id), [kind]: id });
      broadcast(state, (s) => s.scope === "social" && s.user_id === user.id, { type: "profile_assets_changed", user_id: user.id });
      ctx.json(200, { id });
    }),
  );

  router.add("GET", "/__fake/people", (ctx) =>
    ctx.json(200, {
      blocks: Object.fromEntries([...people.blocks].map(([k, v]) => [k, [...v]])),
      reports: people.reports,
      timeouts: people.timeouts,
    }),
  );

  router.add("POST", "/__fake/people/session", (ctx) => {
    const { user_id } = jsonBody(ctx);
    if (typeof user_id !== "string" || !accounts(state).users.has(user_id)) throw httpError(422, "user_id must name a user");
    const token = randomBytes(32).toString("base64url");
    accounts(state).sessions.set(token, user_id);
    ctx.json(200, { access_token: token });
  });
}
