// Voice notes of a signed-in user.
//   POST /api/voice/upload?channel_id= | ?conversation_id=   body: the raw recording
//        (Content-Type audio/webm or audio/mp4, optionally with codecs), 1 byte to 8 MiB
//        -> {attachment_id, media_type "audio/mp4", size, duration_ms, waveform (64 bytes)}
//   The note's audio is then an attachment: GET /api/files/{attachment_id} gives exactly
//   `size` bytes. A message names it with {"voice_attachment_id"}.
// Faults for tests: POST /__fake/voice {upload: "refuse" | "bad-record" | null,
// audio: "short" | null}: the next uploads are refused, answered with a record of 63
// waveform values, or store audio one byte shorter than the record says.
import { randomUUID } from "node:crypto";
import { httpError, jsonBody } from "../lib/http.mjs";
import { handle, requireUser } from "./auth.mjs";
import { requireChannel } from "./community.mjs";

export const MAX_VOICE = 8 * 1024 * 1024;
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const TYPES = new Set(["audio/webm", "audio/webm;codecs=opus", "audio/mp4", "audio/mp4;codecs=mp4a.40.2"]);
// The service measures the recording; the fake estimates it from the recorder's bit rate.
const BITS_PER_SECOND = 64_000;

function target(ctx, user) {
  const channel = ctx.url.searchParams.get("channel_id");
  const conversation = ctx.url.searchParams.get("conversation_id");
  if ((channel === null) === (conversation === null)) throw httpError(422, "Укажите channel_id или conversation_id");
  const id = channel ?? conversation;
  if (!UUID.test(id)) throw httpError(422, "Некорректный идентификатор");
  if (channel !== null) requireChannel(ctx, channel, user);
  return channel !== null ? { channel_id: channel.toLowerCase() } : { conversation_id: conversation.toLowerCase() };
}

/** 64 bars: the mean distance of each slice's bytes from the middle, stretched to 0..255. */
function waveformOf(bytes) {
  const bars = [];
  for (let i = 0; i < 64; i += 1) {
    const from = Math.floor((i * bytes.length) / 64);
    const to = Math.max(from + 1, Math.floor(((i + 1) * bytes.length) / 64));
    let sum = 0;
    for (let at = from; at < to && at < bytes.length; at += 1) sum += Math.abs(bytes[at] - 128);
    bars.push(Math.min(255, Math.round((sum / (to - from)) * 2)));
  }
  return bars;
}

export const recordOf = (id, note) => ({
  attachment_id: id,
  media_type: "audio/mp4",
  size: note.size,
  duration_ms: note.duration_ms,
  waveform: note.waveform,
});

/**
 * The voice note and its attachment record for a message of `chat` that names it; an
 * unknown id, another user's note or one for another chat is refused.
 */
export function voiceFor(state, rawId, user, chat) {
  const id = typeof rawId === "string" ? rawId.toLowerCase() : "";
  const note = state.features.voice.notes.get(id);
  const [key, value] = Object.entries(chat)[0];
  if (!note || note.owner !== user.id || note[key] !== value) throw httpError(422, "Голосовое сообщение не найдено");
  return {
    voice_note: recordOf(id, note),
    attachment: { id, filename: note.filename, media_type: "audio/mp4", size: note.size },
  };
}

export function register(router, state) {
  const voice = { notes: new Map(), faults: { upload: null, audio: null } };
  state.features.voice = voice;
  state.onReset(() => {
    voice.notes.clear();
    voice.faults = { upload: null, audio: null };
  });

  router.add("POST", "/__fake/voice", (ctx) => {
    const body = jsonBody(ctx);
    const upload = body.upload ?? null;
    const audio = body.audio ?? null;
    if (![null, "refuse", "bad-record"].includes(upload) || ![null, "short"].includes(audio)) {
      throw Object.assign(new Error("upload: refuse | bad-record | null, audio: short | null"), { status: 422 });
    }
    voice.faults = { upload, audio };
    ctx.json(200, { uploads: voice.notes.size });
  });

  router.add(
    "POST",
    "/api/voice/upload",
    handle((ctx) => {
      const user = requireUser(ctx);
      const chat = target(ctx, user);
      const type = String(ctx.req.headers["content-type"] ?? "").replace(/\s+/g, "").toLowerCase();
      if (!TYPES.has(type)) throw httpError(415, "Неподдерживаемый формат записи");
      const bytes = Buffer.from(ctx.body);
      if (bytes.length < 1 || bytes.length > MAX_VOICE) throw httpError(413, "Голосовое сообщение: от 1 байта до 8 МБ");
      if (voice.faults.upload === "refuse") throw httpError(503, "Голосовые временно недоступны");
      const id = randomUUID();
      const note = {
        size: bytes.length,
        duration_ms: Math.min(300_000, Math.max(1, Math.round((bytes.length * 8 * 1000) / BITS_PER_SECOND))),
        waveform: waveformOf(bytes),
        filename: type.startsWith("audio/webm") ? "voice.webm" : "voice.m4a",
        owner: user.id,
        ...chat,
      };
      voice.notes.set(id, note);
      // The audio is served by the attachment routes, byte for byte.
      const stored = voice.faults.audio === "short" ? bytes.subarray(0, bytes.length - 1) : bytes;
      state.features.files.set(id, {
        bytes: stored,
        type: "audio/mp4",
        declareLength: true,
        filename: note.filename,
        owner: user.id,
        ...chat,
      });
      const record = recordOf(id, note);
      if (voice.faults.upload === "bad-record") record.waveform = record.waveform.slice(0, 63);
      ctx.json(200, record);
    }),
  );
}

/** The content of a message that carries a voice note. */
export const VOICE_PLACEHOLDER = "[Голосовое сообщение]";
