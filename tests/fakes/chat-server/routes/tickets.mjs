// POST /api/auth/ws-ticket {scope, resource_id}: a one-time ticket for one
// socket, valid for TICKET_TTL_MS. The socket routes take it with `takeTicket`.
import { randomBytes } from "node:crypto";
import { jsonBody } from "../lib/http.mjs";
import { handle, requireUser, validationError } from "./auth.mjs";

export const TICKET_TTL_MS = 30_000;
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const SCOPES = new Set(["channel", "direct", "social"]);

/** Consumes a ticket; null when unknown, used, expired or for another socket. */
export function takeTicket(state, ticket, scope, resourceId) {
  const tickets = state.features.tickets;
  const entry = tickets.get(ticket);
  if (!entry) return null;
  tickets.delete(ticket);
  if (entry.expiresAt < Date.now() || entry.scope !== scope || entry.resourceId !== resourceId) return null;
  return entry;
}

export function register(router, state) {
  state.features.tickets = new Map();
  state.onReset(() => state.features.tickets.clear());

  router.add(
    "POST",
    "/api/auth/ws-ticket",
    handle((ctx) => {
      const user = requireUser(ctx);
      const { scope, resource_id: resourceId } = jsonBody(ctx);
      if (!SCOPES.has(scope)) throw validationError([["scope", "Input should be 'channel', 'direct' or 'social'", "enum"]]);
      const needsId = scope !== "social";
      if (needsId ? !(typeof resourceId === "string" && UUID.test(resourceId)) : resourceId !== null && resourceId !== undefined) {
        throw validationError([["resource_id", "Input should be a valid UUID", "uuid_parsing"]]);
      }
      const ticket = randomBytes(24).toString("base64url");
      state.features.tickets.set(ticket, {
        userId: user.id,
        scope,
        resourceId: needsId ? resourceId.toLowerCase() : null,
        expiresAt: Date.now() + TICKET_TTL_MS,
      });
      ctx.json(200, { ticket });
    }),
  );
}
