// The personal queue of scheduled messages (bearer token of the signed-in account).
// Every write carries a client-made `operation_id` and is applied once: a repeat with the
// same body gets the first answer again and writes nothing; the same id with another body,
// path or user is 409 "idempotency_conflict".
//   POST /api/scheduled-messages {operation_id, target, due_at, message, reply_to_message_id?}
//   POST /api/scheduled-messages/:id/reschedule {operation_id, revision, due_at}
//   POST /api/scheduled-messages/:id/cancel     {operation_id, revision}
//   POST /api/scheduled-messages/:id/send-now   {operation_id, revision}
//        -> 201 {operation_id, kind, status: "committed", scheduled_id, revision, effect}
//        409 {detail: {code}}: stale_revision, terminal_state, queue_full; 422 for bad bodies
//   GET  /api/scheduled-operations/:operation_id  the receipt of a committed write, else 404
//   GET  /api/scheduled-messages?state=active|terminal|all&limit=&before=
//        -> {items, next_cursor, usage: {active, max_active: 100}}, by due time
//   GET  /api/scheduled-messages/:id                one row
//   GET  /api/scheduled-messages/:id/media/:binding the bytes of an attached file
// A pending message whose due time has come is delivered into its channel (a direct target
// fails with "send_unavailable": this fake has no personal conversations).
//
// Test control (never logged or faulted):
//   GET  /__fake/scheduled          {messages, commits: [{operation_id, kind, scheduled_id,
//                                   revision}]} — one commit per write that was applied
//   POST /__fake/scheduled/fault    {mode: "drop"|"delay"|"none", kind?, at?, delayMs?, times?}
//        the next write(s) of `kind` (any kind when absent) are committed and then their
//        answer is dropped or held back `delayMs` (default 30,000). A drop cuts the
//        connection before any byte (at "connect", the default; a browser may resend such
//        a request on a reused connection, and the resend gets the first answer) or after
//        the head and part of the body (at "body", never resent)
//   POST /__fake/scheduled/advance  {ms}  moves the queue's clock on and delivers what is due
//   POST /__fake/scheduled/messages {target, due_at, content?, status?, user?}  a row put in
//        place without an operation (user: a username, default the test account)
import { randomUUID } from "node:crypto";
import { httpError, jsonBody } from "../lib/http.mjs";
import { accounts, handle, requireUser, TEST_ACCOUNT } from "./auth.mjs";
import { requireChannel } from "./community.mjs";
import { attachmentsFor } from "./files.mjs";
import { deliverToChannel } from "./messages.mjs";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const ID = "(?<id>[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})";
const BID = "(?<bid>[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})";
const MAX_ACTIVE = 100;
const HORIZON_MS = 366 * 86_400_000;
const ACTIVE = ["pending", "claimed"];
const TERMINAL = ["sent", "cancelled", "failed"];
const KIND_OF = { "": "create", reschedule: "reschedule", cancel: "cancel", "send-now": "send_now" };
const EFFECT = { create: "created", reschedule: "rescheduled", cancel: "cancelled", send_now: "queued_now" };
const MESSAGE_KEYS = ["content", "attachment_ids", "voice_attachment_id", "video_circle_attachment_id", "custom_sticker_id", "sticker_id", "poll", "event"];
const TICK_MS = 200;

const codeError = (status, code) => httpError(status, { code });

function defaults() {
  return {
    messages: new Map(),
    /** operation_id -> {userId, path, body, status, answer} */
    operations: new Map(),
    commits: [],
    faults: [],
    skewMs: 0,
  };
}

/** Sorted keys at every level, so two equal bodies compare equal. */
function canonical(value) {
  if (Array.isArray(value)) return `[${value.map(canonical).join(",")}]`;
  if (typeof value === "object" && value !== null) {
    return `{${Object.keys(value)
      .sort()
      .map((k) => `${JSON.stringify(k)}:${canonical(value[k])}`)
      .join(",")}}`;
  }
  return JSON.stringify(value);
}

function dueTime(q, value) {
  const at = typeof value === "string" ? Date.parse(value) : NaN;
  if (!/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{1,6})?(Z|[+-]\d{2}:\d{2})$/.test(value ?? "") || !Number.isFinite(at)) {
    throw httpError(422, "Некорректное время отправки");
  }
  const now = q.now();
  if (at <= now || at > now + HORIZON_MS) throw httpError(422, "Время отправки вне допустимого окна");
  return new Date(at).toISOString();
}

function readTarget(ctx, user, target) {
  if (target?.kind === "channel" && UUID.test(target.channel_id ?? "") && Object.keys(target).length === 2) {
    requireChannel(ctx, target.channel_id, user);
    return { kind: "channel", channel_id: target.channel_id };
  }
  if (target?.kind === "direct" && UUID.test(target.conversation_id ?? "") && Object.keys(target).length === 2) {
    return { kind: "direct", conversation_id: target.conversation_id };
  }
  throw httpError(422, "Некорректный получатель");
}

function readMessage(ctx, user, target, message) {
  if (typeof message !== "object" || message === null || Array.isArray(message)) throw httpError(422, "Некорректное сообщение");
  if (!Object.keys(message).every((k) => MESSAGE_KEYS.includes(k))) throw httpError(422, "Некорректное сообщение");
  const content = message.content ?? "";
  if (typeof content !== "string" || [...content].length > 4000) throw httpError(422, "Сообщение слишком длинное");
  const chat = target.kind === "channel" ? { channel_id: target.channel_id } : { conversation_id: target.conversation_id };
  const attachments = attachmentsFor(ctx.state, message.attachment_ids ?? [], user, chat);
  const rich = ["voice_attachment_id", "video_circle_attachment_id", "custom_sticker_id", "sticker_id", "poll", "event"].some(
    (k) => message[k] !== undefined && message[k] !== null,
  );
  if (content.trim() === "" && attachments.length === 0 && !rich) throw httpError(422, "Сообщение пустое");
  return { content: content.trim(), attachments, poll: message.poll ?? null, event: message.event ?? null, sticker_id: message.sticker_id ?? null };
}

function rowOf(m) {
  return {
    id: m.id,
    target: m.target,
    status: m.status,
    revision: m.revision,
    due_at: m.due_at,
    created_at: m.created_at,
    updated_at: m.updated_at,
    content: m.content,
    sticker_id: m.sticker_id,
    poll: m.poll,
    event: m.event,
    media: ACTIVE.includes(m.status)
      ? m.attachments.map((a, position) => ({
          binding_id: a.binding_id,
          position,
          kind: "file",
          filename: a.filename,
          media_type: a.media_type,
          size: a.size,
          duration_ms: null,
          waveform: null,
          width: null,
          height: null,
          sticker_name: null,
          video_circle: null,
          animation: null,
        }))
      : [],
    failure_code: m.failure_code,
    result: m.result,
  };
}

function activeCount(q, userId) {
  let n = 0;
  for (const m of q.messages.values()) if (m.userId === userId && ACTIVE.includes(m.status)) n++;
  return n;
}

function requireOwn(q, user, id) {
  const m = q.messages.get(id.toLowerCase());
  if (!m || m.userId !== user.id) throw httpError(404, "Отложенное сообщение не найдено");
  return m;
}

/** Applies one write; gives [status, answer]. Runs only for an operation id not seen before. */
function apply(ctx, q, user, kind, id, body) {
  const stamp = new Date(q.now()).toISOString();
  if (kind === "create") {
    const target = readTarget(ctx, user, body.target);
    const due = dueTime(q, body.due_at);
    const message = readMessage(ctx, user, target, body.message);
    if (body.reply_to_message_id !== undefined && !UUID.test(body.reply_to_message_id ?? "")) throw httpError(422, "Некорректный ответ");
    if (activeCount(q, user.id) >= MAX_ACTIVE) throw codeError(409, "queue_full");
    const m = {
      id: randomUUID(),
      userId: user.id,
      target,
      status: "pending",
      revision: 1,
      due_at: due,
      created_at: stamp,
      updated_at: stamp,
      content: message.content,
      sticker_id: message.sticker_id,
      poll: message.poll,
      event: message.event,
      attachments: message.attachments.map((a) => ({ ...a, binding_id: randomUUID() })),
      failure_code: null,
      result: null,
    };
    q.messages.set(m.id, m);
    return m;
  }
  const m = requireOwn(q, user, id);
  if (!Number.isInteger(body.revision) || body.revision < 1) throw httpError(422, "Некорректная версия");
  if (m.status !== "pending") throw codeError(409, "terminal_state");
  if (body.revision !== m.revision) throw codeError(409, "stale_revision");
  if (kind === "reschedule") m.due_at = dueTime(q, body.due_at);
  if (kind === "cancel") m.status = "cancelled";
  if (kind === "send_now") m.due_at = stamp;
  m.revision += 1;
  m.updated_at = stamp;
  return m;
}

function deliver(state, q) {
  const now = q.now();
  for (const m of q.messages.values()) {
    if (m.status !== "pending" || Date.parse(m.due_at) > now) continue;
    m.status = "claimed";
    const sent =
      m.target.kind === "channel"
        ? deliverToChannel(
            state,
            m.target.channel_id,
            m.userId,
            m.content,
            m.attachments.map(({ id, filename, media_type, size }) => ({ id, filename, media_type, size })),
          )
        : null;
    m.status = sent ? "sent" : "failed";
    m.failure_code = sent ? null : "send_unavailable";
    m.result = sent ? { kind: "channel", message_id: sent.id } : null;
    m.revision += 1;
    m.updated_at = new Date(now).toISOString();
  }
}

function takeFault(q, kind) {
  const f = q.faults.find((o) => o.kind === undefined || o.kind === kind);
  if (!f) return null;
  if (--f.left <= 0) q.faults = q.faults.filter((o) => o !== f);
  return f;
}

function checkFault(body) {
  if (!["drop", "delay", "none"].includes(body.mode)) throw httpError(422, "mode must be drop, delay or none");
  if (body.kind !== undefined && !Object.values(KIND_OF).includes(body.kind)) throw httpError(422, "unknown kind");
  const times = body.times ?? 1;
  const delayMs = body.delayMs ?? 30_000;
  if (!Number.isInteger(times) || times < 1) throw httpError(422, "times must be a positive integer");
  if (!Number.isInteger(delayMs) || delayMs < 0 || delayMs > 600_000) throw httpError(422, "delayMs must be 0..600000");
  const at = body.at ?? "connect";
  if (at !== "connect" && at !== "body") throw httpError(422, "at must be connect or body");
  return { mode: body.mode, kind: body.kind, at, left: times, delayMs };
}

function page(q, userId, query) {
  const state = query.get("state") ?? "active";
  const statuses = { active: ACTIVE, terminal: TERMINAL, all: [...ACTIVE, ...TERMINAL] }[state];
  if (!statuses) throw httpError(422, "Некорректный раздел");
  const limit = Number(query.get("limit") ?? 50);
  if (!Number.isInteger(limit) || limit < 1 || limit > 100) throw httpError(422, "Некорректный лимит");
  const before = query.get("before");
  const start = before === null ? 0 : Number(/^o:(\d+)$/.exec(before)?.[1] ?? NaN);
  if (!Number.isInteger(start)) throw httpError(422, "Некорректный курсор");
  const rows = [...q.messages.values()]
    .filter((m) => m.userId === userId && statuses.includes(m.status))
    .sort((a, b) => Date.parse(a.due_at) - Date.parse(b.due_at) || a.created_at.localeCompare(b.created_at));
  const items = rows.slice(start, start + limit).map(rowOf);
  return {
    items,
    next_cursor: start + limit < rows.length ? `o:${start + limit}` : null,
    usage: { active: activeCount(q, userId), max_active: MAX_ACTIVE },
  };
}

export function register(router, state) {
  const q = (state.features.scheduled = defaults());
  q.now = () => Date.now() + q.skewMs;
  state.onReset(() => Object.assign(q, defaults()));
  const timer = setInterval(() => deliver(state, q), TICK_MS);
  timer.unref();

  router.add(
    "POST",
    new RegExp(`^/api/scheduled-messages(?:/${ID}/(?<action>reschedule|cancel|send-now))?$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const body = jsonBody(ctx);
      const kind = KIND_OF[ctx.params.action ?? ""];
      const operationId = body.operation_id;
      if (typeof operationId !== "string" || !UUID.test(operationId)) throw httpError(422, "Некорректный operation_id");
      const key = canonical({ path: ctx.url.pathname.toLowerCase(), body });
      const known = q.operations.get(operationId);
      if (known) {
        if (known.userId !== user.id || known.key !== key) throw codeError(409, "idempotency_conflict");
        return ctx.json(known.status, known.answer);
      }
      const m = apply(ctx, q, user, kind, ctx.params.id, body);
      const answer = { operation_id: operationId, kind, status: "committed", scheduled_id: m.id, revision: m.revision, effect: EFFECT[kind] };
      q.operations.set(operationId, { userId: user.id, key, status: 201, answer });
      q.commits.push({ operation_id: operationId, kind, scheduled_id: m.id, revision: m.revision });
      if (kind === "send_now") setImmediate(() => deliver(state, q));
      const fault = takeFault(q, kind);
      if (fault?.mode === "drop" && fault.at === "body") {
        ctx.res.writeHead(201, { ...ctx.cors, "Content-Type": "application/json", "Content-Length": 4096 });
        ctx.res.write('{"operation_id":');
        ctx.res.flushHeaders?.();
        setImmediate(() => ctx.req.socket.destroy());
        return;
      }
      if (fault?.mode === "drop") return ctx.req.socket.destroy();
      if (fault?.mode === "delay") {
        const held = setTimeout(() => {
          if (!ctx.res.destroyed && !ctx.res.headersSent) ctx.json(201, answer);
        }, fault.delayMs);
        ctx.res.on("close", () => clearTimeout(held));
        return;
      }
      ctx.json(201, answer);
    }),
  );

  router.add(
    "GET",
    new RegExp(`^/api/scheduled-operations/${ID}$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const known = q.operations.get(ctx.params.id.toLowerCase());
      if (!known || known.userId !== user.id) throw httpError(404, "not_found");
      ctx.json(200, known.answer);
    }),
  );

  router.add(
    "GET",
    "/api/scheduled-messages",
    handle((ctx) => {
      const user = requireUser(ctx);
      ctx.json(200, page(q, user.id, ctx.url.searchParams));
    }),
  );

  router.add(
    "GET",
    new RegExp(`^/api/scheduled-messages/${ID}$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      ctx.json(200, rowOf(requireOwn(q, user, ctx.params.id)));
    }),
  );

  router.add(
    "GET",
    new RegExp(`^/api/scheduled-messages/${ID}/media/${BID}$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const m = requireOwn(q, user, ctx.params.id);
      const a = ACTIVE.includes(m.status) ? m.attachments.find((x) => x.binding_id === ctx.params.bid.toLowerCase()) : null;
      const file = a ? state.features.files.get(a.id) : null;
      if (!file) throw httpError(404, "Вложение недоступно");
      ctx.res.writeHead(200, { ...ctx.cors, "Content-Type": a.media_type, "Content-Length": file.bytes.length });
      ctx.res.end(file.bytes);
    }),
  );

  router.add("GET", "/__fake/scheduled", (ctx) => {
    ctx.json(200, { messages: [...q.messages.values()].map((m) => ({ ...rowOf(m), user_id: m.userId })), commits: q.commits });
  });

  router.add("POST", "/__fake/scheduled/fault", (ctx) => {
    const f = checkFault(jsonBody(ctx));
    q.faults = f.mode === "none" ? [] : [f, ...q.faults.filter((o) => o.kind !== f.kind)];
    ctx.json(200, { faults: q.faults.length });
  });

  router.add("POST", "/__fake/scheduled/advance", (ctx) => {
    const { ms } = jsonBody(ctx);
    if (!Number.isInteger(ms) || ms < 0) throw httpError(422, "ms must be a non-negative integer");
    q.skewMs += ms;
    deliver(state, q);
    ctx.json(200, { now: new Date(q.now()).toISOString() });
  });

  router.add("POST", "/__fake/scheduled/messages", (ctx) => {
    const body = jsonBody(ctx);
    const username = body.user ?? TEST_ACCOUNT.user.username;
    const user = [...accounts(state).users.values()].find((u) => u.username === username);
    if (!user) throw httpError(422, "unknown user");
    const target = body.target;
    const ok =
      (target?.kind === "channel" && UUID.test(target.channel_id ?? "")) || (target?.kind === "direct" && UUID.test(target.conversation_id ?? ""));
    if (!ok) throw httpError(422, "target must be a channel or direct target");
    const at = Date.parse(body.due_at ?? "");
    if (!Number.isFinite(at)) throw httpError(422, "due_at must be a timestamp");
    const status = body.status ?? "pending";
    if (![...ACTIVE, ...TERMINAL].includes(status)) throw httpError(422, "unknown status");
    const stamp = new Date(q.now()).toISOString();
    const m = {
      id: randomUUID(),
      userId: user.id,
      target: target.kind === "channel" ? { kind: "channel", channel_id: target.channel_id } : { kind: "direct", conversation_id: target.conversation_id },
      status,
      revision: 1,
      due_at: new Date(at).toISOString(),
      created_at: stamp,
      updated_at: stamp,
      content: typeof body.content === "string" ? body.content : "",
      sticker_id: null,
      poll: null,
      event: null,
      attachments: [],
      failure_code: status === "failed" ? "send_unavailable" : null,
      result: null,
    };
    q.messages.set(m.id, m);
    ctx.json(200, rowOf(m));
  });
}
