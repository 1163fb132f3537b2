// Call diagnostics reported by a signed-in client during a call.
//   PUT /api/voice/diagnostics  body {session_id, channel_id | conversation_id, connected,
//        quality, ping_ms, loss_percent, upload_kbps, download_kbps, error} (the final report
//        of a call carries only session_id, the target, connected and quality) -> 204
//   GET /__fake/diagnostics -> {reports: [{user_id, at, body}]} in arrival order
import { httpError, jsonBody } from "../lib/http.mjs";
import { handle, requireUser } from "./auth.mjs";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const QUALITIES = new Set(["excellent", "good", "poor", "lost", "unknown"]);
const ERRORS = new Set([null, "reconnecting", "capture_failed", "connect_failed"]);
const METRICS = ["ping_ms", "loss_percent", "upload_kbps", "download_kbps"];
const KEYS = new Set(["session_id", "channel_id", "conversation_id", "connected", "quality", "error", ...METRICS]);
const MAX_REPORTS = 1000;

export function check(body) {
  const bad = (what) => httpError(422, `Некорректный отчёт: ${what}`);
  if (body === null || typeof body !== "object" || Array.isArray(body)) throw bad("не объект");
  for (const key of Object.keys(body)) if (!KEYS.has(key)) throw bad(key);
  if (typeof body.session_id !== "string" || !UUID.test(body.session_id)) throw bad("session_id");
  const targets = ["channel_id", "conversation_id"].filter((k) => k in body);
  if (targets.length !== 1 || typeof body[targets[0]] !== "string" || body[targets[0]].length === 0) throw bad("цель");
  if (typeof body.connected !== "boolean") throw bad("connected");
  if (!QUALITIES.has(body.quality)) throw bad("quality");
  const final = METRICS.every((k) => !(k in body)) && !("error" in body);
  if (!final) {
    for (const k of METRICS) if (!(k in body) || (body[k] !== null && !(typeof body[k] === "number" && Number.isFinite(body[k])))) throw bad(k);
    if (!("error" in body) || !ERRORS.has(body.error)) throw bad("error");
  }
}

export function register(router, state) {
  const diagnostics = { reports: [] };
  state.features.diagnostics = diagnostics;
  state.onReset(() => {
    diagnostics.reports = [];
  });

  router.add(
    "PUT",
    "/api/voice/diagnostics",
    handle((ctx) => {
      const user = requireUser(ctx);
      const body = jsonBody(ctx);
      check(body);
      if (diagnostics.reports.length >= MAX_REPORTS) diagnostics.reports.shift();
      diagnostics.reports.push({ user_id: user.id, at: Date.now(), body });
      ctx.empty(204);
    }),
  );

  router.add("GET", "/__fake/diagnostics", (ctx) => ctx.json(200, { reports: diagnostics.reports }));
}
