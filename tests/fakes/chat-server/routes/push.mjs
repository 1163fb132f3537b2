// The desktop push receiver's endpoints:
//   GET  /api/push/desktop/events  the event stream ("Authorization: Push <token>")
//   POST /api/push/desktop/ack     {"event_id": id}
//
// The server keeps an outbox of events; an accepted acknowledgement takes its event out. Each
// stream connection follows the next queued script, or the default one: head 200
// "text/event-stream", then every event of the outbox and each one added later, with a comment
// every keepAliveMs when set.
//
// Test control (never logged or faulted):
//   POST /__fake/push          {token?, keepAliveMs?}    the accepted token (default TEST_TOKEN)
//   POST /__fake/push/events   {events: [...]}           add to the outbox (sent to live streams)
//   POST /__fake/push/streams  {scripts: [[step...]...]} scripts for the next connections
//   POST /__fake/push/acks     {acks: [{status?, delayMs?, stall?, drop?}...]} the next answers
//   GET  /__fake/push          {connections, acks, outbox, accepted, live}
//
// Script steps, run in order (a script without a head step answers 200 "text/event-stream"):
//   {status, contentType?, location?}  the head; a 3xx carries location (default /__fake/push/trap)
//   {event, id?}                       a push block for the object event (id defaults to its
//                                      event_id)
//   {outbox: n}                        push blocks for up to n events of the outbox, in order
//   {accepted: n}                      push blocks for the last n events already acknowledged
//     with crlf: true the blocks' lines end in CR LF; with split the blocks are written in
//     pieces of that many bytes, splitDelayMs (default 5) apart
//   {comment}  ":" comment block       {write} raw text         {garbage: n} invalid UTF-8 block
//   {oversize: n}  a line of n bytes without an end   {delayMs}  a pause
//   {live: true}  like the default script from here  {hold: true}  silence until the client goes
//   {close: true} end the body                        {drop: true}  cut the connection
// A script that runs out of steps keeps the connection open, silent.
import { jsonBody } from "../lib/http.mjs";

export const TEST_TOKEN = "pushTokenForTests_0123456789abcdefghijklmno";
export const TRAP = "/__fake/push/trap";
const EVENTS = "/api/push/desktop/events";
const ACK = "/api/push/desktop/ack";
const STEP_KEYS = new Set([
  "status", "contentType", "location", "event", "id", "crlf", "split", "splitDelayMs", "outbox",
  "accepted", "comment", "write", "garbage", "oversize", "delayMs", "live", "hold", "close", "drop",
]);

function bad(message) {
  return Object.assign(new Error(message), { status: 422 });
}

function defaults() {
  return {
    token: TEST_TOKEN,
    keepAliveMs: 0,
    scripts: [],
    ackPlan: [],
    outbox: [], // events not yet acknowledged, in order
    accepted: [], // events whose acknowledgement was accepted, in order
    connections: [], // {n, at, authorized, script}
    acks: [], // {eventId, body, at, outcome}
    trapHits: 0,
  };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function block(event, { id = event?.event_id, crlf = false } = {}) {
  const nl = crlf ? "\r\n" : "\n";
  return `event: push${nl}id: ${id}${nl}data: ${JSON.stringify(event)}${nl}${nl}`;
}

function checkScripts(scripts) {
  if (!Array.isArray(scripts)) throw bad("scripts must be a list");
  for (const s of scripts) {
    if (!Array.isArray(s)) throw bad("each script must be a list of steps");
    for (const step of s) {
      if (typeof step !== "object" || step === null) throw bad("a step must be an object");
      for (const k of Object.keys(step)) if (!STEP_KEYS.has(k)) throw bad(`unknown step key ${k}`);
    }
  }
}

export function register(router, state) {
  const push = (state.features.push = defaults());
  const live = new Set(); // open default-mode streams: {write(event)}
  state.onReset(() => {
    for (const l of live) l.end();
    live.clear();
    Object.assign(push, defaults());
  });

  const authorized = (req) => req.headers.authorization === `Push ${push.token}`;

  router.add("POST", "/__fake/push", (ctx) => {
    const body = jsonBody(ctx);
    if (body.token !== undefined) push.token = String(body.token);
    if (body.keepAliveMs !== undefined) push.keepAliveMs = Number(body.keepAliveMs);
    ctx.empty(204);
  });
  router.add("POST", "/__fake/push/events", (ctx) => {
    const { events } = jsonBody(ctx);
    if (!Array.isArray(events)) throw bad("events must be a list");
    for (const e of events) {
      push.outbox.push(e);
      for (const l of live) l.send(e);
    }
    ctx.empty(204);
  });
  router.add("POST", "/__fake/push/streams", (ctx) => {
    const { scripts } = jsonBody(ctx);
    checkScripts(scripts);
    push.scripts.push(...scripts);
    ctx.empty(204);
  });
  router.add("POST", "/__fake/push/acks", (ctx) => {
    const { acks } = jsonBody(ctx);
    if (!Array.isArray(acks)) throw bad("acks must be a list");
    push.ackPlan.push(...acks);
    ctx.empty(204);
  });
  router.add("GET", "/__fake/push", (ctx) =>
    ctx.json(200, {
      connections: push.connections,
      acks: push.acks,
      outbox: push.outbox,
      accepted: push.accepted.map((e) => e.event_id),
      live: live.size,
      trapHits: push.trapHits,
    }),
  );
  // Where every redirect of a script points: a receiver must never come here.
  router.add("*", TRAP, (ctx) => {
    push.trapHits++;
    ctx.json(200, { detail: "redirect followed" });
  });

  router.add("GET", EVENTS, async (ctx) => {
    const { req, res } = ctx;
    const ok = authorized(req);
    const script = ok ? (push.scripts.shift() ?? null) : null;
    push.connections.push({ n: push.connections.length + 1, at: Date.now(), authorized: ok, script });
    if (!ok) return ctx.json(401, { detail: "Invalid receiver token" });

    let gone = false;
    res.on("close", () => (gone = true));
    let headSent = false;
    const head = (status = 200, contentType = "text/event-stream", location) => {
      const headers = { "Content-Type": contentType, "Cache-Control": "no-store" };
      if (location !== undefined) headers.Location = location;
      res.writeHead(status, headers);
      res.flushHeaders();
      headSent = true;
    };
    const write = (text) => {
      if (!gone) res.write(text);
    };
    // Whole, or in pieces of step.split bytes with a pause between them.
    const send = async (text, step) => {
      if (!step.split) return write(text);
      const bytes = Buffer.from(text);
      for (let i = 0; i < bytes.length && !gone; i += step.split) {
        if (!gone) res.write(bytes.subarray(i, i + step.split));
        await sleep(step.splitDelayMs ?? 5);
      }
    };

    const goLive = () =>
      new Promise((resolve) => {
        const entry = {
          send: (e) => write(block(e)),
          end: () => {
            clearInterval(entry.timer);
            if (!gone) res.end();
            resolve();
          },
        };
        if (push.keepAliveMs > 0) entry.timer = setInterval(() => write(":keep-alive\n\n"), push.keepAliveMs);
        live.add(entry);
        for (const e of push.outbox) entry.send(e);
        res.on("close", () => {
          clearInterval(entry.timer);
          live.delete(entry);
          resolve();
        });
      });

    const steps = script ?? [{ live: true }];
    for (const step of steps) {
      if (gone) return;
      if (step.status !== undefined) {
        const redirect = step.status >= 300 && step.status < 400;
        head(step.status, step.contentType ?? "text/event-stream", redirect ? (step.location ?? TRAP) : step.location);
        continue;
      }
      if (!headSent) head(200, step.contentType ?? "text/event-stream");
      if (step.delayMs !== undefined) await sleep(step.delayMs);
      if (step.event !== undefined) await send(block(step.event, { id: step.id ?? step.event?.event_id, crlf: step.crlf }), step);
      if (step.outbox !== undefined) await send(push.outbox.slice(0, step.outbox).map((e) => block(e, step)).join(""), step);
      if (step.accepted !== undefined) await send(push.accepted.slice(-step.accepted).map((e) => block(e, step)).join(""), step);
      if (step.comment !== undefined) write(`:${step.comment}\n\n`);
      if (step.write !== undefined) write(step.write);
      if (step.garbage !== undefined) {
        const b = Buffer.alloc(step.garbage + 2, 0xff);
        b.write("\n\n", step.garbage);
        if (!gone) res.write(b);
      }
      if (step.oversize !== undefined) write("data: " + "x".repeat(step.oversize));
      if (step.live) return goLive();
      if (step.hold) return;
      if (step.close) return res.end();
      if (step.drop) return req.socket.destroy();
    }
    if (!headSent) head();
  });

  router.add("POST", ACK, async (ctx) => {
    const { req, res } = ctx;
    let eventId = null;
    try {
      const v = JSON.parse(ctx.body.toString("utf8"));
      if (v && typeof v === "object" && Object.keys(v).length === 1 && typeof v.event_id === "string") eventId = v.event_id;
    } catch {
      /* recorded as malformed */
    }
    const plan = push.ackPlan.shift() ?? {};
    const entry = {
      eventId,
      body: ctx.body.toString("utf8"),
      contentType: req.headers["content-type"] ?? null,
      authorized: authorized(req),
      at: Date.now(),
      outcome: "pending",
    };
    push.acks.push(entry);
    if (plan.stall) {
      // Never answered: the receiver gives up on its own.
      entry.outcome = "stalled";
      return;
    }
    if (plan.drop) {
      entry.outcome = "dropped";
      return req.socket.destroy();
    }
    if (plan.delayMs) await sleep(plan.delayMs);
    if (res.destroyed || req.socket.destroyed) {
      entry.outcome = "abandoned";
      return;
    }
    const status = plan.status ?? (entry.authorized ? 204 : 401);
    if (status >= 200 && status < 300 && eventId !== null) {
      const i = push.outbox.findIndex((e) => e.event_id === eventId);
      if (i >= 0) {
        push.accepted.push(push.outbox[i]);
        push.outbox.splice(i, 1);
        entry.outcome = "accepted";
      } else {
        entry.outcome = push.accepted.some((e) => e.event_id === eventId) ? "repeat" : "unknown";
      }
    } else {
      entry.outcome = `status ${status}`;
    }
    if (status === 204) ctx.empty(204);
    else ctx.json(status, { detail: entry.outcome });
  });
}
