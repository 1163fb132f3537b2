// Personal and group conversations of the fake service, the social overview
// and the conversation socket. Seeded: the test account is friends with mira
// and lev, has a conversation with mira (two messages, read) and a group
// "Рейд-пати" with mira and lev.
//   GET  /api/social/overview                     {friends, incoming, outgoing, conversations}
//   POST /api/social/conversations/with/:userId   the conversation with a friend (made when missing)
//   GET  /api/social/conversations/:id/messages?limit=&before=&around=   a history page, oldest first
//   POST /api/social/conversations/:id/messages {content, attachment_ids?} or {voice_attachment_id} or {custom_sticker_id} or {sticker_id}
//   POST /api/social/conversations/:id/read {message_id} -> {unread_count}
//   WS   /api/social/conversations/:id/ws?ticket=  frames from the client: message, typing;
//        to every socket of the conversation: message, typing (others only), error (the sender only);
//        to the other participants' social sockets: direct_unread and message_notification
// Test control (never logged or faulted):
//   GET  /__fake/social                           the whole state
//   POST /__fake/social/session {username}        a signed-in token of any known user
//   POST /__fake/social/messages {conversation_id, author?, content?, count?, silent?}
//        a message from `author` (a username, default "mira") sent like a real one; with
//        `count`, that many numbered messages a minute apart ending now, told to nobody
//   POST /__fake/social/read-status {status, times?}   the next read calls fail with `status`
//   POST /__fake/social/clear                     no friendships and no conversations (until reset)
// Registered before sockets.mjs: its endpoint for the direct scope is this one.
import { randomBytes, randomUUID } from "node:crypto";
import { httpError, jsonBody } from "../lib/http.mjs";
import { accounts, handle, requireUser, TEST_ACCOUNT } from "./auth.mjs";
import { authorOf, broadcast, community, SEED, userById } from "./community.mjs";
import { circleFor } from "./circles.mjs";
import { attachmentsFor } from "./files.mjs";
import { VOICE_PLACEHOLDER, voiceFor } from "./voice.mjs";
import { attachSticker, builtInSticker, stickerForMessage } from "./stickers.mjs";
import { TICKET_REFUSED } from "./sockets.mjs";
import { takeTicket } from "./tickets.mjs";

const ID = "(?<id>[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})";
const sid = (n) => `3c5e0000-0000-4000-8000-${String(n).padStart(12, "0")}`;

export const SOCIAL_SEED = Object.freeze({
  friendships: { mira: sid(1), lev: sid(2) },
  conversations: { mira: sid(11), group: sid(12) },
  messages: [sid(21), sid(22)],
});

export function social(state) {
  return state.features.social;
}

function nextTime(list, at = Date.now()) {
  const last = list.length > 0 ? Date.parse(list[list.length - 1].created_at) : 0;
  return new Date(Math.max(at, last + 1)).toISOString();
}

function createMessage(conversation, user, content, { at, id } = {}) {
  const message = {
    id: id ?? randomUUID(),
    conversation_id: conversation.id,
    content,
    created_at: nextTime(conversation.messages, at),
    author: authorOf(user),
    reactions: [],
    attachments: [],
  };
  conversation.messages.push(message);
  return message;
}

function seed(state) {
  const { mira, lev } = SEED.users;
  const me = TEST_ACCOUNT.user.id;
  const s = {
    friendships: [
      { id: SOCIAL_SEED.friendships.mira, users: [me, mira.id] },
      { id: SOCIAL_SEED.friendships.lev, users: [me, lev.id] },
    ],
    conversations: new Map(),
    readFailures: [],
  };
  state.features.social = s;
  const direct = { id: SOCIAL_SEED.conversations.mira, is_group: false, title: null, owner_id: null, participants: [me, mira.id], messages: [], reads: new Map() };
  const group = { id: SOCIAL_SEED.conversations.group, is_group: true, title: "Рейд-пати", owner_id: me, participants: [me, mira.id, lev.id], messages: [], reads: new Map() };
  s.conversations.set(direct.id, direct);
  s.conversations.set(group.id, group);
  const start = Date.now() - 90 * 60_000;
  createMessage(direct, userById(state, mira.id), "Привет! Как тебе новая сборка?", { at: start, id: SOCIAL_SEED.messages[0] });
  createMessage(direct, userById(state, me), "Пока всё летает 🚀", { at: start + 60_000, id: SOCIAL_SEED.messages[1] });
  direct.reads.set(me, SOCIAL_SEED.messages[1]);
  direct.reads.set(mira.id, SOCIAL_SEED.messages[1]);
}

/** Accepted friendships of a user; a friendship without a status is accepted. */
export const friendsOf = (state, userId) =>
  social(state)
    .friendships.filter((f) => f.users.includes(userId) && (f.status ?? "accepted") === "accepted")
    .map((f) => ({ id: f.id, peer: f.users.find((u) => u !== userId) }));

/** Pending requests: incoming were sent to the user, outgoing by the user. */
const requestsOf = (state, userId, incoming) =>
  social(state)
    .friendships.filter((f) => f.status === "pending" && f.users.includes(userId) && (f.from === userId) !== incoming)
    .map((f) => ({ id: f.id, peer: f.users.find((u) => u !== userId) }));

function presenceOf(state, userId) {
  return community(state)?.presence.get(userId) ?? { status: "offline" };
}

function unreadFor(conversation, userId) {
  const mark = conversation.reads.get(userId) ?? null;
  const from = mark === null ? 0 : conversation.messages.findIndex((m) => m.id === mark) + 1;
  return conversation.messages.slice(from).filter((m) => m.author.id !== userId).length;
}

export function entryOf(state, conversation, userId) {
  const users = conversation.participants.map((id) => userById(state, id)).filter(Boolean).map(authorOf);
  const peer = users.find((u) => u.id !== userId) ?? users[0];
  const last = conversation.messages.at(-1);
  const entry = {
    id: conversation.id,
    user: conversation.is_group
      ? { id: conversation.id, username: "group", display_name: conversation.title, avatar_color: "#7c8cff" }
      : peer,
    is_group: conversation.is_group,
    title: conversation.title,
    owner_id: conversation.owner_id,
    participants: users,
    last_message: last ? { content: last.content } : null,
    unread_count: unreadFor(conversation, userId),
  };
  if (!conversation.is_group && peer) entry.presence = presenceOf(state, peer.id);
  return entry;
}

function requireConversation(ctx, id, user) {
  const conversation = social(ctx.state).conversations.get(id.toLowerCase());
  if (!conversation) throw httpError(404, "Диалог не найден");
  if (!conversation.participants.includes(user.id)) throw httpError(403, "Нет доступа к диалогу");
  return conversation;
}

function historyPage(list, query) {
  const limit = Math.min(100, Math.max(1, Number(query.get("limit") ?? 100) || 100));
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

const toConversation = (id) => (s) => s.scope === "direct" && s.resource_id === id;

/** A new message told to the conversation's sockets and to the other participants. */
function announce(state, conversation, message) {
  broadcast(state, toConversation(conversation.id), { type: "message", message });
  for (const userId of conversation.participants) {
    if (userId === message.author.id) continue;
    const toUser = (s) => s.scope === "social" && s.user_id === userId;
    broadcast(state, toUser, { type: "direct_unread", conversation_id: conversation.id, unread_count: unreadFor(conversation, userId) });
    broadcast(state, toUser, {
      type: "message_notification",
      message_id: message.id,
      author_id: message.author.id,
      conversation_id: conversation.id,
      title: conversation.is_group ? conversation.title : message.author.display_name,
      preview: message.content.slice(0, 140),
    });
  }
}

/** A message `user` posts to a conversation, told like one sent through its route. */
export function postToConversation(state, conversation, user, content, extra = {}) {
  const message = Object.assign(createMessage(conversation, user, content), extra);
  announce(state, conversation, message);
  return message;
}

function handleFrame(state, socket, conversation, user, data) {
  let frame;
  try {
    frame = JSON.parse(data);
  } catch {
    return;
  }
  if (typeof frame !== "object" || frame === null) return;
  const reply = (f) => socket.ws.readyState === 1 && socket.ws.send(JSON.stringify(f));
  if (frame.type === "message") {
    const content = typeof frame.content === "string" ? frame.content : "";
    if (content.trim() === "" || content.length > 4000) return reply({ type: "error", message: "Сообщение пустое или слишком длинное" });
    announce(state, conversation, createMessage(conversation, user, content));
  } else if (frame.type === "typing" && typeof frame.active === "boolean") {
    broadcast(state, (s) => toConversation(conversation.id)(s) && s.user_id !== user.id, {
      type: "typing",
      user_id: user.id,
      active: frame.active,
      display_name: user.display_name,
    });
  }
}

export function register(router, state) {
  let nextSocketId = 2_000_000;
  seed(state);
  state.onReset(() => seed(state));

  router.ws(new RegExp(`^/api/social/conversations/${ID}/ws$`), (ws, ctx) => {
    const id = ctx.params.id.toLowerCase();
    const entry = takeTicket(state, ctx.url.searchParams.get("ticket") ?? "", "direct", id);
    if (!entry) return ws.close(TICKET_REFUSED, "ticket refused");
    // A conversation the fake does not know is a plain socket: it only records what it gets.
    const conversation = social(state).conversations.get(id) ?? null;
    const user = userById(state, entry.userId);
    if (conversation && !(user && conversation.participants.includes(user.id))) return ws.close(4403, "no access");
    const socket = { id: nextSocketId++, scope: "direct", resource_id: id, user_id: entry.userId, received: [], ws };
    const open = state.features.sockets;
    open.add(socket);
    ws.on("message", (data) => {
      const text = data.toString("utf8");
      socket.received.push(text);
      if (conversation) handleFrame(state, socket, conversation, user, text);
    });
    ws.on("close", () => open.delete(socket));
  });

  router.add(
    "GET",
    "/api/social/overview",
    handle((ctx) => {
      const user = requireUser(ctx);
      const people = (list) =>
        list
          .map(({ id, peer }) => ({ id, user: userById(state, peer), presence: presenceOf(state, peer) }))
          .filter((f) => f.user)
          .map((f) => ({ ...f, user: authorOf(f.user) }));
      const friends = people(friendsOf(state, user.id));
      const incoming = people(requestsOf(state, user.id, true));
      const outgoing = people(requestsOf(state, user.id, false));
      const conversations = [...social(state).conversations.values()]
        .filter((c) => c.participants.includes(user.id))
        .sort((a, b) => Date.parse(b.messages.at(-1)?.created_at ?? 0) - Date.parse(a.messages.at(-1)?.created_at ?? 0))
        .map((c) => entryOf(state, c, user.id));
      ctx.json(200, { friends, incoming, outgoing, conversations });
    }),
  );

  router.add(
    "POST",
    new RegExp(`^/api/social/conversations/with/${ID}$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const peerId = ctx.params.id.toLowerCase();
      if (!friendsOf(state, user.id).some((f) => f.peer === peerId)) throw httpError(403, "Можно писать только друзьям");
      const s = social(state);
      let conversation = [...s.conversations.values()].find(
        (c) => !c.is_group && c.participants.includes(user.id) && c.participants.includes(peerId),
      );
      if (!conversation) {
        conversation = { id: randomUUID(), is_group: false, title: null, owner_id: null, participants: [user.id, peerId], messages: [], reads: new Map() };
        s.conversations.set(conversation.id, conversation);
      }
      ctx.json(200, entryOf(state, conversation, user.id));
    }),
  );

  router.add(
    "GET",
    new RegExp(`^/api/social/conversations/${ID}/messages$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const conversation = requireConversation(ctx, ctx.params.id, user);
      ctx.json(200, historyPage(conversation.messages, ctx.url.searchParams));
    }),
  );

  router.add(
    "POST",
    new RegExp(`^/api/social/conversations/${ID}/messages$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const conversation = requireConversation(ctx, ctx.params.id, user);
      const { content: text, attachment_ids: attachmentIds = [], voice_attachment_id: voiceId, video_circle_attachment_id: circleId, custom_sticker_id: stickerId = null, sticker_id: builtInId = null } = jsonBody(ctx);
      const voice = voiceId === undefined ? null : voiceFor(state, voiceId, user, { conversation_id: conversation.id });
      const circle = circleId === undefined ? null : circleFor(state, circleId, user, { conversation_id: conversation.id });
      const sticker = stickerId === null ? null : stickerForMessage(state, user, stickerId);
      const builtIn = builtInId === null ? null : builtInSticker(builtInId);
      // A voice note, a circle or a sticker may come alone.
      const content = voice ? VOICE_PLACEHOLDER : text === undefined && (circle || sticker || builtIn) ? "" : text;
      if (typeof content !== "string" || content.length > 4000) throw httpError(422, "Сообщение слишком длинное");
      const attachments = voice ? [voice.attachment] : attachmentsFor(state, attachmentIds, user, { conversation_id: conversation.id });
      const message = createMessage(conversation, user, content);
      message.attachments = attachments;
      if (voice) message.voice_note = voice.voice_note;
      if (circle) message.video_circle = circle;
      if (sticker) attachSticker(state, message, sticker);
      if (builtIn) message.sticker_id = builtIn;
      announce(state, conversation, message);
      ctx.json(200, message);
    }),
  );

  router.add(
    "POST",
    new RegExp(`^/api/social/conversations/${ID}/read$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const conversation = requireConversation(ctx, ctx.params.id, user);
      const failure = social(state).readFailures[0];
      if (failure) {
        if (--failure.left <= 0) social(state).readFailures.shift();
        throw httpError(failure.status, "Отметка прочтения недоступна");
      }
      const { message_id: messageId } = jsonBody(ctx);
      const at = conversation.messages.findIndex((m) => m.id === String(messageId ?? "").toLowerCase());
      if (at < 0) throw httpError(422, "Сообщение не найдено");
      conversation.reads.set(user.id, conversation.messages[at].id);
      const unread = unreadFor(conversation, user.id);
      broadcast(state, (s) => s.scope === "social" && s.user_id === user.id, {
        type: "direct_read",
        conversation_id: conversation.id,
        unread_count: unread,
      });
      ctx.json(200, { unread_count: unread });
    }),
  );

  router.add("GET", "/__fake/social", (ctx) => {
    const s = social(state);
    ctx.json(200, {
      friendships: s.friendships,
      conversations: [...s.conversations.values()].map((c) => ({ ...c, reads: Object.fromEntries(c.reads) })),
    });
  });

  router.add("POST", "/__fake/social/session", (ctx) => {
    const { username } = jsonBody(ctx);
    const user = [...accounts(state).users.values()].find((u) => u.username === username);
    if (!user) throw httpError(422, "unknown username");
    const token = randomBytes(24).toString("base64url");
    accounts(state).sessions.set(token, user.id);
    ctx.json(200, { token, user });
  });

  router.add("POST", "/__fake/social/messages", (ctx) => {
    const body = jsonBody(ctx);
    const conversation = social(state).conversations.get(String(body.conversation_id ?? "").toLowerCase());
    if (!conversation) throw httpError(422, "unknown conversation_id");
    const username = body.author ?? "mira";
    const user = [...accounts(state).users.values()].find((u) => u.username === username);
    if (!user || !conversation.participants.includes(user.id)) throw httpError(422, "unknown author");
    if (body.count !== undefined) {
      if (!Number.isInteger(body.count) || body.count < 1 || body.count > 20_000) throw httpError(422, "count must be 1..20000");
      const start = Date.now() - body.count * 60_000;
      const made = [];
      for (let i = 0; i < body.count; i++) made.push(createMessage(conversation, user, `${body.content ?? "Сообщение"} ${i + 1}`, { at: start + i * 60_000 }));
      return ctx.json(200, { first: made[0].id, last: made.at(-1).id, count: made.length, ids: made.map((m) => m.id) });
    }
    if (typeof body.content !== "string") throw httpError(422, "content must be a text");
    const message = createMessage(conversation, user, body.content);
    if (body.silent !== true) announce(state, conversation, message);
    ctx.json(200, message);
  });

  router.add("POST", "/__fake/social/clear", (ctx) => {
    social(state).friendships = [];
    social(state).conversations.clear();
    ctx.empty(204);
  });

  router.add("POST", "/__fake/social/read-status", (ctx) => {
    const { status, times = 1 } = jsonBody(ctx);
    if (!Number.isInteger(status) || status < 400 || status > 599) throw httpError(422, "status must be 400..599");
    if (!Number.isInteger(times) || times < 1) throw httpError(422, "times must be a positive integer");
    social(state).readFailures.push({ status, left: times });
    ctx.json(200, { pending: social(state).readFailures.length });
  });
}
