// Saved messages ("Избранное"), saved copies, forwarding and retained media.
// Every write is applied at most once per operation_id: a repeat with the same
// body answers the first receipt and writes nothing; another body under a
// known identifier is a 409. `writes` lists each committed write once.
//   GET    /api/saved/messages?limit=&before=   {items, next_cursor}, newest first
//   POST   /api/saved/messages {operation_id, content}                 a note
//   DELETE /api/saved/messages/:id
//   POST   /api/saved/copies {operation_id, sources}                    copies into the saved list
//   POST   /api/messages/forward {operation_id, sources, targets}       copies to channels and conversations
//   GET    /api/message-operations/:operation_id                        the receipt, or 404
//   GET    /api/retained-media/:binding_id                              the kept bytes
//   GET    /api/retained-media/:binding_id/video-circle-poster          a kept circle's poster
// Test control (never logged or faulted):
//   GET  /__fake/relay                 {writes, saved, conversations, retained}
//   POST /__fake/relay/fault {mode: "drop"|"delay", delayMs?, times?}
//        the next writes are committed, then their answer is dropped or delayed
//   POST /__fake/relay/saved {item}    a raw saved item put first in the list, unchecked
import { randomUUID } from "node:crypto";
import { httpError, jsonBody } from "../lib/http.mjs";
import { handle, requireUser, TEST_ACCOUNT } from "./auth.mjs";
import { community, memberOf } from "./community.mjs";
import { postToConversation, social, SOCIAL_SEED } from "./conversations.mjs";
import { announceMessage, createMessage } from "./messages.mjs";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const ID = "(?<id>[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})";
const seedId = (n) => `c0a70000-0000-4000-8000-${String(n).padStart(12, "0")}`;

/** The test account's seeded conversations (those of the social routes): one with Мира, one group. */
export const RELAY_SEED = Object.freeze({ direct: SOCIAL_SEED.conversations.mira, group: SOCIAL_SEED.conversations.group });

const unprocessable = (detail) => httpError(422, detail);

function relay(state) {
  return state.features.relay;
}

function seed(state) {
  state.features.relay = {
    /** user id -> saved items, newest first. */
    saved: new Map(),
    /** operation_id -> {user, path, body, receipt} */
    operations: new Map(),
    /** Committed writes in order: {path, operation_id, copies}. */
    writes: [],
    retained: new Map(),
    faults: [],
  };
}

const savedOf = (state, user) => {
  const map = relay(state).saved;
  if (!map.has(user.id)) map.set(user.id, []);
  return map.get(user.id);
};

const strictKeys = (value, keys) =>
  typeof value === "object" && value !== null && !Array.isArray(value) && Object.keys(value).length === keys.length && keys.every((k) => k in value);

function readSource(value) {
  if (strictKeys(value, ["kind", "message_id"]) && value.kind === "saved" && UUID.test(value.message_id)) return value;
  if (strictKeys(value, ["kind", "channel_id", "message_id"]) && value.kind === "channel" && UUID.test(value.channel_id) && UUID.test(value.message_id)) return value;
  if (strictKeys(value, ["kind", "conversation_id", "message_id"]) && value.kind === "direct" && UUID.test(value.conversation_id) && UUID.test(value.message_id)) {
    return value;
  }
  throw unprocessable("invalid_source");
}

function readTarget(value) {
  if (strictKeys(value, ["kind", "channel_id"]) && value.kind === "channel" && UUID.test(value.channel_id)) return value;
  if (strictKeys(value, ["kind", "conversation_id"]) && value.kind === "direct" && UUID.test(value.conversation_id)) return value;
  throw unprocessable("invalid_target");
}

function distinct(list, key) {
  const keys = list.map((x) => key(x).toLowerCase());
  if (new Set(keys).size !== keys.length) throw unprocessable("duplicate");
}

const sourceKey = (s) => [s.kind, s.channel_id ?? s.conversation_id ?? "", s.message_id].join(":");
const targetKey = (t) => [t.kind, t.channel_id ?? t.conversation_id].join(":");

function retainedFromAttachment(state, attachment) {
  const file = state.features.files?.get(attachment.id);
  if (!file) return null;
  const binding = randomUUID();
  relay(state).retained.set(binding, { bytes: file.bytes });
  return {
    binding_id: binding,
    kind: "file",
    filename: attachment.filename,
    media_type: attachment.media_type,
    size: file.bytes.length,
    asset_ref: { kind: "retained", binding_id: binding },
  };
}

/** A message's video circle kept as a "file" item with its circle record. */
function retainedCircle(state, circle) {
  const file = state.features.files?.get(circle.attachment_id);
  if (!file?.circle) return null;
  const binding = randomUUID();
  relay(state).retained.set(binding, { bytes: file.bytes, poster: file.circle.poster });
  const { attachment_id: _id, ...meta } = circle;
  return {
    binding_id: binding,
    kind: "file",
    filename: "video-circle.mp4",
    media_type: "video/mp4",
    size: file.bytes.length,
    asset_ref: { kind: "retained", binding_id: binding },
    video_circle: meta,
  };
}

/** What a source message holds, or 404 / 403 (nothing written). */
function resolveSource(state, user, source) {
  if (source.kind === "saved") {
    const item = savedOf(state, user).find((i) => i.id === source.message_id.toLowerCase());
    if (!item) throw httpError(404, "source_unavailable");
    return { content: item.content ?? "", author: item.origin?.author_label ?? user.display_name, created_at: item.created_at, media: item.retained_media ?? [], scope: null };
  }
  if (source.kind === "channel") {
    const channel = community(state).channels.get(source.channel_id.toLowerCase());
    if (!channel || !memberOf(state, channel.space_id, user.id)) throw httpError(403, "source_unavailable");
    const message = community(state).messages.get(channel.id)?.find((m) => m.id === source.message_id.toLowerCase());
    if (!message) throw httpError(404, "source_unavailable");
    const media = (message.attachments ?? []).map((a) => retainedFromAttachment(state, a)).filter(Boolean);
    const circle = message.video_circle && retainedCircle(state, message.video_circle);
    if (circle) media.push(circle);
    return { content: message.content, author: message.author.display_name || message.author.username, created_at: message.created_at, media, scope: channel.id };
  }
  const conversation = social(state).conversations.get(source.conversation_id.toLowerCase());
  if (!conversation || !conversation.participants.includes(user.id)) throw httpError(403, "source_unavailable");
  const message = conversation.messages.find((m) => m.id === source.message_id.toLowerCase());
  if (!message) throw httpError(404, "source_unavailable");
  return { content: message.content, author: message.author.display_name, created_at: message.created_at, media: [], scope: conversation.id };
}

function savedCopy(source, resolved) {
  const origin = {
    author_label: String(resolved.author).slice(0, 80) || "Автор",
    source_created_at: resolved.created_at,
    captured_at: new Date().toISOString(),
    source: { kind: source.kind, scope_id: resolved.scope, message_id: source.message_id.toLowerCase() },
  };
  return { id: randomUUID(), content: resolved.content, sticker_id: null, created_at: new Date().toISOString(), origin, retained_media: resolved.media, attachments: [] };
}

function requireTarget(state, user, target) {
  if (target.kind === "channel") {
    const channel = community(state).channels.get(target.channel_id.toLowerCase());
    if (!channel || channel.kind !== "text" || !memberOf(state, channel.space_id, user.id)) throw httpError(403, "send_denied");
    return { kind: "channel", channel };
  }
  const conversation = social(state).conversations.get(target.conversation_id.toLowerCase());
  if (!conversation || !conversation.participants.includes(user.id)) throw httpError(403, "send_denied");
  return { kind: "direct", conversation };
}

/**
 * The write `operation_id` names, at most once. `plan` checks the request and
 * gives the function that applies it (nothing is written before it runs).
 */
function once(ctx, state, user, plan) {
  const body = jsonBody(ctx);
  const text = JSON.stringify(body);
  if (typeof body.operation_id !== "string" || !UUID.test(body.operation_id)) throw unprocessable("invalid_operation");
  const operationId = body.operation_id.toLowerCase();
  const r = relay(state);
  const known = r.operations.get(operationId);
  if (known) {
    if (known.user !== user.id || known.path !== ctx.url.pathname || known.body !== text) throw httpError(409, { code: "idempotency_conflict" });
    return reply(ctx, state, 200, known.receipt);
  }
  const apply = plan(body);
  const results = apply();
  const receipt = { operation_id: body.operation_id, status: "committed", results };
  r.operations.set(operationId, { user: user.id, path: ctx.url.pathname, body: text, receipt });
  r.writes.push({ path: ctx.url.pathname, operation_id: operationId, copies: results.length });
  return reply(ctx, state, 201, receipt);
}

/** Answers a committed write, unless a fault drops or delays the answer. */
function reply(ctx, state, status, receipt) {
  const fault = relay(state).faults[0];
  if (fault) {
    if (--fault.left <= 0) relay(state).faults.shift();
    if (fault.mode === "drop") {
      // The head and a piece of the body go out first, so no client resends the request on its own.
      ctx.res.writeHead(status, { ...ctx.cors, "Content-Type": "application/json", "Content-Length": 4096 });
      ctx.res.write('{"operation_id":');
      ctx.res.flushHeaders?.();
      setImmediate(() => ctx.req.socket.destroy());
      return;
    }
    const timer = setTimeout(() => !ctx.res.destroyed && ctx.json(status, receipt), fault.delayMs);
    ctx.res.on("close", () => clearTimeout(timer));
    return;
  }
  ctx.json(status, receipt);
}

function readSources(body, { allowSaved }) {
  if (!Array.isArray(body.sources) || body.sources.length < 1 || body.sources.length > 20) throw unprocessable("invalid_sources");
  const sources = body.sources.map(readSource);
  distinct(sources, sourceKey);
  if (!allowSaved && sources.some((s) => s.kind === "saved")) throw unprocessable("invalid_sources");
  return sources;
}

export function register(router, state) {
  seed(state);
  state.onReset(() => seed(state));

  router.add(
    "GET",
    "/api/saved/messages",
    handle((ctx) => {
      const user = requireUser(ctx);
      const list = savedOf(state, user);
      const limit = Number(ctx.url.searchParams.get("limit") ?? 50);
      if (!Number.isInteger(limit) || limit < 1 || limit > 100) throw unprocessable("invalid_limit");
      const before = ctx.url.searchParams.get("before");
      let start = 0;
      if (before !== null) {
        start = list.findIndex((i) => i.id === before) + 1;
        if (start === 0) throw unprocessable("invalid_cursor");
      }
      const items = list.slice(start, start + limit);
      const more = start + limit < list.length;
      ctx.json(200, { items, next_cursor: more ? items.at(-1).id : null });
    }),
  );

  router.add(
    "POST",
    "/api/saved/messages",
    handle((ctx) => {
      const user = requireUser(ctx);
      once(ctx, state, user, (body) => {
        if (!strictKeys(body, ["operation_id", "content"]) || typeof body.content !== "string" || body.content.trim() === "" || body.content.length > 4000) {
          throw unprocessable("invalid_note");
        }
        return () => {
          const item = { id: randomUUID(), content: body.content, sticker_id: null, created_at: new Date().toISOString(), origin: null, retained_media: [], attachments: [] };
          savedOf(state, user).unshift(item);
          return [{ source_index: 0, target_index: 0, kind: "saved", message_id: item.id }];
        };
      });
    }),
  );

  router.add(
    "DELETE",
    new RegExp(`^/api/saved/messages/${ID}$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const list = savedOf(state, user);
      const at = list.findIndex((i) => i.id === ctx.params.id.toLowerCase());
      if (at < 0) throw httpError(404, "not_found");
      list.splice(at, 1);
      ctx.empty(204);
    }),
  );

  router.add(
    "POST",
    "/api/saved/copies",
    handle((ctx) => {
      const user = requireUser(ctx);
      once(ctx, state, user, (body) => {
        if (!strictKeys(body, ["operation_id", "sources"])) throw unprocessable("invalid_parameters");
        const sources = readSources(body, { allowSaved: false });
        const resolved = sources.map((s) => resolveSource(state, user, s));
        return () => {
          const copies = sources.map((s, i) => savedCopy(s, resolved[i]));
          // The first source ends up on top, as if saved in the order chosen.
          savedOf(state, user).unshift(...copies);
          return copies.map((copy, i) => ({ source_index: i, target_index: 0, kind: "saved", message_id: copy.id }));
        };
      });
    }),
  );

  router.add(
    "POST",
    "/api/messages/forward",
    handle((ctx) => {
      const user = requireUser(ctx);
      once(ctx, state, user, (body) => {
        if (!strictKeys(body, ["operation_id", "sources", "targets"])) throw unprocessable("invalid_parameters");
        const sources = readSources(body, { allowSaved: true });
        if (!Array.isArray(body.targets) || body.targets.length < 1 || body.targets.length > 5) throw unprocessable("invalid_targets");
        const targets = body.targets.map(readTarget);
        distinct(targets, targetKey);
        if (sources.length * targets.length > 50) throw unprocessable("invalid_targets");
        const resolved = sources.map((s) => resolveSource(state, user, s));
        const places = targets.map((t) => requireTarget(state, user, t));
        return () => {
          const results = [];
          const sender = state.features.accounts.users.get(user.id);
          resolved.forEach((source, s) =>
            places.forEach((place, t) => {
              let id;
              if (place.kind === "channel") {
                const message = createMessage(state, place.channel, sender, source.content);
                message.origin = { author_label: String(source.author).slice(0, 80) };
                if (source.media.length > 0) message.retained_media = source.media;
                announceMessage(state, place.channel, message);
                id = message.id;
              } else {
                const origin = { author_label: String(source.author).slice(0, 80) };
                const extra = source.media.length > 0 ? { origin, retained_media: source.media } : { origin };
                id = postToConversation(state, place.conversation, sender, source.content, extra).id;
              }
              results.push({ source_index: s, target_index: t, kind: place.kind, message_id: id });
            }),
          );
          return results;
        };
      });
    }),
  );

  router.add(
    "GET",
    new RegExp(`^/api/message-operations/${ID}$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const known = relay(state).operations.get(ctx.params.id.toLowerCase());
      if (!known || known.user !== user.id) throw httpError(404, "not_found");
      ctx.json(200, known.receipt);
    }),
  );

  router.add(
    "GET",
    new RegExp(`^/api/retained-media/${ID}$`),
    handle((ctx) => {
      requireUser(ctx);
      const kept = relay(state).retained.get(ctx.params.id.toLowerCase());
      if (!kept) throw httpError(404, "not_found");
      ctx.res.writeHead(200, { ...ctx.cors, "Content-Type": "application/octet-stream", "Content-Length": kept.bytes.length });
      ctx.res.end(kept.bytes);
    }),
  );

  router.add(
    "GET",
    new RegExp(`^/api/retained-media/${ID}/video-circle-poster$`),
    handle((ctx) => {
      requireUser(ctx);
      const kept = relay(state).retained.get(ctx.params.id.toLowerCase());
      if (!kept?.poster) throw httpError(404, "not_found");
      ctx.res.writeHead(200, { ...ctx.cors, "Content-Type": "image/jpeg", "Content-Length": kept.poster.length });
      ctx.res.end(kept.poster);
    }),
  );

  router.add("GET", "/__fake/relay", (ctx) => {
    const r = relay(state);
    ctx.json(200, {
      writes: r.writes,
      saved: Object.fromEntries(r.saved),
      // Copies forwarded into conversations: the messages that carry an origin.
      conversations: Object.fromEntries([...social(state).conversations].map(([id, c]) => [id, { messages: c.messages.filter((m) => m.origin) }])),
      retained: [...r.retained.keys()],
    });
  });

  router.add("POST", "/__fake/relay/fault", (ctx) => {
    const body = jsonBody(ctx);
    if (body.mode !== "drop" && body.mode !== "delay") throw unprocessable("mode must be drop or delay");
    const times = body.times ?? 1;
    const delayMs = body.delayMs ?? 5000;
    if (!Number.isInteger(times) || times < 1 || !Number.isInteger(delayMs) || delayMs < 0 || delayMs > 600_000) throw unprocessable("bad times or delayMs");
    relay(state).faults.push({ mode: body.mode, left: times, delayMs });
    ctx.json(200, { faults: relay(state).faults.length });
  });

  router.add("POST", "/__fake/relay/saved", (ctx) => {
    const { item, user_id: userId = TEST_ACCOUNT.user.id } = jsonBody(ctx);
    const map = relay(state).saved;
    if (!map.has(userId)) map.set(userId, []);
    map.get(userId).unshift(item);
    ctx.json(200, { count: map.get(userId).length });
  });
}
