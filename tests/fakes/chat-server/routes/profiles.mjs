// Profiles and profile pictures.
//   GET  /api/profiles/{id}                 {id, display_name, username, banner_color, assets {avatar, banner}, bio, favorite_games, game}
//   GET  /api/profiles/assets/file/{asset}  the picture's bytes with the type it was stored with
// Control routes:
//   POST /__fake/profiles/assets {user_id, kind?: "avatar"|"banner", color?, base64?, type?} -> {id}
//        puts a picture in place for a user: a painted PNG of `color`, or the given bytes and type
//   POST /__fake/profiles/users {count} -> {ids}: that many more members of the seed space, half online
import { randomBytes, randomUUID } from "node:crypto";
import { httpError, jsonBody } from "../lib/http.mjs";
import { paintPng } from "../lib/png.mjs";
import { accounts, handle, requireUser } from "./auth.mjs";
import { community, SEED } from "./community.mjs";

const KINDS = new Set(["avatar", "banner"]);
const COLORS = ["#e8735a", "#3ecf8e", "#5aa9e6", "#f0b232", "#b07cff", "#ff74c8", "#4fd1c5", "#f25f5c"];

export function register(router, state) {
  const p = { files: new Map(), assets: new Map() };
  state.features.profiles = p;
  state.onReset(() => {
    p.files.clear();
    p.assets.clear();
  });

  router.add(
    "GET",
    /^\/api\/profiles\/(?<id>[0-9a-fA-F-]{36})$/,
    handle((ctx) => {
      requireUser(ctx);
      const user = accounts(state).users.get(ctx.params.id.toLowerCase());
      if (!user) throw httpError(404, "Пользователь не найден");
      const assets = p.assets.get(user.id) ?? {};
      ctx.json(200, {
        id: user.id,
        display_name: user.display_name,
        username: user.username,
        banner_color: user.banner_color ?? null,
        assets: { avatar: assets.avatar ?? null, banner: assets.banner ?? null },
        bio: user.bio ?? null,
        favorite_games: user.favorite_games ?? null,
        game: community(state).presence.get(user.id)?.game ?? null,
      });
    }),
  );

  router.add(
    "GET",
    /^\/api\/profiles\/assets\/file\/(?<id>[A-Za-z0-9_-]{1,100})$/,
    handle((ctx) => {
      requireUser(ctx);
      const file = p.files.get(ctx.params.id);
      if (!file) throw httpError(404, "Файл не найден");
      ctx.res.writeHead(200, { ...ctx.cors, "Content-Type": file.type, "Content-Length": file.bytes.length, "Cache-Control": "no-store" });
      ctx.res.end(file.bytes);
    }),
  );

  router.add("POST", "/__fake/profiles/assets", (ctx) => {
    const body = jsonBody(ctx);
    const kind = body.kind ?? "avatar";
    if (!accounts(state).users.has(body.user_id)) throw httpError(422, "user_id must name a user");
    if (!KINDS.has(kind)) throw httpError(422, "kind is avatar or banner");
    let bytes;
    let type = "image/png";
    if (typeof body.base64 === "string") {
      bytes = Buffer.from(body.base64, "base64");
      if (typeof body.type !== "string") throw httpError(422, "give the type of the bytes");
      type = body.type;
    } else if (typeof body.color === "string" && /^#[0-9a-fA-F]{6}$/.test(body.color)) {
      bytes = paintPng(body.color);
    } else throw httpError(422, "give base64 and type, or a colour #rrggbb");
    const id = `${kind}_${randomBytes(6).toString("hex")}`;
    p.files.set(id, { bytes, type });
    p.assets.set(body.user_id, { ...p.assets.get(body.user_id), [kind]: id });
    ctx.json(200, { id });
  });

  router.add("POST", "/__fake/profiles/users", (ctx) => {
    const body = jsonBody(ctx);
    if (!Number.isInteger(body.count) || body.count < 1 || body.count > 200) throw httpError(422, "count is 1..200");
    const c = community(state);
    const members = c.members.get(SEED.space);
    const ids = [];
    for (let n = 0; n < body.count; n++) {
      const number = members.size + 1;
      const user = {
        id: randomUUID(),
        username: `member${number}`,
        display_name: `Участник ${number}`,
        avatar_color: COLORS[number % COLORS.length],
        is_admin: false,
        email: `member${number}@zanvo.test`,
        bio: null,
        favorite_games: null,
        banner_color: null,
      };
      accounts(state).users.set(user.id, user);
      members.set(user.id, { role: "member", can_moderate: false, role_ids: [] });
      c.presence.set(user.id, n % 2 === 0 ? { status: "online", custom_status: null } : { status: "offline", custom_status: null });
      ids.push(user.id);
    }
    ctx.json(200, { ids });
  });
}
