// POST /api/files/upload?channel_id=|conversation_id=  the raw file as the body, its
// URL-encoded name in "X-File-Name"; answers {id, filename, size, media_type}. The file
// is then served by GET /api/files/{id} and may be named in a message's attachment_ids.
// The type is decided from the bytes (PNG, JPEG, GIF, WebP, PDF), else from the name.
import { randomUUID } from "node:crypto";
import { httpError } from "../lib/http.mjs";
import { handle, requireUser } from "./auth.mjs";
import { requireChannel } from "./community.mjs";

const MAX_UPLOAD = 20 * 1024 * 1024;
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

const starts = (bytes, ...sig) => sig.every((b, i) => b === null || bytes[i] === b);
const ascii = (bytes, at, text) => bytes.subarray(at, at + text.length).toString("latin1") === text;

function sniffType(bytes, name) {
  if (starts(bytes, 0x89, 0x50, 0x4e, 0x47)) return "image/png";
  if (starts(bytes, 0xff, 0xd8, 0xff)) return "image/jpeg";
  if (ascii(bytes, 0, "GIF8")) return "image/gif";
  if (ascii(bytes, 0, "RIFF") && ascii(bytes, 8, "WEBP")) return "image/webp";
  if (ascii(bytes, 0, "%PDF-")) return "application/pdf";
  if (/\.mp4$/i.test(name)) return "video/mp4";
  if (/\.txt$/i.test(name)) return "text/plain";
  return "application/octet-stream";
}

/** The upload record of an id, for the message routes. */
export function uploadedFile(state, id) {
  return typeof id === "string" ? (state.features.uploads?.get(id.toLowerCase()) ?? null) : null;
}

export function register(router, state) {
  const uploads = new Map();
  state.features.uploads = uploads;
  state.onReset(() => uploads.clear());

  router.add(
    "POST",
    "/api/files/upload",
    handle((ctx) => {
      const user = requireUser(ctx);
      const query = ctx.url.searchParams;
      const channelId = query.get("channel_id");
      const conversationId = query.get("conversation_id");
      if ((channelId === null) === (conversationId === null)) throw httpError(422, "Укажите один чат");
      const chatId = channelId ?? conversationId;
      if (!UUID.test(chatId)) throw httpError(422, "Неверный чат");
      if (channelId !== null) requireChannel(ctx, channelId, user);
      let name = "";
      try {
        name = decodeURIComponent(String(ctx.req.headers["x-file-name"] ?? ""));
      } catch {
        throw httpError(422, "Неверное имя файла");
      }
      if (name.trim() === "" || name.length > 150 || /[\u0000-\u001f\u007f/\\]/.test(name)) throw httpError(422, "Неверное имя файла");
      const bytes = ctx.body;
      if (bytes.length === 0) throw httpError(422, "Пустой файл");
      if (bytes.length > MAX_UPLOAD) throw httpError(413, "Файл слишком большой");
      const id = randomUUID();
      const record = { id, filename: name, size: bytes.length, media_type: sniffType(bytes, name) };
      state.features.files.set(id, { bytes, type: record.media_type, declareLength: true });
      uploads.set(id, { ...record, uploader: user.id });
      ctx.json(200, record);
    }),
  );
}
