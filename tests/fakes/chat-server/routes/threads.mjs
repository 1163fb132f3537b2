// Threads of the fake service (bearer token of the signed-in account). Roots are the channel
// messages of messages.mjs; a root's "thread" summary is kept up to date for its history.
//   GET   /api/threads/resolve?kind=channel&target_id=:channel&message_id=:message
//         -> {thread_id, root_message_id} of the thread the message is a reply in, both null
//            when it is none; 422 "unsupported_target" for another kind
//   GET   /api/threads/by-root?kind=channel&target_id=&root_message_id=   {root, thread|null}
//   GET   /api/threads?kind=channel&target_id=&state=all|unread&limit=&before=   summaries
//   GET   /api/threads/:thread                     {thread, root, permissions}
//   GET   /api/threads/:thread/messages?limit=&before=|around=   replies, oldest first
//   GET   /api/threads/:thread/messages/:reply
//   POST  /api/threads/:thread/read {message_id}   the read state
//   Writes, idempotent by "operation_id" (the same id with another body: 409
//   "idempotency_conflict"); each answers a receipt {operation_id, kind, status, thread_id,
//   message_id, revision, effect}:
//   POST  /api/threads/replies {operation_id, root, message, reply_to_message_id?}   201
//         (message: {content} or {voice_attachment_id} or {video_circle_attachment_id})
//   PATCH /api/threads/:thread/messages/:reply {operation_id, revision, content}
//   POST  /api/threads/:thread/messages/:reply/delete {operation_id, revision}
//   POST  /api/threads/:thread/messages/:reply/reaction {operation_id, emoji}
//   GET   /api/thread-operations/:operation     the receipt of a committed write, else 404
//   Events: thread_message, thread_message_updated, thread_message_deleted to the channel's
//   sockets; thread_activity to the members' social sockets; thread_read to the reader's.
//
// Test control (never logged or faulted):
//   POST /__fake/threads  {replies: [{channel_id, message_id, thread_id, root_message_id}]}
//                         extra replies resolve finds from now on (replaces the previous list)
//   GET  /__fake/threads  {replies: [...], commits: [{operation_id, kind, thread_id,
//                         message_id, revision}]} — one commit per write that was applied
//   POST /__fake/threads/fault {mode: "drop"|"none", kind?, at?, times?}: the next write(s) of
//                         `kind` (any when absent) are committed, then the connection is cut
//                         before the answer ("connect") or inside its body ("body")
import { randomUUID } from "node:crypto";
import { httpError, jsonBody } from "../lib/http.mjs";
import { handle, requireUser } from "./auth.mjs";
import { authorOf, broadcast, community, isModerator, requireChannel, tellMembers, userById } from "./community.mjs";
import { VOICE_PLACEHOLDER, voiceFor } from "./voice.mjs";
import { circleFor } from "./circles.mjs";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const ID = "(?<id>[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})";
const RID = "(?<rid>[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})";
const REPLY_KEYS = ["channel_id", "message_id", "thread_id", "root_message_id"];
const REACTIONS = ["👍", "❤️", "😂", "🔥", "🎉", "👀"];
const EFFECT = { send: "sent", edit: "edited", delete: "deleted", reaction: "reaction_updated" };

function defaults() {
  return { replies: [], threads: new Map(), operations: new Map(), commits: [], faults: [] };
}

function checkReply(entry) {
  if (typeof entry !== "object" || entry === null || Array.isArray(entry)) throw httpError(422, "a reply must be an object");
  for (const key of REPLY_KEYS) if (!UUID.test(entry[key] ?? "")) throw httpError(422, `${key} must be a lower-case UUID`);
  return Object.fromEntries(REPLY_KEYS.map((key) => [key, entry[key]]));
}

const canonical = (value) =>
  Array.isArray(value)
    ? `[${value.map(canonical).join(",")}]`
    : value !== null && typeof value === "object"
      ? `{${Object.keys(value).sort().map((k) => `${JSON.stringify(k)}:${canonical(value[k])}`).join(",")}}`
      : JSON.stringify(value);

/** Creation times strictly increase per thread, with microseconds as the server sends them. */
function nextTime(thread) {
  const last = thread.replies.at(-1);
  const at = Math.max(Date.now(), last ? Date.parse(last.created_at) + 1 : 0);
  return new Date(at).toISOString().replace("Z", "123Z");
}

function summaryOf(thread, userId) {
  const last = thread.replies.at(-1) ?? null;
  const readAt = thread.reads.get(userId) ?? -1;
  const unread = thread.replies.filter((r, i) => i > readAt && r.author.id !== userId);
  return {
    id: thread.id,
    target: { kind: "channel", channel_id: thread.channel_id },
    root_message_id: thread.root_message_id,
    reply_count: thread.replies.length,
    unread_count: unread.length,
    mention_count: 0,
    last_reply_at: last ? last.created_at : null,
    last_reply_id: last ? last.id : null,
  };
}

export function register(router, state) {
  const t = (state.features.threads = defaults());
  state.onReset(() => Object.assign(t, defaults()));

  const findRoot = (channelId, rootId) => community(state).messages.get(channelId)?.find((m) => m.id === rootId) ?? null;
  const rootView = (thread, root, userId) => ({ ...root, thread: thread ? summaryOf(thread, userId) : null });
  const threadByRoot = (channelId, rootId) => [...t.threads.values()].find((x) => x.channel_id === channelId && x.root_message_id === rootId) ?? null;
  const toChannel = (channelId) => (s) => s.scope === "channel" && s.resource_id === channelId;

  /** The thread of a request, or 404; its channel must be the user's. */
  function requireThread(ctx, user) {
    const thread = t.threads.get(ctx.params.id);
    if (!thread) throw httpError(404, "thread_unavailable");
    const channel = requireChannel(ctx, thread.channel_id, user);
    const root = findRoot(channel.id, thread.root_message_id);
    if (!root) throw httpError(404, "thread_unavailable");
    return { thread, channel, root };
  }

  function requireReply(thread, replyId) {
    const reply = thread.replies.find((r) => r.id === replyId);
    if (!reply) throw httpError(404, "message_unavailable");
    return reply;
  }

  /** Keeps a root's history record in step, as the real service does. */
  function touchRoot(thread, channel, root) {
    root.thread = thread.replies.length > 0 ? { ...summaryOf(thread, ""), unread_count: 0 } : null;
    tellMembers(state, channel.space_id, { type: "thread_activity", thread_id: thread.id, channel_id: channel.id });
    broadcast(state, toChannel(channel.id), { type: "thread_activity", thread_id: thread.id, channel_id: channel.id });
  }

  function takeFault(kind) {
    const f = t.faults.find((o) => o.kind === undefined || o.kind === kind);
    if (!f) return null;
    if (--f.left <= 0) t.faults = t.faults.filter((o) => o !== f);
    return f;
  }

  /** Runs a write once per operation id and answers its receipt (again for a repeat). */
  function write(ctx, kind, status, apply) {
    const user = requireUser(ctx);
    const body = jsonBody(ctx);
    const operationId = body.operation_id;
    if (typeof operationId !== "string" || !UUID.test(operationId)) throw httpError(422, "operation_unavailable");
    const key = canonical({ path: ctx.url.pathname, body });
    const known = t.operations.get(operationId);
    if (known) {
      if (known.userId !== user.id || known.key !== key) throw httpError(409, "idempotency_conflict");
      return ctx.json(known.status, known.receipt);
    }
    const { thread, message, revision } = apply(user, body);
    const receipt = { operation_id: operationId, kind, status: "committed", thread_id: thread.id, message_id: message.id, revision, effect: EFFECT[kind] };
    t.operations.set(operationId, { userId: user.id, key, status, receipt });
    t.commits.push({ operation_id: operationId, kind, thread_id: thread.id, message_id: message.id, revision });
    const fault = takeFault(kind);
    if (fault?.mode === "drop" && fault.at === "body") {
      // The head and a little of the body, then the connection is cut: no client retries that.
      ctx.res.writeHead(status, { ...ctx.cors, "Content-Type": "application/json", "Content-Length": 4096 });
      ctx.res.write('{"operation_id":');
      ctx.res.flushHeaders?.();
      setImmediate(() => ctx.req.socket.destroy());
      return;
    }
    if (fault?.mode === "drop") return ctx.req.socket.destroy();
    ctx.json(status, receipt);
  }

  router.add("POST", "/__fake/threads", (ctx) => {
    const body = jsonBody(ctx);
    if (!Array.isArray(body.replies)) throw httpError(422, "replies must be a list");
    t.replies = body.replies.map(checkReply);
    ctx.empty(204);
  });
  router.add("GET", "/__fake/threads", (ctx) => ctx.json(200, { replies: t.replies, commits: t.commits }));
  router.add("POST", "/__fake/threads/fault", (ctx) => {
    const body = jsonBody(ctx);
    if (!["drop", "none"].includes(body.mode)) throw httpError(422, "mode must be drop or none");
    if (body.kind !== undefined && !(body.kind in EFFECT)) throw httpError(422, "unknown kind");
    const times = body.times ?? 1;
    if (!Number.isInteger(times) || times < 1) throw httpError(422, "times must be a positive integer");
    const at = body.at ?? "connect";
    if (at !== "connect" && at !== "body") throw httpError(422, "at must be connect or body");
    t.faults.push({ mode: body.mode, kind: body.kind, at, left: times });
    ctx.json(200, { faults: t.faults.length });
  });

  router.add(
    "GET",
    "/api/threads/resolve",
    handle((ctx) => {
      requireUser(ctx);
      const q = ctx.url.searchParams;
      if (q.get("kind") !== "channel") throw httpError(422, "unsupported_target");
      const channelId = q.get("target_id") ?? "";
      const messageId = q.get("message_id") ?? "";
      if (!UUID.test(channelId) || !UUID.test(messageId)) throw httpError(422, "target_id and message_id must be UUIDs");
      const found = t.replies.find((r) => r.channel_id === channelId && r.message_id === messageId);
      if (found) return ctx.json(200, { thread_id: found.thread_id, root_message_id: found.root_message_id });
      const thread = [...t.threads.values()].find((x) => x.channel_id === channelId && x.replies.some((r) => r.id === messageId));
      ctx.json(200, { thread_id: thread?.id ?? null, root_message_id: thread?.root_message_id ?? null });
    }),
  );

  router.add(
    "GET",
    "/api/threads/by-root",
    handle((ctx) => {
      const user = requireUser(ctx);
      const q = ctx.url.searchParams;
      if (q.get("kind") !== "channel") throw httpError(422, "unsupported_target");
      const channel = requireChannel(ctx, q.get("target_id") ?? "", user);
      const root = findRoot(channel.id, q.get("root_message_id") ?? "");
      if (!root) throw httpError(404, "message_unavailable");
      const thread = threadByRoot(channel.id, root.id);
      ctx.json(200, { root: rootView(thread, root, user.id), thread: thread ? summaryOf(thread, user.id) : null });
    }),
  );

  router.add(
    "GET",
    "/api/threads",
    handle((ctx) => {
      const user = requireUser(ctx);
      const q = ctx.url.searchParams;
      if (q.get("kind") !== "channel") throw httpError(422, "unsupported_target");
      const channel = requireChannel(ctx, q.get("target_id") ?? "", user);
      const limit = Number(q.get("limit") ?? 50);
      if (!Number.isInteger(limit) || limit < 1 || limit > 100) throw httpError(422, "limit must be 1..100");
      const start = q.get("before") === null ? 0 : Number(/^t:(\d+)$/.exec(q.get("before"))?.[1] ?? NaN);
      if (!Number.isInteger(start)) throw httpError(422, "cursor_unavailable");
      const all = [...t.threads.values()]
        .filter((x) => x.channel_id === channel.id && findRoot(channel.id, x.root_message_id) && x.replies.length > 0)
        .map((x) => summaryOf(x, user.id))
        .filter((s) => q.get("state") !== "unread" || s.unread_count > 0)
        .sort((a, b) => (b.last_reply_at ?? "").localeCompare(a.last_reply_at ?? ""));
      ctx.json(200, { items: all.slice(start, start + limit), next_cursor: start + limit < all.length ? `t:${start + limit}` : null });
    }),
  );

  router.add(
    "GET",
    new RegExp(`^/api/threads/${ID}$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const { thread, channel, root } = requireThread(ctx, user);
      const mod = isModerator(state, channel.space_id, user.id);
      ctx.json(200, { thread: summaryOf(thread, user.id), root: rootView(thread, root, user.id), permissions: { send_messages: true, manage_messages: mod } });
    }),
  );

  router.add(
    "GET",
    new RegExp(`^/api/threads/${ID}/messages$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const { thread } = requireThread(ctx, user);
      const q = ctx.url.searchParams;
      const limit = Number(q.get("limit") ?? 50);
      if (!Number.isInteger(limit) || limit < 1 || limit > 100) throw httpError(422, "limit must be 1..100");
      const list = thread.replies;
      let start;
      if (q.get("around")) {
        const at = list.findIndex((r) => r.id === q.get("around"));
        if (at < 0) throw httpError(404, "message_unavailable");
        start = Math.max(0, Math.min(at - Math.floor(limit / 2), list.length - limit));
      } else {
        const before = q.get("before");
        const end = before === null ? list.length : list.findIndex((r) => r.id === before);
        if (end < 0) throw httpError(404, "cursor_unavailable");
        start = Math.max(0, end - limit);
      }
      const items = list.slice(start, start + limit);
      ctx.json(200, { items, next_cursor: start > 0 ? items[0].id : null });
    }),
  );

  router.add(
    "GET",
    new RegExp(`^/api/threads/${ID}/messages/${RID}$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const { thread } = requireThread(ctx, user);
      ctx.json(200, requireReply(thread, ctx.params.rid));
    }),
  );

  router.add(
    "POST",
    new RegExp(`^/api/threads/${ID}/read$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const { thread } = requireThread(ctx, user);
      const messageId = jsonBody(ctx).message_id;
      const at = thread.replies.findIndex((r) => r.id === messageId);
      if (at < 0) throw httpError(404, "message_unavailable");
      thread.reads.set(user.id, Math.max(at, thread.reads.get(user.id) ?? -1));
      const readAt = thread.reads.get(user.id);
      const answer = { thread_id: thread.id, ...summaryCounts(summaryOf(thread, user.id)), last_read_message_id: thread.replies[readAt].id, last_read_at: new Date().toISOString() };
      broadcast(state, (s) => s.scope === "social" && s.user_id === user.id, { type: "thread_read", ...answer });
      ctx.json(200, answer);
    }),
  );

  router.add(
    "POST",
    "/api/threads/replies",
    handle((ctx) =>
      write(ctx, "send", 201, (user, body) => {
        const root = body.root ?? {};
        if (root.kind !== "channel") throw httpError(422, "unsupported_target");
        const channel = requireChannel(ctx, String(root.channel_id ?? ""), user);
        const rootMessage = findRoot(channel.id, root.root_message_id);
        if (!rootMessage) throw httpError(404, "message_unavailable");
        const message = body.message ?? {};
        // A voice note or a circle stands alone.
        const voice = message.voice_attachment_id === undefined ? null : voiceFor(state, message.voice_attachment_id, user, { channel_id: channel.id });
        const circle = message.video_circle_attachment_id === undefined ? null : circleFor(state, message.video_circle_attachment_id, user, { channel_id: channel.id });
        if ((voice || circle) && Object.keys(message).length !== 1) throw httpError(422, "unsupported_reply");
        const content = voice ? VOICE_PLACEHOLDER : circle ? "" : (message.content ?? "");
        if (typeof content !== "string" || [...content].length > 4000) throw httpError(422, "reply_too_long");
        if (content.trim() === "" && !voice && !circle) throw httpError(422, "unsupported_reply");
        let thread = threadByRoot(channel.id, rootMessage.id);
        if (!thread) {
          thread = { id: randomUUID(), channel_id: channel.id, root_message_id: rootMessage.id, replies: [], reads: new Map() };
          t.threads.set(thread.id, thread);
        }
        const reply = {
          id: randomUUID(),
          channel_id: channel.id,
          content,
          created_at: nextTime(thread),
          author: authorOf(userById(state, user.id) ?? user),
          reactions: [],
          attachments: voice ? [voice.attachment] : [],
          ...(voice ? { voice_note: voice.voice_note } : {}),
          ...(circle ? { video_circle: circle } : {}),
          is_pinned: false,
          thread_id: thread.id,
          thread_revision: 1,
          thread: null,
        };
        thread.replies.push(reply);
        thread.reads.set(user.id, thread.replies.length - 1);
        broadcast(state, toChannel(channel.id), { type: "thread_message", thread_id: thread.id, message: reply });
        touchRoot(thread, channel, rootMessage);
        return { thread, message: reply, revision: 1 };
      }),
    ),
  );

  const messageWrite = (kind, change) =>
    handle((ctx) =>
      write(ctx, kind, 200, (user, body) => {
        const { thread, channel, root } = requireThread(ctx, user);
        const reply = requireReply(thread, ctx.params.rid);
        change(user, body, reply, channel);
        reply.thread_revision += 1;
        if (kind === "delete") {
          thread.replies = thread.replies.filter((r) => r !== reply);
          broadcast(state, toChannel(channel.id), { type: "thread_message_deleted", thread_id: thread.id, message_id: reply.id, revision: reply.thread_revision });
        } else {
          broadcast(state, toChannel(channel.id), { type: "thread_message_updated", thread_id: thread.id, message: reply });
        }
        touchRoot(thread, channel, root);
        return { thread, message: reply, revision: reply.thread_revision };
      }),
    );

  const requireRevision = (body, reply) => {
    if (body.revision !== reply.thread_revision) throw httpError(409, "stale_revision");
  };

  router.add(
    "PATCH",
    new RegExp(`^/api/threads/${ID}/messages/${RID}$`),
    messageWrite("edit", (user, body, reply) => {
      if (reply.author.id !== user.id) throw httpError(403, "edit_denied");
      requireRevision(body, reply);
      if (typeof body.content !== "string" || body.content.trim() === "" || [...body.content].length > 4000) throw httpError(422, "reply_too_long");
      reply.content = body.content;
    }),
  );
  router.add(
    "POST",
    new RegExp(`^/api/threads/${ID}/messages/${RID}/delete$`),
    messageWrite("delete", (user, body, reply, channel) => {
      if (reply.author.id !== user.id && !isModerator(state, channel.space_id, user.id)) throw httpError(403, "delete_denied");
      requireRevision(body, reply);
    }),
  );
  router.add(
    "POST",
    new RegExp(`^/api/threads/${ID}/messages/${RID}/reaction$`),
    messageWrite("reaction", (user, body, reply) => {
      if (!REACTIONS.includes(body.emoji)) throw httpError(422, "unsupported_reaction");
      const entry = reply.reactions.find((r) => r.emoji === body.emoji);
      if (!entry) reply.reactions.push({ emoji: body.emoji, user_ids: [user.id] });
      else if (entry.user_ids.includes(user.id)) entry.user_ids = entry.user_ids.filter((id) => id !== user.id);
      else entry.user_ids.push(user.id);
      reply.reactions = reply.reactions.filter((r) => r.user_ids.length > 0);
    }),
  );

  router.add(
    "GET",
    new RegExp(`^/api/thread-operations/${ID}$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const known = t.operations.get(ctx.params.id);
      if (!known || known.userId !== user.id) throw httpError(404, "operation_unavailable");
      ctx.json(200, known.receipt);
    }),
  );
}

function summaryCounts(summary) {
  return { unread_count: summary.unread_count, mention_count: summary.mention_count };
}
