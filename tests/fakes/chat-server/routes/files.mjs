// GET /api/files/{id}: attachment bytes for a signed-in user. Tests put files
// in place with POST /__fake/files {type?, size?, fill?, base64?, declareLength?}
// and get back {id}; declareLength false sends the body without a length.
import { randomUUID } from "node:crypto";
import { jsonBody } from "../lib/http.mjs";
import { handle, requireUser } from "./auth.mjs";

const MAX_FILE = 64 * 1024 * 1024;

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
