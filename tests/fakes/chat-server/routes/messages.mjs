// Channel messages of the fake service and the channel socket.
//   GET   /api/channels/:id/messages?limit=&before=&around=   a history page, oldest first
//   POST  /api/channels/:id/messages {content, attachment_ids?, poll?, event?} (extras.mjs) or {voice_attachment_id} or {custom_sticker_id} or {sticker_id}
//   PATCH /api/channels/:id/messages/:mid/pin {is_pinned}       moderators only
//   POST  /api/channels/:id/read {message_id}
//   WS    /api/channels/:id/ws?ticket=  frames from the client: message, typing, edit_message,
//         delete_message, toggle_reaction; to every socket of the channel: message,
//         message_updated, message_deleted, typing (others only), error (the sender only)
// Test control (never logged or faulted):
//   POST /__fake/community/messages {channel_id, content?, author?, count?, silent?}
//        a message from `author` (a username, default "mira") sent like a real one; with
//        `count`, that many numbered messages a minute apart ending now, told to nobody
//        (the answer lists their ids, oldest first)
//   POST /__fake/community/refuse {mode: "error"|"silent", message?, times?}
//        how the next texts sent over a channel socket are refused
// Registered before sockets.mjs: its endpoint for the channel scope is this one, and its
// sockets join the same list, so /__fake/sockets sees, feeds and closes them.
import { randomUUID } from "node:crypto";
import { httpError, jsonBody } from "../lib/http.mjs";
import { handle, requireUser, TEST_ACCOUNT } from "./auth.mjs";
import {
  authorOf,
  broadcast,
  community,
  isModerator,
  memberOf,
  requireChannel,
  SEED,
  tellMembers,
  userById,
} from "./community.mjs";
import { circleFor } from "./circles.mjs";
import { attachExtras, readExtras } from "./extras.mjs";
import { attachmentsFor } from "./files.mjs";
import { VOICE_PLACEHOLDER, voiceFor } from "./voice.mjs";
import { attachSticker, builtInSticker, stickerForMessage } from "./stickers.mjs";
import { TICKET_REFUSED } from "./sockets.mjs";
import { takeTicket } from "./tickets.mjs";

const REACTIONS = ["👍", "❤️", "😂", "🔥", "🎉", "👀"];
const ID = "(?<id>[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})";
const MID = "(?<mid>[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})";
const seedId = (n) => `9b0c0000-0000-4000-8000-${String(n).padStart(12, "0")}`;
/** The seeded history of "общий": five messages, the fourth mentions @tester; all read. */
export const SEED_MESSAGES = Object.freeze({ ids: [1, 2, 3, 4, 5].map(seedId), mention: seedId(4) });

/** Creation times strictly increase per channel, so the order of sending is the order of history. */
function nextTime(list, at = Date.now()) {
  const last = list.length > 0 ? Date.parse(list[list.length - 1].created_at) : 0;
  return new Date(Math.max(at, last + 1)).toISOString();
}

export function createMessage(state, channel, user, content, { at, id } = {}) {
  const list = community(state).messages.get(channel.id);
  const message = {
    id: id ?? randomUUID(),
    channel_id: channel.id,
    content,
    created_at: nextTime(list, at),
    author: authorOf(user),
    reactions: [],
    attachments: [],
    is_pinned: false,
    thread: null,
  };
  list.push(message);
  return message;
}

const toChannel = (channelId) => (s) => s.scope === "channel" && s.resource_id === channelId;

/** A new message told to the channel's sockets, and its activity to the members. */
export function announceMessage(state, channel, message) {
  broadcast(state, toChannel(channel.id), { type: "message", message });
  tellMembers(state, channel.space_id, { type: "channel_activity", channel_id: channel.id }, message.author.id);
}

function findMessage(state, channel, messageId) {
  const list = community(state).messages.get(channel.id);
  const at = list.findIndex((m) => m.id === messageId?.toLowerCase());
  return at < 0 ? null : { list, at, message: list[at] };
}

function historyPage(list, query) {
  const limit = Math.min(100, Math.max(1, Number(query.get("limit") ?? 50) || 50));
  const around = query.get("around");
  const before = query.get("before");
  const indexOf = (id) => {
    const at = list.findIndex((m) => m.id === id.toLowerCase());
    if (at < 0) throw httpError(404, "Сообщение не найдено");
    return at;
  };
  if (around) {
    const at = indexOf(around);
    const start = Math.max(0, Math.min(at - Math.floor(limit / 2), list.length - limit));
    return list.slice(start, start + limit);
  }
  const end = before ? indexOf(before) : list.length;
  return list.slice(Math.max(0, end - limit), end);
}

function seed(state) {
  const c = community(state);
  const general = c.channels.get(SEED.channels.general);
  const { mira, lev } = SEED.users;
  const min = 60_000;
  const start = Date.now() - 125 * min;
  const lines = [
    [mira, "Всем привет! Это общий чат лаборатории Zanvo 👋", 0],
    [lev, "Привет! Сегодня тестируем новую сборку клиента для компьютера.", 2],
    [lev, "Кто со мной в рейд вечером?", 3],
    [mira, "Я в деле. @tester, присоединишься? Нужен третий игрок.", 64],
    [lev, "Собираемся в 21:00 в «Голосовой». Ссылка на сборку — в #новости.", 66],
  ];
  lines.forEach(([author, text, offset], i) => {
    createMessage(state, general, userById(state, author.id), text, { at: start + offset * min, id: seedId(i + 1) });
  });
  c.messages.get(SEED.channels.general)[1].reactions = [{ emoji: "🔥", user_ids: [mira.id, TEST_ACCOUNT.user.id] }];
  c.reads.set(`${TEST_ACCOUNT.user.id}:${general.id}`, SEED_MESSAGES.ids[4]);
}

function handleFrame(state, socket, channel, user, data) {
  let frame;
  try {
    frame = JSON.parse(data);
  } catch {
    return;
  }
  if (typeof frame !== "object" || frame === null) return;
  const c = community(state);
  const reply = (f) => socket.ws.readyState === 1 && socket.ws.send(JSON.stringify(f));
  switch (frame.type) {
    case "message": {
      const content = typeof frame.content === "string" ? frame.content : "";
      if (content.trim() === "" || content.length > 4000) return reply({ type: "error", message: "Сообщение пустое или слишком длинное" });
      const refusal = c.refusals[0];
      if (refusal) {
        if (--refusal.left <= 0) c.refusals.shift();
        if (refusal.mode === "error") reply({ type: "error", ...(refusal.message ? { message: refusal.message } : {}) });
        return;
      }
      return announceMessage(state, channel, createMessage(state, channel, user, content));
    }
    case "typing":
      if (typeof frame.active !== "boolean") return;
      return broadcast(state, (s) => toChannel(channel.id)(s) && s.user_id !== user.id, {
        type: "typing",
        user_id: user.id,
        active: frame.active,
        display_name: user.display_name,
      });
    case "edit_message": {
      const found = findMessage(state, channel, frame.message_id);
      if (!found || found.message.author.id !== user.id || typeof frame.content !== "string" || frame.content.trim() === "") {
        return reply({ type: "error", message: "Нельзя изменить это сообщение" });
      }
      found.message.content = frame.content;
      return broadcast(state, toChannel(channel.id), { type: "message_updated", message: found.message });
    }
    case "delete_message": {
      const found = findMessage(state, channel, frame.message_id);
      if (!found || (found.message.author.id !== user.id && !isModerator(state, channel.space_id, user.id))) {
        return reply({ type: "error", message: "Нельзя удалить это сообщение" });
      }
      found.list.splice(found.at, 1);
      return broadcast(state, toChannel(channel.id), { type: "message_deleted", message_id: found.message.id });
    }
    case "toggle_reaction": {
      const found = findMessage(state, channel, frame.message_id);
      if (!found || !REACTIONS.includes(frame.emoji)) return reply({ type: "error", message: "Реакция недоступна" });
      const reactions = found.message.reactions;
      let entry = reactions.find((r) => r.emoji === frame.emoji);
      if (!entry) reactions.push((entry = { emoji: frame.emoji, user_ids: [] }));
      entry.user_ids = entry.user_ids.includes(user.id) ? entry.user_ids.filter((u) => u !== user.id) : [...entry.user_ids, user.id];
      found.message.reactions = reactions.filter((r) => r.user_ids.length > 0);
      return broadcast(state, toChannel(channel.id), { type: "message_updated", message: found.message });
    }
    default:
  }
}

export function register(router, state) {
  let nextSocketId = 1_000_000;
  seed(state);
  state.onReset(() => seed(state));

  router.ws(new RegExp(`^/api/channels/${ID}/ws$`), (ws, ctx) => {
    const channelId = ctx.params.id.toLowerCase();
    const entry = takeTicket(state, ctx.url.searchParams.get("ticket") ?? "", "channel", channelId);
    if (!entry) return ws.close(TICKET_REFUSED, "ticket refused");
    // A channel the community does not know is a plain socket: it only records what it gets.
    const channel = community(state).channels.get(channelId) ?? null;
    const user = userById(state, entry.userId);
    if (channel && !(user && memberOf(state, channel.space_id, user.id))) return ws.close(4403, "no access");
    const socket = { id: nextSocketId++, scope: "channel", resource_id: channelId, user_id: entry.userId, received: [], ws };
    const open = state.features.sockets;
    open.add(socket);
    ws.on("message", (data) => {
      const text = data.toString("utf8");
      socket.received.push(text);
      if (channel) handleFrame(state, socket, channel, user, text);
    });
    ws.on("close", () => open.delete(socket));
  });

  router.add(
    "GET",
    new RegExp(`^/api/channels/${ID}/messages$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const channel = requireChannel(ctx, ctx.params.id, user);
      ctx.json(200, historyPage(community(state).messages.get(channel.id), ctx.url.searchParams));
    }),
  );

  router.add(
    "POST",
    new RegExp(`^/api/channels/${ID}/messages$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const channel = requireChannel(ctx, ctx.params.id, user);
      const body = jsonBody(ctx);
      const { content: text, attachment_ids: attachmentIds = [], voice_attachment_id: voiceId, video_circle_attachment_id: circleId, custom_sticker_id: stickerId = null, sticker_id: builtInId = null } = body;
      const extras = readExtras(body);
      const voice = voiceId === undefined ? null : voiceFor(state, voiceId, user, { channel_id: channel.id });
      const circle = circleId === undefined ? null : circleFor(state, circleId, user, { channel_id: channel.id });
      const sticker = stickerId === null ? null : stickerForMessage(state, user, stickerId);
      const builtIn = builtInId === null ? null : builtInSticker(builtInId);
      // A voice note, a circle or a sticker may come alone.
      const content = voice ? VOICE_PLACEHOLDER : text === undefined && (circle || sticker || builtIn) ? "" : text;
      if (typeof content !== "string" || content.length > 4000) throw httpError(422, "Сообщение слишком длинное");
      const attachments = voice ? [voice.attachment] : attachmentsFor(state, attachmentIds, user, { channel_id: channel.id });
      const message = createMessage(state, channel, user, content);
      message.attachments = attachments;
      if (voice) message.voice_note = voice.voice_note;
      if (circle) message.video_circle = circle;
      if (sticker) attachSticker(state, message, sticker);
      if (builtIn) message.sticker_id = builtIn;
      attachExtras(state, message, extras, channel);
      announceMessage(state, channel, message);
      ctx.json(200, message);
    }),
  );

  router.add(
    "PATCH",
    new RegExp(`^/api/channels/${ID}/messages/${MID}/pin$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const channel = requireChannel(ctx, ctx.params.id, user);
      if (!isModerator(state, channel.space_id, user.id)) throw httpError(403, "Недостаточно прав");
      const found = findMessage(state, channel, ctx.params.mid);
      if (!found) throw httpError(404, "Сообщение не найдено");
      found.message.is_pinned = jsonBody(ctx).is_pinned === true;
      broadcast(state, toChannel(channel.id), { type: "message_updated", message: found.message });
      ctx.json(200, found.message);
    }),
  );

  router.add(
    "POST",
    new RegExp(`^/api/channels/${ID}/read$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const channel = requireChannel(ctx, ctx.params.id, user);
      const { message_id: messageId } = jsonBody(ctx);
      if (!findMessage(state, channel, messageId)) throw httpError(404, "Сообщение не найдено");
      community(state).reads.set(`${user.id}:${channel.id}`, messageId.toLowerCase());
      broadcast(state, (s) => s.scope === "social" && s.user_id === user.id, { type: "channel_read", channel_id: channel.id });
      ctx.empty(204);
    }),
  );

  router.add("POST", "/__fake/community/messages", (ctx) => {
    const body = jsonBody(ctx);
    const channel = community(state).channels.get(String(body.channel_id ?? "").toLowerCase());
    if (!channel) throw httpError(422, "unknown channel_id");
    const username = body.author ?? "mira";
    const user = [...state.features.accounts.users.values()].find((u) => u.username === username);
    if (!user) throw httpError(422, "unknown author");
    if (body.count !== undefined) {
      if (!Number.isInteger(body.count) || body.count < 1 || body.count > 20_000) throw httpError(422, "count must be 1..20000");
      const start = Date.now() - body.count * 60_000;
      const made = [];
      for (let i = 0; i < body.count; i++) made.push(createMessage(state, channel, user, `${body.content ?? "Сообщение"} ${i + 1}`, { at: start + i * 60_000 }));
      return ctx.json(200, { first: made[0].id, last: made.at(-1).id, count: made.length, ids: made.map((m) => m.id) });
    }
    if (typeof body.content !== "string") throw httpError(422, "content must be a text");
    const message = createMessage(state, channel, user, body.content);
    if (body.silent !== true) announceMessage(state, channel, message);
    ctx.json(200, message);
  });

  router.add("POST", "/__fake/community/refuse", (ctx) => {
    const body = jsonBody(ctx);
    if (body.mode !== "error" && body.mode !== "silent") throw httpError(422, "mode must be error or silent");
    const times = body.times ?? 1;
    if (!Number.isInteger(times) || times < 1) throw httpError(422, "times must be a positive integer");
    community(state).refusals.push({ mode: body.mode, message: typeof body.message === "string" ? body.message : null, left: times });
    ctx.json(200, { refusals: community(state).refusals.length });
  });
}


/**
 * A message of `userId` in a channel, told to its sockets like a sent one (the scheduled
 * queue delivers through this); null when the channel is unknown or the user no member.
 */
export function deliverToChannel(state, channelId, userId, content, attachments = []) {
  const channel = community(state).channels.get(channelId);
  const user = userById(state, userId);
  if (!channel || !user || !memberOf(state, channel.space_id, user.id)) return null;
  const message = createMessage(state, channel, user, content);
  message.attachments = attachments;
  announceMessage(state, channel, message);
  return message;
}
