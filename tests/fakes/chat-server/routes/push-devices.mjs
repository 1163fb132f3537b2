// The push API as the page uses it (bearer token of the signed-in account):
//   GET    /api/push/status                          {desktop: {configured}}
//   PUT    /api/push/desktop/devices/:installation   {enabled: true, preferences: {desktop, scopes}}
//                                                     -> {enabled: true, receiver_token}
//   DELETE /api/push/devices/:installation           204, or 404 when that account has no such device
// The receiver token handed out is the one the event stream accepts (push.mjs), so a receiver
// started with it can connect.
//
// Test control (never logged or faulted):
//   POST /__fake/push-devices  {configured?, receiverToken?, enabled?}  what the next answers say
//                               (receiverToken null: the stream's token again; enabled: the
//                               "enabled" of PUT answers)
//   GET  /__fake/push-devices  {configured, devices: [...], deletions: [...]}
import { httpError, jsonBody } from "../lib/http.mjs";
import { handle, requireUser } from "./auth.mjs";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const LEVELS = new Set(["all", "mentions", "muted"]);
const DEVICE = /^\/api\/push\/desktop\/devices\/(?<installation>[^/]+)$/;
const ANY_DEVICE = /^\/api\/push\/devices\/(?<installation>[^/]+)$/;
const FALLBACK_TOKEN = "pushDevicesFallbackToken_0123456789abcdefgh";

function defaults() {
  return {
    configured: true,
    receiverToken: null,
    answerEnabled: true,
    devices: new Map(), // installation -> {installation, user_id, preferences, at}
    deletions: [], // {installation, user_id, outcome}
  };
}

function installationOf(ctx) {
  let id;
  try {
    id = decodeURIComponent(ctx.params.installation);
  } catch {
    throw httpError(422, "installation must be a UUID");
  }
  if (!UUID.test(id)) throw httpError(422, "installation must be a UUID");
  return id.toLowerCase();
}

function checkPreferences(value) {
  if (typeof value !== "object" || value === null || Array.isArray(value)) throw httpError(422, "preferences must be an object");
  if (typeof value.desktop !== "boolean") throw httpError(422, "preferences.desktop must be a flag");
  const scopes = value.scopes;
  if (typeof scopes !== "object" || scopes === null || Array.isArray(scopes)) throw httpError(422, "preferences.scopes must be an object");
  for (const [key, level] of Object.entries(scopes)) {
    const [kind, id, ...rest] = key.split(":");
    if (rest.length || !["channel", "space"].includes(kind) || !UUID.test(id ?? "") || !LEVELS.has(level)) {
      throw httpError(422, `bad scope ${key}`);
    }
  }
  if (Object.keys(scopes).length > 1000) throw httpError(422, "too many scopes");
}

export function register(router, state) {
  const push = (state.features.pushDevices = defaults());
  state.onReset(() => Object.assign(push, defaults()));

  const receiverToken = () => push.receiverToken ?? state.features.push?.token ?? FALLBACK_TOKEN;

  router.add("POST", "/__fake/push-devices", (ctx) => {
    const body = jsonBody(ctx);
    if (body.configured !== undefined) push.configured = body.configured === true;
    if (body.receiverToken !== undefined) push.receiverToken = body.receiverToken === null ? null : String(body.receiverToken);
    if (body.enabled !== undefined) push.answerEnabled = body.enabled;
    ctx.empty(204);
  });
  router.add("GET", "/__fake/push-devices", (ctx) =>
    ctx.json(200, { configured: push.configured, devices: [...push.devices.values()], deletions: push.deletions }),
  );

  router.add(
    "GET",
    "/api/push/status",
    handle((ctx) => {
      requireUser(ctx);
      ctx.json(200, { desktop: { configured: push.configured } });
    }),
  );

  router.add(
    "PUT",
    DEVICE,
    handle((ctx) => {
      const user = requireUser(ctx);
      const installation = installationOf(ctx);
      const body = jsonBody(ctx);
      if (body.enabled !== true) throw httpError(422, "enabled must be true");
      checkPreferences(body.preferences);
      if (!push.configured) throw httpError(503, "Desktop push is not configured");
      push.devices.set(installation, { installation, user_id: user.id, preferences: body.preferences, at: Date.now() });
      ctx.json(200, { enabled: push.answerEnabled, receiver_token: receiverToken() });
    }),
  );

  router.add(
    "DELETE",
    ANY_DEVICE,
    handle((ctx) => {
      const user = requireUser(ctx);
      const installation = installationOf(ctx);
      const device = push.devices.get(installation);
      if (!device || device.user_id !== user.id) {
        push.deletions.push({ installation, user_id: user.id, outcome: "unknown" });
        throw httpError(404, "Device not found");
      }
      push.devices.delete(installation);
      push.deletions.push({ installation, user_id: user.id, outcome: "deleted" });
      ctx.empty(204);
    }),
  );
}
