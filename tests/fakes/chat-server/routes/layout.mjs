// The arrangement and look of a community: the channel layout and the scene.
//   PUT /api/spaces/:id/layout {channels: [{id, category_id|null}], categories: [ids]}
//       owner or moderator; every channel and category of the space exactly once;
//       tells the other members "community_changed"
//   GET /api/spaces/:id/scene             any member; {landscape, sound}
//   PUT /api/spaces/:id/scene {landscape, sound}   owner only; tells every member "scene_changed"
// Test control (never logged or faulted):
//   POST /__fake/scene {space_id, scene}  what GET answers, sent as it is (bad values too)
import { httpError, jsonBody } from "../lib/http.mjs";
import { handle, requireUser, validationError } from "./auth.mjs";
import { community, isModerator, memberOf, requireSpace, tellMembers } from "./community.mjs";

const LANDSCAPES = new Set(["none", "pines", "glacier", "city", "orbit"]);
const SOUNDS = new Set(["inherit", "bells", "crystal", "mute"]);
const DEFAULT_SCENE = Object.freeze({ landscape: "none", sound: "inherit" });

function exactlyOnce(ids, known) {
  return ids.length === known.size && new Set(ids).size === ids.length && ids.every((id) => known.has(id));
}

function readLayout(body, channels, categories) {
  const problems = [];
  if (!Array.isArray(body.channels)) problems.push(["channels", "Input should be a valid list", "list_type"]);
  if (!Array.isArray(body.categories)) problems.push(["categories", "Input should be a valid list", "list_type"]);
  if (problems.length) throw validationError(problems);
  const entries = body.channels.map((e) => ({
    id: typeof e?.id === "string" ? e.id.toLowerCase() : null,
    category_id: typeof e?.category_id === "string" ? e.category_id.toLowerCase() : e?.category_id === null ? null : undefined,
  }));
  const categoryIds = body.categories.map((id) => (typeof id === "string" ? id.toLowerCase() : null));
  if (!exactlyOnce(entries.map((e) => e.id), channels)) throw httpError(409, "Список каналов устарел");
  if (!exactlyOnce(categoryIds, categories)) throw httpError(409, "Список категорий устарел");
  if (entries.some((e) => e.category_id === undefined || (e.category_id !== null && !categories.has(e.category_id))))
    throw validationError([["channels", "Unknown category", "value_error"]]);
  return { entries, categoryIds };
}

export function register(router, state) {
  const scenes = (state.features.scenes = new Map());
  state.onReset(() => scenes.clear());

  const LAYOUT = /^\/api\/spaces\/(?<id>[0-9a-fA-F-]{36})\/layout$/;
  router.add(
    "PUT",
    LAYOUT,
    handle((ctx) => {
      const user = requireUser(ctx);
      const space = requireSpace(ctx, ctx.params.id, user);
      if (!isModerator(state, space.id, user.id)) throw httpError(403, "Недостаточно прав");
      const c = community(state);
      const channels = new Set([...c.channels.values()].filter((ch) => ch.space_id === space.id).map((ch) => ch.id));
      const categories = new Set([...c.categories.values()].filter((cat) => cat.space_id === space.id).map((cat) => cat.id));
      const { entries, categoryIds } = readLayout(jsonBody(ctx), channels, categories);
      entries.forEach((e, position) => Object.assign(c.channels.get(e.id), { category_id: e.category_id, position }));
      categoryIds.forEach((id, position) => Object.assign(c.categories.get(id), { position }));
      tellMembers(state, space.id, { type: "community_changed" }, user.id);
      ctx.empty(204);
    }),
  );

  const SCENE = /^\/api\/spaces\/(?<id>[0-9a-fA-F-]{36})\/scene$/;
  router.add(
    "GET",
    SCENE,
    handle((ctx) => {
      const user = requireUser(ctx);
      const space = requireSpace(ctx, ctx.params.id, user);
      ctx.json(200, scenes.get(space.id) ?? DEFAULT_SCENE);
    }),
  );
  router.add(
    "PUT",
    SCENE,
    handle((ctx) => {
      const user = requireUser(ctx);
      const space = requireSpace(ctx, ctx.params.id, user);
      if (memberOf(state, space.id, user.id)?.role !== "owner") throw httpError(403, "Недостаточно прав");
      const body = jsonBody(ctx);
      const problems = [];
      if (!LANDSCAPES.has(body.landscape)) problems.push(["landscape", "Input should be a known landscape", "enum"]);
      if (!SOUNDS.has(body.sound)) problems.push(["sound", "Input should be a known sound", "enum"]);
      if (problems.length) throw validationError(problems);
      const scene = { landscape: body.landscape, sound: body.sound };
      scenes.set(space.id, scene);
      tellMembers(state, space.id, { type: "scene_changed" });
      ctx.json(200, scene);
    }),
  );

  router.add("POST", "/__fake/scene", (ctx) => {
    const body = jsonBody(ctx);
    if (typeof body.space_id !== "string") throw httpError(422, "space_id must be a text");
    scenes.set(body.space_id.toLowerCase(), body.scene);
    ctx.empty(204);
  });
}
