// Communities of the fake service: spaces with their categories, channels,
// roles and members, the unread counters and presence. Seeded with one space
// the test account belongs to (SEED); messages live in messages.mjs.
//   GET  /api/spaces                     POST /api/spaces {name}     POST /api/spaces/join {invite_code}
//   GET  /api/spaces/:id/channels|members|categories|roles            POST /api/spaces/:id/channels
//   GET  /api/community/unread           GET  /api/social/presence
// Private channels (community-settings.mjs sets their access) are listed and opened only for
// the owner and the roles admitted.
// Test control (never logged or faulted):
//   GET  /__fake/community               the whole state
//   POST /__fake/community/read {channel_id, message_id|null, user_id?}   the user's read mark
import { randomUUID } from "node:crypto";
import { httpError, jsonBody } from "../lib/http.mjs";
import { accounts, handle, requireUser, TEST_ACCOUNT, validationError } from "./auth.mjs";

const id = (n) => `7a1d3f20-0000-4000-8000-${String(n).padStart(12, "0")}`;

export const SEED = Object.freeze({
  space: id(1),
  inviteCode: "ZANVO-LAB",
  categories: { general: id(11), games: id(12) },
  channels: { general: id(101), news: id(102), raids: id(103), voice: id(104) },
  roles: { founder: id(201), player: id(202) },
  users: {
    mira: { id: id(301), username: "mira", display_name: "Мира Соколова", avatar_color: "#ff74c8" },
    lev: { id: id(302), username: "lev.k", display_name: "Лев Котов", avatar_color: "#7e7cff" },
    nika: { id: id(303), username: "nika", display_name: "Ника", avatar_color: "#c66bff" },
  },
});

const NAME_CHAR = "A-Za-z0-9_.\\-";

/** The community state of the fake. */
export function community(state) {
  return state.features.community;
}

export function userById(state, userId) {
  return accounts(state).users.get(userId) ?? null;
}

export function authorOf(user) {
  return { id: user.id, username: user.username, display_name: user.display_name, avatar_color: user.avatar_color ?? null };
}

export function mentions(content, username) {
  const escaped = username.replace(/[.*+?^${}()|[\]\\/-]/g, "\\$&");
  return new RegExp(`(?<![${NAME_CHAR}])@${escaped}(?![${NAME_CHAR}])`, "i").test(content);
}

export function memberOf(state, spaceId, userId) {
  return community(state).members.get(spaceId)?.get(userId) ?? null;
}

export function isModerator(state, spaceId, userId) {
  const m = memberOf(state, spaceId, userId);
  return m !== null && (m.role === "owner" || m.can_moderate);
}

/** The space of a request, or 404 / 403. */
export function requireSpace(ctx, spaceId, user) {
  const space = community(ctx.state).spaces.get(spaceId.toLowerCase());
  if (!space) throw httpError(404, "Сервер не найден");
  if (!memberOf(ctx.state, space.id, user.id)) throw httpError(403, "Нет доступа к серверу");
  return space;
}

/** Whether the user holds `right` in the space: owner, moderator (manage rights) or a role granting it. */
export function hasRight(state, spaceId, userId, right) {
  const m = memberOf(state, spaceId, userId);
  if (!m) return false;
  if (m.role === "owner") return true;
  if (m.can_moderate && (right === "manage_channels" || right === "manage_messages")) return true;
  const roles = community(state).roles;
  return m.role_ids.some((id) => roles.get(id)?.[right] === true);
}

/** A private channel admits the owner and the roles given access. */
export function canSeeChannel(state, channel, userId) {
  const m = memberOf(state, channel.space_id, userId);
  if (!m) return false;
  if (!channel.is_private || m.role === "owner") return true;
  // A locked temporary room stays open to the member who made it.
  if (channel.temporary_owner_id === userId) return true;
  return m.role_ids.some((id) => (channel.access_role_ids ?? []).includes(id));
}

/** The channel of a request, or 404 / 403. */
export function requireChannel(ctx, channelId, user) {
  const channel = community(ctx.state).channels.get(channelId.toLowerCase());
  if (!channel) throw httpError(404, "Канал не найден");
  if (!canSeeChannel(ctx.state, channel, user.id)) throw httpError(403, "Нет доступа к каналу");
  return channel;
}

export function channelView(state, channel, userId) {
  const { access_role_ids, ...record } = channel;
  const right = (key) => key.startsWith("manage_") ? hasRight(state, channel.space_id, userId, key) : true;
  return {
    ...record,
    permissions: Object.fromEntries(
      ["view_channels", "send_messages", "connect_voice", "share_screen", "manage_channels", "manage_messages"].map((key) => [key, right(key)]),
    ),
  };
}

/** How others see a presence: the chosen mode stays private and invisible reads offline. */
export function publicPresence(presence) {
  const { mode, ...rest } = presence;
  return mode === "invisible" ? { status: "offline", custom_status: null, last_seen_at: new Date().toISOString() } : rest;
}

/** Sends a frame to every open socket that matches. */
export function broadcast(state, match, frame) {
  const text = JSON.stringify(frame);
  for (const s of state.features.sockets ?? []) {
    if (match(s) && s.ws.readyState === 1) s.ws.send(text);
  }
}

/** Tells the members of a space (their social sockets) that something changed. */
export function tellMembers(state, spaceId, frame, except = null) {
  const members = community(state).members.get(spaceId);
  if (!members) return;
  broadcast(state, (s) => s.scope === "social" && members.has(s.user_id) && s.user_id !== except, frame);
}

function unreadFor(state, userId, channel) {
  const c = community(state);
  const list = c.messages.get(channel.id) ?? [];
  const mark = c.reads.get(`${userId}:${channel.id}`) ?? null;
  const from = mark === null ? 0 : list.findIndex((m) => m.id === mark) + 1;
  const user = userById(state, userId);
  let unread = 0;
  let mentionCount = 0;
  let first = null;
  for (const m of list.slice(from)) {
    if (m.author.id === userId) continue;
    unread += 1;
    if (first === null) first = m.id;
    if (user && mentions(m.content, user.username)) mentionCount += 1;
  }
  return {
    channel_id: channel.id,
    space_id: channel.space_id,
    unread_count: unread,
    mention_count: mentionCount,
    first_unread_id: first,
    thread_unread_count: 0,
    thread_mention_count: 0,
  };
}

function addChannel(c, spaceId, fields) {
  const position = [...c.channels.values()].filter((ch) => ch.space_id === spaceId).length;
  const channel = {
    id: fields.id ?? randomUUID(),
    space_id: spaceId,
    name: fields.name,
    kind: fields.kind ?? "text",
    is_forum: fields.is_forum ?? false,
    category_id: fields.category_id ?? null,
    position: fields.position ?? position,
    topic: fields.topic ?? null,
    slowmode_seconds: 0,
    is_private: false,
  };
  c.channels.set(channel.id, channel);
  c.messages.set(channel.id, []);
  return channel;
}

function seed(state) {
  const users = accounts(state).users;
  for (const u of Object.values(SEED.users)) {
    users.set(u.id, { ...u, is_admin: false, email: `${u.username}@zanvo.test`, bio: null, favorite_games: null, banner_color: null });
  }
  const c = {
    spaces: new Map(),
    channels: new Map(),
    categories: new Map(),
    roles: new Map(),
    members: new Map(),
    messages: new Map(),
    reads: new Map(),
    presence: new Map([
      [TEST_ACCOUNT.user.id, { status: "online", mode: "online", custom_status: null }],
      [SEED.users.mira.id, { status: "online", custom_status: "Собираю рейд на вечер" }],
      [SEED.users.lev.id, { status: "idle", custom_status: null, game: "Factorio" }],
      [SEED.users.nika.id, { status: "offline", custom_status: null, last_seen_at: new Date(Date.now() - 3_600_000).toISOString() }],
    ]),
    /** How the next texts sent over a channel socket are refused: {mode, message}. */
    refusals: [],
  };
  state.features.community = c;

  const space = { id: SEED.space, name: "Zanvo Лаборатория", owner_id: SEED.users.mira.id, invite_code: SEED.inviteCode };
  c.spaces.set(space.id, space);
  c.categories.set(SEED.categories.general, { id: SEED.categories.general, space_id: space.id, name: "Общее", position: 0 });
  c.categories.set(SEED.categories.games, { id: SEED.categories.games, space_id: space.id, name: "Игры", position: 1 });
  c.roles.set(SEED.roles.founder, { id: SEED.roles.founder, space_id: space.id, name: "Основатель", color: "#ff74c8" });
  c.roles.set(SEED.roles.player, { id: SEED.roles.player, space_id: space.id, name: "Игрок", color: "#3ecf8e" });
  c.members.set(
    space.id,
    new Map([
      [SEED.users.mira.id, { role: "owner", can_moderate: true, role_ids: [SEED.roles.founder] }],
      [SEED.users.lev.id, { role: "member", can_moderate: false, role_ids: [SEED.roles.player] }],
      [SEED.users.nika.id, { role: "member", can_moderate: false, role_ids: [] }],
      [TEST_ACCOUNT.user.id, { role: "member", can_moderate: false, role_ids: [SEED.roles.player] }],
    ]),
  );
  const general = SEED.categories.general;
  const games = SEED.categories.games;
  addChannel(c, space.id, { id: SEED.channels.general, name: "общий", category_id: general, topic: "Главный чат лаборатории: новости сборок и планы" });
  addChannel(c, space.id, { id: SEED.channels.news, name: "новости", category_id: general });
  addChannel(c, space.id, { id: SEED.channels.raids, name: "рейды", category_id: games });
  addChannel(c, space.id, { id: SEED.channels.voice, name: "Голосовая", kind: "voice", category_id: games });
}

export function register(router, state) {
  seed(state);
  state.onReset(() => seed(state));

  router.add(
    "GET",
    "/api/spaces",
    handle((ctx) => {
      const user = requireUser(ctx);
      const c = community(state);
      ctx.json(200, [...c.spaces.values()].filter((s) => memberOf(state, s.id, user.id)));
    }),
  );

  router.add(
    "POST",
    "/api/spaces",
    handle((ctx) => {
      const user = requireUser(ctx);
      const { name } = jsonBody(ctx);
      if (typeof name !== "string" || name.trim().length < 2) throw validationError([["name", "String should have at least 2 characters", "string_too_short"]]);
      const c = community(state);
      const space = { id: randomUUID(), name: name.trim(), owner_id: user.id, invite_code: randomUUID().slice(0, 8).toUpperCase() };
      c.spaces.set(space.id, space);
      c.members.set(space.id, new Map([[user.id, { role: "owner", can_moderate: true, role_ids: [] }]]));
      addChannel(c, space.id, { name: "общий" });
      addChannel(c, space.id, { name: "Голосовой", kind: "voice" });
      ctx.json(200, space);
    }),
  );

  router.add(
    "POST",
    "/api/spaces/join",
    handle((ctx) => {
      const user = requireUser(ctx);
      const { invite_code: code } = jsonBody(ctx);
      if (typeof code !== "string" || code.length < 4) throw validationError([["invite_code", "String should have at least 4 characters", "string_too_short"]]);
      const space = [...community(state).spaces.values()].find((s) => s.invite_code.toLowerCase() === code.trim().toLowerCase());
      if (!space) throw httpError(404, "Приглашение не найдено");
      const members = community(state).members.get(space.id);
      if (!members.has(user.id)) {
        members.set(user.id, { role: "member", can_moderate: false, role_ids: [] });
        tellMembers(state, space.id, { type: "community_changed" }, user.id);
      }
      ctx.json(200, space);
    }),
  );

  const SPACE = /^\/api\/spaces\/(?<id>[0-9a-fA-F-]{36})\/(?<what>channels|members|categories|roles)$/;
  router.add(
    "GET",
    SPACE,
    handle((ctx) => {
      const user = requireUser(ctx);
      const space = requireSpace(ctx, ctx.params.id, user);
      const c = community(state);
      const inSpace = (map) => [...map.values()].filter((x) => x.space_id === space.id).sort((a, b) => (a.position ?? 0) - (b.position ?? 0));
      switch (ctx.params.what) {
        case "channels":
          return ctx.json(200, inSpace(c.channels).filter((ch) => canSeeChannel(state, ch, user.id)).map((ch) => channelView(state, ch, user.id)));
        case "categories":
          return ctx.json(200, inSpace(c.categories).map(({ space_id, ...rest }) => rest));
        case "roles":
          return ctx.json(200, inSpace(c.roles).map(({ space_id, ...rest }) => rest));
        case "members":
          return ctx.json(
            200,
            [...c.members.get(space.id)].map(([userId, m]) => {
              const u = userById(state, userId);
              return {
                user: { id: u.id, username: u.username, display_name: u.display_name, avatar_color: u.avatar_color, is_admin: false },
                role: m.role,
                can_moderate: m.can_moderate,
                role_ids: m.role_ids,
                presence: userId === user.id ? (c.presence.get(userId) ?? { status: "offline" }) : publicPresence(c.presence.get(userId) ?? { status: "offline" }),
              };
            }),
          );
      }
    }),
  );

  router.add(
    "POST",
    /^\/api\/spaces\/(?<id>[0-9a-fA-F-]{36})\/channels$/,
    handle((ctx) => {
      const user = requireUser(ctx);
      const space = requireSpace(ctx, ctx.params.id, user);
      if (!isModerator(state, space.id, user.id)) throw httpError(403, "Недостаточно прав");
      const body = jsonBody(ctx);
      if (typeof body.name !== "string" || body.name.trim().length < 2) throw validationError([["name", "String should have at least 2 characters", "string_too_short"]]);
      if (body.kind !== "text" && body.kind !== "voice") throw validationError([["kind", "Input should be 'text' or 'voice'", "enum"]]);
      const channel = addChannel(community(state), space.id, {
        name: body.name.trim(),
        kind: body.kind,
        is_forum: body.is_forum === true,
        category_id: body.category_id ?? null,
      });
      tellMembers(state, space.id, { type: "community_changed" }, user.id);
      ctx.json(200, channelView(state, channel, user.id));
    }),
  );

  router.add(
    "GET",
    "/api/community/unread",
    handle((ctx) => {
      const user = requireUser(ctx);
      const c = community(state);
      const list = [...c.channels.values()].filter((ch) => ch.kind === "text" && canSeeChannel(state, ch, user.id));
      ctx.json(200, list.map((ch) => unreadFor(state, user.id, ch)));
    }),
  );

  router.add(
    "GET",
    "/api/social/presence",
    handle((ctx) => {
      const user = requireUser(ctx);
      const c = community(state);
      const users = [...c.presence].filter(([userId]) => userId !== user.id).map(([userId, presence]) => ({ user_id: userId, presence: publicPresence(presence) }));
      ctx.json(200, { self: c.presence.get(user.id) ?? { status: "online", mode: "online", custom_status: null }, users });
    }),
  );

  router.add("GET", "/__fake/community", (ctx) => {
    const c = community(state);
    ctx.json(200, {
      spaces: [...c.spaces.values()],
      channels: [...c.channels.values()],
      messages: Object.fromEntries([...c.messages].map(([k, v]) => [k, v])),
      reads: Object.fromEntries(c.reads),
    });
  });

  router.add("POST", "/__fake/community/read", (ctx) => {
    const body = jsonBody(ctx);
    const userId = body.user_id ?? TEST_ACCOUNT.user.id;
    if (typeof body.channel_id !== "string") throw httpError(422, "channel_id must be a text");
    if (body.message_id === null) community(state).reads.delete(`${userId}:${body.channel_id}`);
    else community(state).reads.set(`${userId}:${body.channel_id}`, body.message_id);
    ctx.empty(204);
  });
}
