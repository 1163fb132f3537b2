// Video circles of a signed-in user.
//   POST /api/video-circles/upload?channel_id= | ?conversation_id=   body: the recording,
//        typed video/mp4 or video/webm (codecs allowed) -> the circle record
//        {attachment_id, media_type, size, duration_ms, width, height, poster_size, poster_media_type}
//   GET  /api/files/{id}                       the circle's video (the files route serves it)
//   GET  /api/files/{id}/video-circle-poster   its poster, with an exact Content-Length
// The real service transcodes a recording into a 512 x 512 MP4 and cuts a JPEG poster; the
// fake cannot, so a test hands it the "transcoded" result first:
//   POST /__fake/circles/output {video_base64, poster_base64, duration_ms}   used by every
//        later upload until /__fake/reset; without one the upload is kept as it came, with
//        a stand-in poster and a duration of 1,000 ms.
// A message names a circle with "video_circle_attachment_id" (see circleFor).
import { randomUUID } from "node:crypto";
import { httpError, jsonBody } from "../lib/http.mjs";
import { handle, requireUser } from "./auth.mjs";
import { requireChannel } from "./community.mjs";

/** The recording cap the client and the answer's check share. */
export const MAX_CIRCLE_UPLOAD = 8_388_608;
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const TYPE = /^video\/(mp4|webm)(;\s*codecs=[\w.,-]+)?$/i;
const STAND_IN_POSTER = Buffer.from("not a poster");

function uploadTarget(ctx, user) {
  const channel = ctx.url.searchParams.get("channel_id");
  const conversation = ctx.url.searchParams.get("conversation_id");
  if ((channel === null) === (conversation === null)) throw httpError(422, "Укажите channel_id или conversation_id");
  const id = channel ?? conversation;
  if (!UUID.test(id)) throw httpError(422, "Некорректный идентификатор");
  if (channel !== null) requireChannel(ctx, channel, user);
  return channel !== null ? { channel_id: channel.toLowerCase() } : { conversation_id: conversation.toLowerCase() };
}

const recordOf = (id, file) => ({
  attachment_id: id,
  media_type: "video/mp4",
  size: file.bytes.length,
  duration_ms: file.circle.duration_ms,
  width: 512,
  height: 512,
  poster_size: file.circle.poster.length,
  poster_media_type: "image/jpeg",
});

/**
 * The circle record of an uploaded circle for a message of `chat` ({channel_id} or
 * {conversation_id}); an unknown id, another user's upload or one for another chat is refused.
 */
export function circleFor(state, rawId, user, chat) {
  const id = typeof rawId === "string" ? rawId.toLowerCase() : "";
  const file = state.features.files.get(id);
  const [key, value] = Object.entries(chat)[0];
  if (!file?.circle || file.owner !== user.id || file[key] !== value) throw httpError(422, "Видеосообщение не найдено");
  return recordOf(id, file);
}

export function register(router, state) {
  let output = null;
  state.onReset(() => {
    output = null;
  });

  router.add("POST", "/__fake/circles/output", (ctx) => {
    const body = jsonBody(ctx);
    if (typeof body.video_base64 !== "string" || typeof body.poster_base64 !== "string") throw httpError(422, "give video_base64 and poster_base64");
    if (!Number.isInteger(body.duration_ms) || body.duration_ms < 1 || body.duration_ms > 60_000) throw httpError(422, "duration_ms must be 1..60000");
    output = { video: Buffer.from(body.video_base64, "base64"), poster: Buffer.from(body.poster_base64, "base64"), duration_ms: body.duration_ms };
    ctx.json(200, { video: output.video.length, poster: output.poster.length });
  });

  router.add(
    "POST",
    "/api/video-circles/upload",
    handle((ctx) => {
      const user = requireUser(ctx);
      const target = uploadTarget(ctx, user);
      if (!TYPE.test(ctx.req.headers["content-type"] ?? "")) throw httpError(415, "Неверный тип записи");
      const bytes = ctx.body;
      if (bytes.length < 1 || bytes.length > MAX_CIRCLE_UPLOAD) throw httpError(413, "Запись слишком большая");
      const id = randomUUID();
      const made = output ?? { video: Buffer.from(bytes), poster: STAND_IN_POSTER, duration_ms: 1000 };
      const file = {
        bytes: made.video,
        type: "video/mp4",
        declareLength: true,
        filename: "video-circle.mp4",
        owner: user.id,
        ...target,
        circle: { duration_ms: made.duration_ms, poster: made.poster },
      };
      state.features.files.set(id, file);
      ctx.json(200, recordOf(id, file));
    }),
  );

  router.add(
    "GET",
    /^\/api\/files\/(?<id>[^/]+)\/video-circle-poster$/,
    handle((ctx) => {
      requireUser(ctx);
      const id = String(ctx.params.id).toLowerCase();
      const file = state.features.files.get(id);
      if (!file?.circle) return ctx.json(404, { detail: "Файл не найден" });
      const poster = file.circle.poster;
      ctx.res.writeHead(200, { ...ctx.cors, "Content-Type": "image/jpeg", "Content-Length": poster.length, "Cache-Control": "no-store" });
      ctx.res.end(poster);
    }),
  );
}
