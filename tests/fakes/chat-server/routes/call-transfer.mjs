// Call transfer offers between the devices of one account.
//   GET    /api/me/call-transfer             -> {id, seconds} of the account's open offer, or 204
//   POST   /api/me/call-transfer {kind: "direct" | "voice", target} -> 201 {id, seconds}; replaces
//          the account's earlier offer
//   DELETE /api/me/call-transfer/:id         -> 204 (404 when it is not the open offer)
//   POST   /api/me/call-transfer/:id/claim   -> {id, seconds, kind, target}; the offer is gone and
//          the account's caller in that room of the fake conference is disconnected (the call
//          ends on the first device)
// Every change sends {type: "call_transfer_changed"} to the account's social sockets.
// Test control:
//   POST /__fake/call-transfer {seconds?, answer?}   lifetime of new offers (default 60);
//        answer: a raw body every GET answers instead (null: back to normal), to hand the
//        page malformed offers
//   GET  /__fake/call-transfer                       the open offers by account
import { randomUUID } from "node:crypto";
import { httpError, jsonBody } from "../lib/http.mjs";
import { handle, requireUser } from "./auth.mjs";
import { broadcast } from "./community.mjs";

const ID = "(?<id>[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})";
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const DEFAULT_SECONDS = 60;

function transfers(state) {
  return state.features.callTransfer;
}

function changed(state, userId) {
  broadcast(state, (s) => s.scope === "social" && s.user_id === userId, { type: "call_transfer_changed" });
}

/** The account's offer while it is still valid. */
function openOffer(state, userId) {
  const offer = transfers(state).offers.get(userId);
  if (!offer) return null;
  if (offer.expires <= Date.now()) {
    transfers(state).offers.delete(userId);
    return null;
  }
  return offer;
}

const secondsLeft = (offer) => Math.max(1, Math.ceil((offer.expires - Date.now()) / 1000));

export function register(router, state) {
  state.features.callTransfer = { offers: new Map(), seconds: DEFAULT_SECONDS, answer: undefined };
  state.onReset(() => {
    const t = transfers(state);
    t.offers.clear();
    t.seconds = DEFAULT_SECONDS;
    t.answer = undefined;
  });

  router.add("GET", "/__fake/call-transfer", (ctx) => ctx.json(200, Object.fromEntries(transfers(state).offers)));
  router.add("POST", "/__fake/call-transfer", (ctx) => {
    const body = jsonBody(ctx);
    const t = transfers(state);
    if (body.seconds !== undefined) {
      if (!Number.isInteger(body.seconds) || body.seconds < 0) throw httpError(422, "seconds: a whole number");
      t.seconds = body.seconds;
    }
    if (body.answer !== undefined) t.answer = body.answer === null ? undefined : body.answer;
    ctx.empty(204);
  });

  router.add(
    "GET",
    "/api/me/call-transfer",
    handle((ctx) => {
      const user = requireUser(ctx);
      const t = transfers(state);
      if (t.answer !== undefined) return ctx.json(200, t.answer);
      const offer = openOffer(state, user.id);
      if (!offer) return ctx.empty(204);
      ctx.json(200, { id: offer.id, seconds: secondsLeft(offer) });
    }),
  );

  router.add(
    "POST",
    "/api/me/call-transfer",
    handle((ctx) => {
      const user = requireUser(ctx);
      const { kind, target } = jsonBody(ctx);
      if (kind !== "direct" && kind !== "voice") throw httpError(422, "kind: direct | voice");
      if (typeof target !== "string" || !UUID.test(target)) throw httpError(422, "target: a UUID");
      const t = transfers(state);
      const offer = { id: randomUUID(), kind, target: target.toLowerCase(), expires: Date.now() + t.seconds * 1000 };
      t.offers.set(user.id, offer);
      changed(state, user.id);
      ctx.json(201, { id: offer.id, seconds: t.seconds });
    }),
  );

  router.add(
    "DELETE",
    new RegExp(`^/api/me/call-transfer/${ID}$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const offer = openOffer(state, user.id);
      if (!offer || offer.id !== ctx.params.id.toLowerCase()) throw httpError(404, "Запрос не найден");
      transfers(state).offers.delete(user.id);
      changed(state, user.id);
      ctx.empty(204);
    }),
  );

  router.add(
    "POST",
    new RegExp(`^/api/me/call-transfer/${ID}/claim$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const offer = openOffer(state, user.id);
      if (!offer || offer.id !== ctx.params.id.toLowerCase()) throw httpError(404, "Запрос не найден");
      transfers(state).offers.delete(user.id);
      const room = state.features.calls?.rooms.get(offer.kind === "direct" ? "direct:" + offer.target : offer.target);
      room?.get(user.id)?.ws.close(4003, "moved");
      changed(state, user.id);
      ctx.json(200, { id: offer.id, seconds: secondsLeft(offer), kind: offer.kind, target: offer.target });
    }),
  );
}
