// Polls and meet-ups of channel messages. A message sent with "poll" or "event"
// (POST /api/channels/:id/messages, see messages.mjs) carries one; each change answers
// the whole message and tells the channel's sockets "message_updated".
//   PUT  /api/polls/:id/vote          {option_id | null}   a member; not once finished
//   POST /api/polls/:id/close                              the author or a moderator
//   PUT  /api/events/:id/attendance   {status: "going"|"interested"|null}   not once over
//   POST /api/events/:id/cancel                            the author or a moderator
// Test control (never logged or faulted):
//   POST /__fake/extras/raw {message_id, poll?, event?}  puts the objects on a channel
//        message as they are, so a test can hand the page bad ones
import { randomUUID } from "node:crypto";
import { httpError, jsonBody } from "../lib/http.mjs";
import { handle, requireUser, validationError } from "./auth.mjs";
import { broadcast, community, isModerator, requireChannel } from "./community.mjs";

const ID = "(?<id>[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})";
const ISO = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(?:\.\d{1,6})?(?:Z|[+-]\d{2}:\d{2})$/;

const isText = (v, min, max) => typeof v === "string" && v.trim().length >= min && [...v].length <= max;
const isInt = (v, min, max) => Number.isSafeInteger(v) && v >= min && v <= max;
const isTime = (v) => typeof v === "string" && ISO.test(v) && Number.isFinite(Date.parse(v));

/**
 * The poll and meet-up of a message body, checked before the message exists, so a bad
 * one creates nothing (422).
 */
export function readExtras(body) {
  const out = {};
  if (body.poll !== undefined && body.poll !== null) {
    const p = body.poll;
    const options = Array.isArray(p?.options) ? p.options : null;
    const problems = [];
    if (!isText(p?.question, 1, 200)) problems.push(["poll", "question must be 1..200 characters", "value_error"]);
    if (!options || options.length < 2 || options.length > 10 || !options.every((o) => isText(o, 1, 100))) problems.push(["poll", "options must be 2..10 texts", "value_error"]);
    else if (new Set(options.map((o) => o.trim().toLowerCase())).size !== options.length) problems.push(["poll", "options must differ", "value_error"]);
    if (!isTime(p?.closes_at) || Date.parse(p.closes_at) <= Date.now()) problems.push(["poll", "closes_at must be in the future", "value_error"]);
    if (problems.length > 0) throw validationError(problems);
    out.poll = { question: p.question.trim(), options: options.map((o) => o.trim()), closes_at: new Date(Date.parse(p.closes_at)).toISOString() };
  }
  if (body.event !== undefined && body.event !== null) {
    const e = body.event;
    const problems = [];
    if (!isText(e?.title, 1, 100)) problems.push(["event", "title must be 1..100 characters", "value_error"]);
    if (!isText(e?.game ?? "", 0, 100) || !isText(e?.description ?? "", 0, 500)) problems.push(["event", "game or description too long", "value_error"]);
    if (!isTime(e?.starts_at) || Date.parse(e.starts_at) <= Date.now()) problems.push(["event", "starts_at must be in the future", "value_error"]);
    if (!isInt(e?.duration_minutes, 15, 1440)) problems.push(["event", "duration_minutes must be 15..1440", "value_error"]);
    if (!isInt(e?.capacity ?? 0, 0, 1000)) problems.push(["event", "capacity must be 0..1000", "value_error"]);
    if (problems.length > 0) throw validationError(problems);
    out.event = {
      title: e.title.trim(),
      game: (e.game ?? "").trim(),
      description: (e.description ?? "").trim(),
      starts_at: new Date(Date.parse(e.starts_at)).toISOString(),
      duration_minutes: e.duration_minutes,
      capacity: e.capacity ?? 0,
    };
  }
  return out;
}

/** Puts what `readExtras` accepted on the new message; the author attends a meet-up. */
export function attachExtras(state, message, extras, channel) {
  const x = state.features.extras;
  if (extras.poll) {
    message.poll = {
      id: randomUUID(),
      question: extras.poll.question,
      options: extras.poll.options.map((label) => ({ id: randomUUID(), label })),
      votes: [],
      closes_at: extras.poll.closes_at,
      closed: false,
    };
    x.polls.set(message.poll.id, { message, channel });
  }
  if (extras.event) {
    message.event = { id: randomUUID(), ...extras.event, cancelled: false, attendance: [{ user_id: message.author.id, status: "going" }] };
    x.events.set(message.event.id, { message, channel });
  }
}

export function register(router, state) {
  const extras = (state.features.extras = { polls: new Map(), events: new Map() });
  state.onReset(() => {
    extras.polls.clear();
    extras.events.clear();
  });

  /** The message of a poll or meet-up the user may see, or 404 / 403. */
  const find = (ctx, map, user) => {
    const entry = map.get(ctx.params.id.toLowerCase());
    if (!entry) throw httpError(404, "Не найдено");
    requireChannel(ctx, entry.channel.id, user);
    return entry;
  };
  const changed = (ctx, { message, channel }) => {
    broadcast(state, (s) => s.scope === "channel" && s.resource_id === channel.id, { type: "message_updated", message });
    ctx.json(200, message);
  };
  const mayManage = (user, { message, channel }) => message.author.id === user.id || isModerator(state, channel.space_id, user.id);

  router.add(
    "PUT",
    new RegExp(`^/api/polls/${ID}/vote$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const entry = find(ctx, extras.polls, user);
      const poll = entry.message.poll;
      const { option_id: optionId } = jsonBody(ctx);
      if (poll.closed || Date.parse(poll.closes_at) <= Date.now()) throw httpError(409, "Опрос завершён");
      if (optionId !== null && !poll.options.some((o) => o.id === optionId)) throw validationError([["option_id", "unknown option", "value_error"]]);
      poll.votes = poll.votes.filter((v) => v.user_id !== user.id);
      if (optionId !== null) poll.votes.push({ user_id: user.id, option_id: optionId });
      changed(ctx, entry);
    }),
  );

  router.add(
    "POST",
    new RegExp(`^/api/polls/${ID}/close$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const entry = find(ctx, extras.polls, user);
      if (!mayManage(user, entry)) throw httpError(403, "Недостаточно прав");
      entry.message.poll.closed = true;
      changed(ctx, entry);
    }),
  );

  router.add(
    "PUT",
    new RegExp(`^/api/events/${ID}/attendance$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const entry = find(ctx, extras.events, user);
      const event = entry.message.event;
      const { status } = jsonBody(ctx);
      if (status !== null && status !== "going" && status !== "interested") throw validationError([["status", "unknown status", "value_error"]]);
      if (event.cancelled || Date.parse(event.starts_at) <= Date.now()) throw httpError(409, "Встреча уже прошла или отменена");
      const others = event.attendance.filter((a) => a.user_id !== user.id);
      if (status === "going" && event.capacity > 0 && others.filter((a) => a.status === "going").length >= event.capacity) throw httpError(409, "Мест больше нет");
      event.attendance = status === null ? others : [...others, { user_id: user.id, status }];
      changed(ctx, entry);
    }),
  );

  router.add(
    "POST",
    new RegExp(`^/api/events/${ID}/cancel$`),
    handle((ctx) => {
      const user = requireUser(ctx);
      const entry = find(ctx, extras.events, user);
      if (!mayManage(user, entry)) throw httpError(403, "Недостаточно прав");
      entry.message.event.cancelled = true;
      changed(ctx, entry);
    }),
  );

  router.add("POST", "/__fake/extras/raw", (ctx) => {
    const body = jsonBody(ctx);
    const id = String(body.message_id ?? "").toLowerCase();
    for (const [channelId, list] of community(state).messages) {
      const message = list.find((m) => m.id === id);
      if (!message) continue;
      if ("poll" in body) message.poll = body.poll;
      if ("event" in body) message.event = body.event;
      return ctx.json(200, { channel_id: channelId, message });
    }
    throw httpError(404, "unknown message_id");
  });
}
