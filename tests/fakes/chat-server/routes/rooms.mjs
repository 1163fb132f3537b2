// Voice room activity (status, watching together, reactions) and soundboard plays.
//   GET  /api/channels/:id/activity  -> {now, status, watch, reactions}
//   PUT  /api/channels/:id/activity  {kind: "status", text} | {kind: "watch", clip, fingerprint,
//        position, playing, revision} | {kind: "stop", revision} | {kind: "reaction", emoji,
//        fingerprint} -> the new state. A watch update with a revision other than the current
//        one is a 409; the first watch (revision 0) makes the sender the host.
//   POST /api/channels/:id/soundboard/:soundId/play -> 204; the community's members' social
//        sockets get {type "soundboard_play", channel_id, space_id, asset_id, play_id, issued_at}
// Test control:
//   POST /__fake/room-activity {channel_id, state}   replaces a room's raw state (kept as given)
//   GET  /__fake/soundboard-plays                     every play so far
import { randomUUID } from "node:crypto";
import { httpError, jsonBody } from "../lib/http.mjs";
import { handle, requireUser } from "./auth.mjs";
import { broadcast, community, requireChannel } from "./community.mjs";

const ID = "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}";
const EMOJI = ["❤️", "😂", "🔥", "👏", "😮"];
const FINGERPRINT = /^[0-9a-f]{64}$/;

function rooms(state) {
  return state.features.rooms;
}

const now = () => Date.now() / 1000;

function room(state, channelId) {
  let r = rooms(state).activity.get(channelId);
  if (!r) {
    r = { status: "", watch: null, reactions: [] };
    rooms(state).activity.set(channelId, r);
  }
  return r;
}

function view(r) {
  if (r.raw) return r.raw;
  const t = now();
  r.reactions = r.reactions.filter((x) => t - x.at < 10);
  return { now: t, status: r.status, watch: r.watch, reactions: r.reactions };
}

function requireVoice(ctx, user) {
  const channel = requireChannel(ctx, ctx.params.id, user);
  if (channel.kind !== "voice") throw httpError(400, "Активность есть только у голосовых каналов");
  return channel;
}

const finite = (v) => typeof v === "number" && Number.isFinite(v);

function update(r, user, body) {
  switch (body?.kind) {
    case "status": {
      if (typeof body.text !== "string" || body.text.trim().length > 60) throw httpError(422, "Статус до 60 символов");
      r.status = body.text.trim();
      return;
    }
    case "watch": {
      const { clip, fingerprint, position, playing, revision } = body;
      if (typeof clip !== "string" || typeof fingerprint !== "string" || !FINGERPRINT.test(fingerprint) || !finite(position) || position < 0 || typeof playing !== "boolean" || !Number.isInteger(revision)) {
        throw httpError(422, "Некорректное состояние просмотра");
      }
      if (r.watch && revision !== r.watch.revision) throw httpError(409, "Показ уже изменился");
      if (r.watch && r.watch.host !== user.id) throw httpError(403, "Показом управляет ведущий");
      r.watch = { host: user.id, clip, fingerprint, position, playing, at: now(), revision: (r.watch?.revision ?? 0) + 1 };
      return;
    }
    case "stop": {
      if (!r.watch) return;
      if (body.revision !== r.watch.revision) throw httpError(409, "Показ уже изменился");
      if (r.watch.host !== user.id) throw httpError(403, "Показом управляет ведущий");
      r.watch = null;
      return;
    }
    case "reaction": {
      if (!EMOJI.includes(body.emoji)) throw httpError(422, "Неизвестная реакция");
      if (!r.watch || body.fingerprint !== r.watch.fingerprint) throw httpError(409, "Сейчас нет показа этого видео");
      r.reactions.push({ id: randomUUID(), emoji: body.emoji, at: now() });
      return;
    }
    default:
      throw httpError(422, "Неизвестное обновление");
  }
}

export function register(router, state) {
  state.features.rooms = { activity: new Map(), plays: [] };
  state.onReset(() => {
    rooms(state).activity.clear();
    rooms(state).plays.length = 0;
  });

  router.add(
    "GET",
    new RegExp(`^/api/channels/(?<id>${ID})/activity$`),
    handle((ctx) => {
      const channel = requireVoice(ctx, requireUser(ctx));
      ctx.json(200, view(room(state, channel.id)));
    }),
  );

  router.add(
    "PUT",
    new RegExp(`^/api/channels/(?<id>${ID})/activity$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const channel = requireVoice(ctx, user);
      const r = room(state, channel.id);
      delete r.raw;
      update(r, user, jsonBody(ctx));
      ctx.json(200, view(r));
    }),
  );

  router.add(
    "POST",
    new RegExp(`^/api/channels/(?<id>${ID})/soundboard/(?<sound>${ID})/play$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const channel = requireVoice(ctx, user);
      const sound = state.features.assets?.get(ctx.params.sound.toLowerCase());
      if (!sound || sound.deleted || sound.kind !== "sound" || sound.space_id !== channel.space_id) throw httpError(404, "Звук не найден");
      const frame = { type: "soundboard_play", channel_id: channel.id, space_id: channel.space_id, asset_id: sound.id, play_id: randomUUID(), issued_at: new Date().toISOString(), user_id: user.id };
      rooms(state).plays.push(frame);
      const members = community(state).members.get(channel.space_id);
      broadcast(state, (s) => s.scope === "social" && members?.has(s.user_id), frame);
      ctx.empty(204);
    }),
  );

  router.add("POST", "/__fake/room-activity", (ctx) => {
    const { channel_id: channelId, state: raw } = jsonBody(ctx);
    if (typeof channelId !== "string") throw httpError(422, "channel_id required");
    room(state, channelId.toLowerCase()).raw = raw;
    ctx.empty(204);
  });

  router.add("GET", "/__fake/soundboard-plays", (ctx) => ctx.json(200, { plays: rooms(state).plays }));
}
