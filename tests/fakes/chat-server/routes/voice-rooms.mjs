// Who is in a voice channel, and invitations into one.
//   GET  /api/channels/:id/voice-presence  -> {participants: [{identity, name, muted, screen_sharing}]}
//        (a text channel answers an empty list)
//   POST /api/channels/:id/invite {user_id} -> 204; the invited member's social socket gets
//        {type "voice_invite", channel_id, space_id, caller, channel_name}
// The media server would know who is connected; here it is the fake conference's room
// (calls.mjs) unless a test set the list.
// Test control:
//   POST /__fake/voice-presence {channel_id, participants: [...] }   replaces the channel's list
//   GET  /__fake/voice-presence                                      every channel's list
// Ping is GET /api/health (health.mjs); its failures come from /__fake/fault.
import { httpError, jsonBody } from "../lib/http.mjs";
import { handle, requireUser } from "./auth.mjs";
import { authorOf, broadcast, memberOf, requireChannel, userById } from "./community.mjs";

const ID = "(?<id>[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})";
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

function rooms(state) {
  return state.features.voiceRooms;
}

/** Who the fake conference has in a channel's room, as the presence answer lists them. */
function conferencePeers(state, channelId) {
  const room = state.features.calls?.rooms.get(channelId);
  if (!room) return [];
  return [...room.values()].map((p) => ({ identity: p.identity, name: p.name, muted: p.meta?.muted === true, screen_sharing: false }));
}

export function register(router, state) {
  state.features.voiceRooms = new Map();
  state.onReset(() => rooms(state).clear());

  router.add("GET", "/__fake/voice-presence", (ctx) => ctx.json(200, Object.fromEntries(rooms(state))));

  router.add("POST", "/__fake/voice-presence", (ctx) => {
    const { channel_id: channelId, participants } = jsonBody(ctx);
    if (typeof channelId !== "string" || !UUID.test(channelId) || !Array.isArray(participants)) {
      throw Object.assign(new Error("channel_id: a UUID, participants: a list"), { status: 422 });
    }
    // Kept as given, so a test can hand the page malformed entries.
    if (participants.length) rooms(state).set(channelId.toLowerCase(), participants);
    else rooms(state).delete(channelId.toLowerCase());
    ctx.empty(204);
  });

  router.add(
    "GET",
    new RegExp(`^/api/channels/${ID}/voice-presence$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const channel = requireChannel(ctx, ctx.params.id, user);
      if (channel.kind !== "voice") return ctx.json(200, { participants: [] });
      ctx.json(200, { participants: rooms(state).get(channel.id) ?? conferencePeers(state, channel.id) });
    }),
  );

  router.add(
    "POST",
    new RegExp(`^/api/channels/${ID}/invite$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const channel = requireChannel(ctx, ctx.params.id, user);
      if (channel.kind !== "voice") throw httpError(400, "Пригласить можно только в голосовой канал");
      const { user_id: invitedId } = jsonBody(ctx);
      if (typeof invitedId !== "string" || !UUID.test(invitedId)) throw httpError(422, "Некорректный идентификатор");
      const invited = userById(state, invitedId.toLowerCase());
      if (!invited || !memberOf(state, channel.space_id, invited.id)) throw httpError(404, "Участник не найден");
      const frame = { type: "voice_invite", channel_id: channel.id, space_id: channel.space_id, caller: authorOf(user), channel_name: channel.name };
      broadcast(state, (s) => s.scope === "social" && s.user_id === invited.id, frame);
      ctx.empty(204);
    }),
  );
}

/**
 * A personal call that rings (call-token with notify other than "false"): the other
 * participants' social sockets get {type "incoming_call", conversation_id, caller}.
 */
export function ringConversation(ctx, conversation, caller) {
  if (ctx.url.searchParams.get("notify") === "false") return;
  const frame = { type: "incoming_call", conversation_id: conversation.id, caller: authorOf(caller) };
  broadcast(ctx.state, (s) => s.scope === "social" && s.user_id !== caller.id && conversation.participants.includes(s.user_id), frame);
}
