// Game activity and temporary voice rooms.
//   PUT  /api/profiles/activity {game}      a text of at most 80 characters ("" clears it);
//        the caller's presence carries it as `game`; "presence_changed" to every social socket
//   POST /api/spaces/:id/temporary-rooms {name, user_limit}   any member; name 1..60 after
//        trimming, user_limit an integer 2..20 -> 201 the new voice channel with
//        `temporary_owner_id` (the caller) and `user_limit`; the members hear "community_changed"
//   PUT  /api/channels/:id/temporary-lock {locked}   the room's temporary owner only; a locked
//        room is private: newcomers no longer see or join it -> 200 the channel
// Test control (never logged or faulted):
//   GET  /__fake/game-activity            every activity report in order [{user_id, game}]
//   GET  /__fake/temp-rooms               the temporary rooms
//   POST /__fake/temp-rooms {answer}      the next creation answers: "ok" (default), "bad-id"
//        ({id: "kein-uuid"}), "no-id" ({}) — the room is made either way
// Registered before profiles: "/profiles/activity" is not a profile id, but keep it first.
import { randomUUID } from "node:crypto";
import { httpError, jsonBody } from "../lib/http.mjs";
import { handle, requireUser, validationError } from "./auth.mjs";
import { broadcast, channelView, community, publicPresence, requireChannel, requireSpace, tellMembers } from "./community.mjs";

const ID = "(?<id>[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})";
const ANSWERS = new Set(["ok", "bad-id", "no-id"]);

function fresh() {
  return { reports: [], answer: "ok" };
}

export function register(router, state) {
  state.features.tempRooms = fresh();
  state.onReset(() => (state.features.tempRooms = fresh()));
  const t = () => state.features.tempRooms;

  router.add("GET", "/__fake/game-activity", (ctx) => ctx.json(200, t().reports));
  router.add("GET", "/__fake/temp-rooms", (ctx) =>
    ctx.json(200, [...community(state).channels.values()].filter((ch) => ch.temporary_owner_id)),
  );
  router.add("POST", "/__fake/temp-rooms", (ctx) => {
    const { answer } = jsonBody(ctx);
    if (!ANSWERS.has(answer)) throw Object.assign(new Error("answer: ok, bad-id or no-id"), { status: 422 });
    t().answer = answer;
    ctx.empty(204);
  });

  router.add(
    "PUT",
    "/api/profiles/activity",
    handle((ctx) => {
      const user = requireUser(ctx);
      const { game } = jsonBody(ctx);
      if (typeof game !== "string") throw validationError([["game", "Input should be a valid string", "string_type"]]);
      if (Array.from(game).length > 80) throw validationError([["game", "String should have at most 80 characters", "string_too_long"]]);
      t().reports.push({ user_id: user.id, game });
      const c = community(state);
      const { game: _old, ...rest } = c.presence.get(user.id) ?? { status: "online", mode: "online", custom_status: null };
      const own = game ? { ...rest, game } : rest;
      c.presence.set(user.id, own);
      broadcast(state, (s) => s.scope === "social" && s.user_id !== user.id, { type: "presence_changed", user_id: user.id, presence: publicPresence(own) });
      broadcast(state, (s) => s.scope === "social" && s.user_id === user.id, { type: "presence_changed", user_id: user.id, presence: own });
      ctx.empty(204);
    }),
  );

  router.add(
    "POST",
    new RegExp(`^/api/spaces/${ID}/temporary-rooms$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const space = requireSpace(ctx, ctx.params.id, user);
      const body = jsonBody(ctx);
      const name = typeof body.name === "string" ? body.name.trim() : null;
      const problems = [];
      if (!name || Array.from(name).length > 60) problems.push(["name", "String should have 1 to 60 characters", "string_too_long"]);
      if (!Number.isInteger(body.user_limit) || body.user_limit < 2 || body.user_limit > 20) {
        problems.push(["user_limit", "Input should be an integer from 2 to 20", "int_range"]);
      }
      if (problems.length) throw validationError(problems);
      const c = community(state);
      const position = [...c.channels.values()].filter((ch) => ch.space_id === space.id).length;
      const channel = {
        id: randomUUID(),
        space_id: space.id,
        name,
        kind: "voice",
        is_forum: false,
        category_id: null,
        position,
        topic: null,
        slowmode_seconds: 0,
        is_private: false,
        temporary_owner_id: user.id,
        user_limit: body.user_limit,
      };
      c.channels.set(channel.id, channel);
      c.messages.set(channel.id, []);
      tellMembers(state, space.id, { type: "community_changed" }, user.id);
      const answer = t().answer;
      t().answer = "ok";
      if (answer === "bad-id") return ctx.json(201, { id: "kein-uuid" });
      if (answer === "no-id") return ctx.json(201, {});
      ctx.json(201, channelView(state, channel, user.id));
    }),
  );

  router.add(
    "PUT",
    new RegExp(`^/api/channels/${ID}/temporary-lock$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const channel = requireChannel(ctx, ctx.params.id, user);
      if (!channel.temporary_owner_id) throw httpError(400, "Это не временная комната");
      if (channel.temporary_owner_id !== user.id) throw httpError(403, "Закрыть комнату может только её владелец");
      const { locked } = jsonBody(ctx);
      if (typeof locked !== "boolean") throw validationError([["locked", "Input should be a valid boolean", "bool_type"]]);
      channel.is_private = locked;
      tellMembers(state, channel.space_id, { type: "community_changed" });
      ctx.json(200, channelView(state, channel, user.id));
    }),
  );
}
