// Call tokens and the fake conference's signalling.
//   POST /api/channels/:id/livekit-token                      a voice channel of the user's space
//   POST /api/social/conversations/:id/call-token?notify=     a conversation the user takes part in
//        -> {url, token}. The url is the test deployment's media origin (nothing answers
//        there unless a test starts something); the token names the room and the caller.
//   WS   /fake-conference/ws?token=   the fake conference of the test build: the server
//        relays offers, answers and candidates between the pages of one room, so real
//        media flows page to page. Frames (JSON):
//          server -> page  {type: "welcome", identity, name, peers: [{identity, name, meta}]}
//                          {type: "joined", identity, name} | {type: "left", identity}
//                          {type: "signal", from, data} | {type: "meta", from, meta}
//          page -> server  {type: "signal", to, data} | {type: "meta", meta}
//        A socket with an unknown token is closed with 4401.
// Test control (never logged or faulted):
//   POST /__fake/calls {tokens?: "fake" | "media-server" | "garbage", url?, drop_next_join?}
//        "fake" (default) issues tokens the fake conference takes; "media-server" plain
//        tokens for the media server's own client; "garbage" answers a malformed record.
//        drop_next_join: true closes the next caller's signalling right after its welcome,
//        while its page is still setting up the call.
//   POST /__fake/calls/drop {identity?}   closes the signalling of one caller (all without)
//   GET  /__fake/calls                    issued tokens and open rooms
import { randomBytes } from "node:crypto";
import { httpError, jsonBody } from "../lib/http.mjs";
import { handle, requireUser } from "./auth.mjs";
import { requireChannel } from "./community.mjs";
import { social } from "./conversations.mjs";
import { ringConversation } from "./voice-rooms.mjs";

const ID = "(?<id>[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})";
export const DEFAULT_MEDIA_URL = "ws://127.0.0.1:47812";
/** Tokens the fake conference recognises start with this. */
export const FAKE_TOKEN_PREFIX = "zvfake.";
export const TOKEN_REFUSED = 4401;
const MAX_FRAME = 256 * 1024;

export function register(router, state) {
  const calls = { tokens: new Map(), rooms: new Map(), mode: "fake", url: DEFAULT_MEDIA_URL, dropNextJoin: false };
  state.features.calls = calls;
  state.onReset(() => {
    for (const room of calls.rooms.values()) for (const peer of room.values()) peer.ws.terminate();
    calls.tokens.clear();
    calls.rooms.clear();
    calls.mode = "fake";
    calls.url = DEFAULT_MEDIA_URL;
    calls.dropNextJoin = false;
  });

  const issue = (ctx, room, user) => {
    if (calls.mode === "garbage") return ctx.json(200, { url: 42, token: ["x"] });
    const secret = randomBytes(18).toString("base64url");
    const token = calls.mode === "fake" ? FAKE_TOKEN_PREFIX + secret : secret;
    calls.tokens.set(token, { room, identity: user.id, name: user.display_name || user.username });
    ctx.json(200, { url: calls.url, token });
  };

  router.add(
    "POST",
    new RegExp(`^/api/channels/${ID}/livekit-token$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const channel = requireChannel(ctx, ctx.params.id, user);
      if (channel.kind !== "voice") throw httpError(400, "Это не голосовой канал");
      issue(ctx, channel.id, user);
    }),
  );

  router.add(
    "POST",
    new RegExp(`^/api/social/conversations/${ID}/call-token$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const conversation = social(ctx.state).conversations.get(ctx.params.id.toLowerCase());
      if (!conversation || !conversation.participants.includes(user.id)) throw httpError(404, "Диалог не найден");
      issue(ctx, "direct:" + conversation.id, user);
      ringConversation(ctx, conversation, user);
    }),
  );

  router.ws("/fake-conference/ws", (ws, ctx) => {
    const grant = calls.tokens.get(ctx.url.searchParams.get("token") ?? "");
    if (!grant) return ws.close(TOKEN_REFUSED, "token refused");
    const room = calls.rooms.get(grant.room) ?? new Map();
    calls.rooms.set(grant.room, room);
    // One socket per caller: a second join of the same account replaces the first.
    room.get(grant.identity)?.ws.close(4000, "replaced");
    const self = { identity: grant.identity, name: grant.name, meta: null, ws };
    const send = (peer, frame) => peer.ws.readyState === 1 && peer.ws.send(JSON.stringify(frame));
    const others = () => [...room.values()].filter((p) => p !== self);
    room.set(grant.identity, self);
    send(self, { type: "welcome", identity: self.identity, name: self.name, peers: others().map((p) => ({ identity: p.identity, name: p.name, meta: p.meta })) });
    for (const p of others()) send(p, { type: "joined", identity: self.identity, name: self.name });
    if (calls.dropNextJoin) {
      calls.dropNextJoin = false;
      ws.close(4002, "dropped");
    }

    ws.on("message", (data) => {
      if (data.length > MAX_FRAME) return ws.close(1009, "too big");
      let frame;
      try {
        frame = JSON.parse(data.toString("utf8"));
      } catch {
        return;
      }
      if (frame?.type === "signal" && typeof frame.to === "string") {
        const peer = room.get(frame.to);
        if (peer && peer !== self) send(peer, { type: "signal", from: self.identity, data: frame.data });
      } else if (frame?.type === "meta") {
        self.meta = frame.meta ?? null;
        for (const p of others()) send(p, { type: "meta", from: self.identity, meta: self.meta });
      }
    });
    ws.on("close", () => {
      if (room.get(self.identity) !== self) return;
      room.delete(self.identity);
      for (const p of room.values()) send(p, { type: "left", identity: self.identity });
      if (room.size === 0) calls.rooms.delete(grant.room);
    });
  });

  router.add("GET", "/__fake/calls", (ctx) =>
    ctx.json(200, {
      mode: calls.mode,
      url: calls.url,
      tokens: [...calls.tokens.values()],
      rooms: Object.fromEntries([...calls.rooms].map(([id, room]) => [id, [...room.keys()]])),
    }),
  );
  router.add("POST", "/__fake/calls", (ctx) => {
    const body = jsonBody(ctx);
    if (body.tokens !== undefined) {
      if (!["fake", "media-server", "garbage"].includes(body.tokens)) throw httpError(422, "tokens: fake | media-server | garbage");
      calls.mode = body.tokens;
    }
    if (body.drop_next_join !== undefined) calls.dropNextJoin = body.drop_next_join === true;
    if (body.url !== undefined) {
      if (typeof body.url !== "string") throw httpError(422, "url: text");
      calls.url = body.url;
    }
    ctx.empty(204);
  });
  router.add("POST", "/__fake/calls/drop", (ctx) => {
    const body = jsonBody(ctx);
    for (const room of calls.rooms.values()) {
      for (const peer of room.values()) if (body.identity === undefined || peer.identity === body.identity) peer.ws.close(4002, "dropped");
    }
    ctx.empty(204);
  });
}
