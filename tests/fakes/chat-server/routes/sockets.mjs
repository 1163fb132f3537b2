// The three realtime sockets, opened with a one-time ticket, and their test
// control: list the open sockets with what they received, send them frames
// (a JSON object, or raw text for a broken frame), close them.
//   GET  /__fake/sockets
//   POST /__fake/sockets/send  {scope?, resource_id?, frame? | raw?}
//   POST /__fake/sockets/close {scope?, resource_id?, code?, reason?}
import { jsonBody } from "../lib/http.mjs";
import { takeTicket } from "./tickets.mjs";

const ID = "(?<id>[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})";
/** Close code for a missing, used, expired or foreign ticket. */
export const TICKET_REFUSED = 4401;

function bad(message) {
  return Object.assign(new Error(message), { status: 422 });
}

export function register(router, state) {
  const open = new Set();
  let nextId = 1;
  state.features.sockets = open;
  state.onReset(() => {
    for (const s of open) s.ws.terminate();
    open.clear();
  });

  const endpoint = (scope) => (ws, ctx) => {
    const resourceId = ctx.params.id?.toLowerCase() ?? null;
    const entry = takeTicket(state, ctx.url.searchParams.get("ticket") ?? "", scope, resourceId);
    if (!entry) return ws.close(TICKET_REFUSED, "ticket refused");
    const socket = { id: nextId++, scope, resource_id: resourceId, user_id: entry.userId, received: [], ws };
    open.add(socket);
    ws.on("message", (data) => socket.received.push(data.toString("utf8")));
    ws.on("close", () => open.delete(socket));
  };
  router.ws(new RegExp(`^/api/channels/${ID}/ws$`), endpoint("channel"));
  router.ws(new RegExp(`^/api/social/conversations/${ID}/ws$`), endpoint("direct"));
  router.ws("/api/social/ws", endpoint("social"));

  const matching = (filter) =>
    [...open].filter(
      (s) => (filter.scope === undefined || s.scope === filter.scope) && (filter.resource_id === undefined || s.resource_id === filter.resource_id),
    );
  const view = ({ ws, ...rest }) => ({ ...rest, received: [...rest.received] });

  router.add("GET", "/__fake/sockets", (ctx) => ctx.json(200, [...open].map(view)));

  router.add("POST", "/__fake/sockets/send", (ctx) => {
    const body = jsonBody(ctx);
    let text;
    if (typeof body.raw === "string") text = body.raw;
    else if (typeof body.frame === "object" && body.frame !== null && !Array.isArray(body.frame) && typeof body.frame.type === "string") {
      text = JSON.stringify(body.frame);
    } else throw bad('frame must be an object with a "type", or raw a text');
    const targets = matching(body);
    for (const s of targets) s.ws.send(text);
    ctx.json(200, { sent: targets.length });
  });

  router.add("POST", "/__fake/sockets/close", (ctx) => {
    const body = jsonBody(ctx);
    const code = body.code ?? 1000;
    if (!Number.isInteger(code) || !(code === 1000 || (code >= 3000 && code <= 4999))) throw bad("code must be 1000 or 3000..4999");
    const targets = matching(body);
    for (const s of targets) s.ws.close(code, typeof body.reason === "string" ? body.reason : "");
    ctx.json(200, { closed: targets.length });
  });
}
