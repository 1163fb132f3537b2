// Attachments of a signed-in user.
//   POST /api/files/upload?channel_id= | ?conversation_id=   body: the raw file,
//        X-File-Name: the URL-encoded name -> {id, filename, media_type, size}
//   GET  /api/files/{id}   the bytes, typed as uploaded
// Tests put files in place with POST /__fake/files {type?, size?, fill?, base64?, declareLength?}
// and get back {id}; declareLength false sends the body without a length.
import { randomUUID } from "node:crypto";
import { httpError, jsonBody } from "../lib/http.mjs";
import { handle, requireUser } from "./auth.mjs";
import { requireChannel } from "./community.mjs";

const MAX_FILE = 64 * 1024 * 1024;
/** The real service's limits for one attachment. */
export const MAX_UPLOAD = 20 * 1024 * 1024;
const MAX_NAME = 150;
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

// The service types a file by its name; what the client declares is never trusted.
const TYPES = {
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  gif: "image/gif",
  webp: "image/webp",
  pdf: "application/pdf",
  txt: "text/plain",
  mp4: "video/mp4",
  webm: "video/webm",
};
const typeOf = (name) => TYPES[/\.([^.]+)$/.exec(name)?.[1]?.toLowerCase()] ?? "application/octet-stream";

function uploadName(header) {
  let name;
  try {
    name = decodeURIComponent(header ?? "").trim();
  } catch {
    throw httpError(422, "Некорректное имя файла");
  }
  if (name.length < 1 || name.length > MAX_NAME || /[\x00-\x1f\x7f/\\]/.test(name) || name === "." || name === "..") {
    throw httpError(422, "Некорректное имя файла");
  }
  return name;
}

/** The chat an upload is for: a channel the user belongs to, or a conversation id. */
function uploadTarget(ctx, user) {
  const channel = ctx.url.searchParams.get("channel_id");
  const conversation = ctx.url.searchParams.get("conversation_id");
  if ((channel === null) === (conversation === null)) throw httpError(422, "Укажите channel_id или conversation_id");
  const id = channel ?? conversation;
  if (!UUID.test(id)) throw httpError(422, "Некорректный идентификатор");
  if (channel !== null) requireChannel(ctx, channel, user);
  return channel !== null ? { channel_id: channel.toLowerCase() } : { conversation_id: conversation.toLowerCase() };
}

const recordOf = (id, file) => ({ id, filename: file.filename, media_type: file.type, size: file.bytes.length });

/**
 * The attachment records of uploaded files, in the order given, for a message of `chat`
 * ({channel_id} or {conversation_id}) that names them; an unknown id, another user's upload,
 * one for another chat or more than five are refused.
 */
export function attachmentsFor(state, ids, user, chat) {
  if (!Array.isArray(ids) || ids.length > 5) throw httpError(422, "Не больше 5 вложений");
  const [key, value] = Object.entries(chat)[0];
  return ids.map((raw) => {
    const id = typeof raw === "string" ? raw.toLowerCase() : "";
    const file = state.features.files.get(id);
    if (!file || file.owner !== user.id || file[key] !== value) throw httpError(422, "Вложение не найдено");
    return recordOf(id, file);
  });
}

function bad(message) {
  return Object.assign(new Error(message), { status: 422 });
}

export function register(router, state) {
  const files = new Map();
  state.features.files = files;
  state.onReset(() => files.clear());

  router.add("POST", "/__fake/files", (ctx) => {
    const body = jsonBody(ctx);
    let bytes;
    if (typeof body.base64 === "string") bytes = Buffer.from(body.base64, "base64");
    else if (Number.isInteger(body.size) && body.size >= 0 && body.size <= MAX_FILE) {
      bytes = Buffer.alloc(body.size, Number.isInteger(body.fill) ? body.fill & 0xff : 0x61);
    } else throw bad("give base64 or a size 0..64 MiB");
    if (body.type !== undefined && typeof body.type !== "string") throw bad("type must be a text");
    const id = randomUUID();
    files.set(id, { bytes, type: body.type ?? "application/octet-stream", declareLength: body.declareLength !== false });
    ctx.json(200, { id });
  });

  router.add(
    "POST",
    "/api/files/upload",
    handle((ctx) => {
      const user = requireUser(ctx);
      const target = uploadTarget(ctx, user);
      const filename = uploadName(ctx.req.headers["x-file-name"]);
      const bytes = ctx.body;
      if (bytes.length < 1 || bytes.length > MAX_UPLOAD) throw httpError(413, "Размер файла: от 1 байта до 20 МБ");
      const id = randomUUID();
      const file = { bytes: Buffer.from(bytes), type: typeOf(filename), declareLength: true, filename, owner: user.id, ...target };
      files.set(id, file);
      ctx.json(200, recordOf(id, file));
    }),
  );

  router.add(
    "GET",
    /^\/api\/files\/(?<id>[^/]+)$/,
    handle((ctx) => {
      requireUser(ctx);
      let id;
      try {
        id = decodeURIComponent(ctx.params.id).toLowerCase();
      } catch {
        id = "";
      }
      const file = files.get(id);
      if (!file) return ctx.json(404, { detail: "Файл не найден" });
      const headers = { ...ctx.cors, "Content-Type": file.type, "Cache-Control": "no-store" };
      if (file.declareLength) headers["Content-Length"] = file.bytes.length;
      ctx.res.writeHead(200, headers);
      // Several writes, so a reader sees the body arrive in pieces.
      const piece = 64 * 1024;
      for (let at = 0; at < file.bytes.length; at += piece) ctx.res.write(file.bytes.subarray(at, at + piece));
      ctx.res.end();
    }),
  );
}
