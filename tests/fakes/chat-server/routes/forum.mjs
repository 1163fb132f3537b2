// Forum topics of the fake service: each topic is a root message of a forum channel
// (kept in the channel's history like any message, so thread routes find it) with a
// title and tags.
//   GET    /api/channels/:id/topics?limit=&tag=&before=   {items, next_before}, newest first
//   POST   /api/channels/:id/topics {title, content, tags, operation_id}   the new topic (201);
//          the same operation id with the same body answers the same topic, with another
//          body 409 "idempotency_conflict"
//   PATCH  /api/forum-topics/:id {title, content, tags}   the author or a moderator
//   DELETE /api/forum-topics/:id                          the author or a moderator (204)
//   POST   /api/forum-topics/:id/read                     {topic_id, root_unread: false}
// Test control (never logged or faulted):
//   POST /__fake/forum/channels {name, space_id?}   a forum channel (the answer is the channel)
//   POST /__fake/forum/topics {channel_id, title, content?, tags?, author?, count?}
//        a topic by `author` (a username, default "mira"), unread for the test account;
//        with `count`, that many numbered topics
//   POST /__fake/forum/garbage {times?}   the next topic pages carry one malformed topic
//   GET  /__fake/forum                    {topics, operations}
import { randomUUID } from "node:crypto";
import { httpError, jsonBody } from "../lib/http.mjs";
import { accounts, handle, requireUser, TEST_ACCOUNT, validationError } from "./auth.mjs";
import { community, isModerator, requireChannel, SEED, tellMembers } from "./community.mjs";
import { createMessage } from "./messages.mjs";

const ID = "(?<id>[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})";
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

function defaults() {
  return { topics: new Map(), operations: new Map(), garbage: 0 };
}

export function forum(state) {
  return state.features.forum;
}

function userByName(state, username) {
  const user = [...accounts(state).users.values()].find((u) => u.username === username);
  if (!user) throw httpError(422, `unknown user ${username}`);
  return user;
}

function checkTopic(body) {
  const problems = [];
  const { title, content, tags } = body;
  if (typeof title !== "string" || title.trim().length === 0 || title.length > 120) problems.push(["title", "Title must be 1 to 120 characters", "string_length"]);
  if (typeof content !== "string" || content.trim().length === 0 || content.length > 4000) problems.push(["content", "Content must be 1 to 4000 characters", "string_length"]);
  if (!Array.isArray(tags) || tags.length > 5 || tags.some((t) => typeof t !== "string" || t.length === 0 || t.length > 32)) {
    problems.push(["tags", "Up to 5 tags of 1 to 32 characters", "value_error"]);
  }
  if (problems.length) throw validationError(problems);
  return { title: title.trim(), content, tags: tags.map((t) => t.trim().toLowerCase()) };
}

function rootOf(state, topic) {
  return community(state).messages.get(topic.channel_id)?.find((m) => m.id === topic.root_id) ?? null;
}

function view(state, topic, userId) {
  const root = rootOf(state, topic);
  const thread = root?.thread && typeof root.thread === "object" ? root.thread : null;
  return {
    id: topic.id,
    title: topic.title,
    tags: [...topic.tags],
    root_unread: !topic.readBy.has(userId) && root?.author.id !== userId,
    root: {
      id: root.id,
      channel_id: root.channel_id,
      content: root.content,
      created_at: root.created_at,
      author: root.author,
      thread: { reply_count: thread?.reply_count ?? 0, unread_count: thread?.unread_count ?? 0 },
    },
  };
}

export function addTopic(state, channel, user, { title, content, tags }) {
  const root = createMessage(state, channel, user, content);
  const topic = { id: randomUUID(), channel_id: channel.id, root_id: root.id, title, tags, author_id: user.id, readBy: new Set() };
  forum(state).topics.set(topic.id, topic);
  return topic;
}

function requireForum(ctx, channelId, user) {
  const channel = requireChannel(ctx, channelId, user);
  if (!channel.is_forum) throw httpError(422, "Канал не является форумом");
  return channel;
}

function requireTopic(ctx, topicId, user, { manage = false } = {}) {
  const topic = forum(ctx.state).topics.get(topicId.toLowerCase());
  if (!topic) throw httpError(404, "Тема не найдена");
  const channel = requireChannel(ctx, topic.channel_id, user);
  if (manage && topic.author_id !== user.id && !isModerator(ctx.state, channel.space_id, user.id)) throw httpError(403, "Недостаточно прав");
  return { topic, channel };
}

const sameBody = (a, b) => JSON.stringify(a) === JSON.stringify(b);

export function register(router, state) {
  state.features.forum = defaults();
  state.onReset(() => Object.assign(state.features.forum, defaults()));
  const f = () => forum(state);

  router.add(
    "GET",
    new RegExp(`^/api/channels/${ID}/topics$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const channel = requireForum(ctx, ctx.params.id, user);
      const q = ctx.url.searchParams;
      const limit = Math.min(100, Math.max(1, Number(q.get("limit") ?? 30) || 30));
      const tag = q.get("tag");
      const before = q.get("before");
      // Newest first: the order of creation, reversed.
      let list = [...f().topics.values()].filter((t) => t.channel_id === channel.id).reverse();
      if (tag !== null) list = list.filter((t) => t.tags.includes(tag));
      if (before !== null) {
        const at = list.findIndex((t) => t.id === before);
        if (at < 0) throw httpError(422, "cursor_unavailable");
        list = list.slice(at + 1);
      }
      const page = list.slice(0, limit);
      const items = page.map((t) => view(state, t, user.id));
      if (f().garbage > 0) {
        f().garbage -= 1;
        items.push({ id: "not-a-topic", title: 7 });
      }
      ctx.json(200, { items, next_before: list.length > limit ? page[page.length - 1].id : null });
    }),
  );

  router.add(
    "POST",
    new RegExp(`^/api/channels/${ID}/topics$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const channel = requireForum(ctx, ctx.params.id, user);
      const body = jsonBody(ctx);
      const fields = checkTopic(body);
      if (typeof body.operation_id !== "string" || !UUID.test(body.operation_id)) throw validationError([["operation_id", "A lower-case UUID", "uuid"]]);
      const known = f().operations.get(body.operation_id);
      if (known) {
        if (known.user_id !== user.id || known.channel_id !== channel.id || !sameBody(known.fields, fields)) throw httpError(409, "idempotency_conflict");
        const topic = f().topics.get(known.topic_id);
        if (!topic) throw httpError(404, "Тема не найдена");
        return ctx.json(201, view(state, topic, user.id));
      }
      const topic = addTopic(state, channel, user, fields);
      f().operations.set(body.operation_id, { user_id: user.id, channel_id: channel.id, fields, topic_id: topic.id });
      tellMembers(state, channel.space_id, { type: "channel_activity", channel_id: channel.id }, user.id);
      ctx.json(201, view(state, topic, user.id));
    }),
  );

  router.add(
    "PATCH",
    new RegExp(`^/api/forum-topics/${ID}$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const { topic } = requireTopic(ctx, ctx.params.id, user, { manage: true });
      const fields = checkTopic(jsonBody(ctx));
      topic.title = fields.title;
      topic.tags = fields.tags;
      const root = rootOf(state, topic);
      if (root) root.content = fields.content;
      ctx.json(200, view(state, topic, user.id));
    }),
  );

  router.add(
    "DELETE",
    new RegExp(`^/api/forum-topics/${ID}$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const { topic } = requireTopic(ctx, ctx.params.id, user, { manage: true });
      f().topics.delete(topic.id);
      const list = community(state).messages.get(topic.channel_id);
      const at = list?.findIndex((m) => m.id === topic.root_id) ?? -1;
      if (at >= 0) list.splice(at, 1);
      ctx.empty(204);
    }),
  );

  router.add(
    "POST",
    new RegExp(`^/api/forum-topics/${ID}/read$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const { topic } = requireTopic(ctx, ctx.params.id, user);
      topic.readBy.add(user.id);
      ctx.json(200, { topic_id: topic.id, root_unread: false });
    }),
  );

  router.add("POST", "/__fake/forum/channels", (ctx) => {
    const body = jsonBody(ctx);
    if (typeof body.name !== "string" || body.name.length === 0) throw httpError(422, "name must be a text");
    const c = community(state);
    const spaceId = body.space_id ?? SEED.space;
    if (!c.spaces.has(spaceId)) throw httpError(404, "no such space");
    const position = [...c.channels.values()].filter((ch) => ch.space_id === spaceId).length;
    const channel = {
      id: randomUUID(),
      space_id: spaceId,
      name: body.name,
      kind: "text",
      is_forum: true,
      category_id: body.category_id ?? null,
      position,
      topic: body.topic ?? null,
      slowmode_seconds: 0,
      is_private: false,
    };
    c.channels.set(channel.id, channel);
    c.messages.set(channel.id, []);
    ctx.json(200, channel);
  });

  router.add("POST", "/__fake/forum/topics", (ctx) => {
    const body = jsonBody(ctx);
    const channel = community(state).channels.get(body.channel_id);
    if (!channel?.is_forum) throw httpError(422, "channel_id must name a forum channel");
    const author = userByName(state, body.author ?? "mira");
    const count = body.count ?? 1;
    const made = [];
    for (let i = 1; i <= count; i++) {
      const title = count === 1 ? body.title : `${body.title} ${i}`;
      const fields = checkTopic({ title, content: body.content ?? `Первое сообщение темы «${title}»`, tags: body.tags ?? [] });
      made.push(addTopic(state, channel, author, fields).id);
    }
    ctx.json(200, { ids: made });
  });

  router.add("POST", "/__fake/forum/garbage", (ctx) => {
    const body = jsonBody(ctx);
    f().garbage = body.times ?? 1;
    ctx.empty(204);
  });

  router.add("GET", "/__fake/forum", (ctx) =>
    ctx.json(200, {
      topics: [...f().topics.values()].map((t) => ({ ...view(state, t, TEST_ACCOUNT.user.id), author_id: t.author_id })),
      operations: [...f().operations.entries()].map(([id, o]) => ({ operation_id: id, topic_id: o.topic_id })),
    }),
  );
}
