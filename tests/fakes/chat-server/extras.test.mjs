// The fake's polls and meet-ups, driven over HTTP like the client drives them.
import assert from "node:assert/strict";
import { after, before, beforeEach, describe, it } from "node:test";
import { startChatServer } from "./lib/app.mjs";
import { TEST_ACCOUNT } from "./routes/auth.mjs";
import { SEED } from "./routes/community.mjs";

let server;
let token;
let friend;

async function call(path, { method = "GET", body, auth = token } = {}) {
  const headers = { "Content-Type": "application/json" };
  if (auth) headers.Authorization = `Bearer ${auth}`;
  const res = await fetch(server.origins.global + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await res.text();
  return { status: res.status, body: text === "" ? null : JSON.parse(text) };
}

const send = (body, auth = token) => call(`/api/channels/${SEED.channels.general}/messages`, { method: "POST", body: { content: "", ...body }, auth });
const soon = (ms) => new Date(Date.now() + ms).toISOString();

before(async () => {
  server = await startChatServer();
});
after(() => server.close());
beforeEach(async () => {
  assert.equal((await call("/__fake/reset", { method: "POST", auth: null })).status, 204);
  token = (await call("/api/auth/login", { method: "POST", auth: null, body: { email: TEST_ACCOUNT.email, password: TEST_ACCOUNT.password } })).body.access_token;
  friend = (await call("/api/auth/register", { method: "POST", auth: null, body: { email: "f@zanvo.test", username: "friend", display_name: "Друг", password: "long-enough" } })).body.access_token;
  await call("/api/spaces/join", { method: "POST", body: { invite_code: SEED.inviteCode }, auth: friend });
});

describe("fake polls", () => {
  it("creates a poll, moves and withdraws votes, and closes it for its author only", async () => {
    const created = await send({ poll: { question: "Во что играем?", options: ["Дота", "Шахматы"], closes_at: soon(3_600_000) } });
    assert.equal(created.status, 200);
    const poll = created.body.poll;
    assert.deepEqual([poll.question, poll.options.map((o) => o.label), poll.votes, poll.closed], ["Во что играем?", ["Дота", "Шахматы"], [], false]);
    const [a, b] = poll.options.map((o) => o.id);
    const vote = (option_id, auth = token) => call(`/api/polls/${poll.id}/vote`, { method: "PUT", body: { option_id }, auth });
    await vote(a);
    await vote(a, friend);
    assert.deepEqual((await vote(b)).body.poll.votes.map((v) => v.option_id).sort(), [a, b].sort());
    assert.equal((await vote(null)).body.poll.votes.length, 1);
    assert.equal((await vote("00000000-0000-4000-8000-000000000000")).status, 422);
    assert.equal((await call(`/api/polls/${poll.id}/close`, { method: "POST", auth: friend })).status, 403);
    assert.equal((await call(`/api/polls/${poll.id}/close`, { method: "POST" })).body.poll.closed, true);
    assert.equal((await vote(a)).status, 409);
  });

  it("refuses bad polls and meet-ups without creating a message", async () => {
    const before = (await call(`/api/channels/${SEED.channels.general}/messages`)).body.length;
    for (const body of [
      { poll: { question: "?", options: ["Да", " да "], closes_at: soon(60_000) } },
      { poll: { question: "", options: ["a", "b"], closes_at: soon(60_000) } },
      { event: { title: "Рейд", starts_at: soon(-60_000), duration_minutes: 60, capacity: 0 } },
      { event: { title: "Рейд", starts_at: soon(60_000), duration_minutes: 5, capacity: 0 } },
    ]) {
      assert.equal((await send(body)).status, 422, JSON.stringify(body));
    }
    assert.equal((await call(`/api/channels/${SEED.channels.general}/messages`)).body.length, before);
  });
});

describe("fake meet-ups", () => {
  it("enrols the author, keeps the places, clears a status and cancels", async () => {
    const created = await send({ event: { title: "Рейд", game: "WoW", description: "", starts_at: soon(86_400_000), duration_minutes: 120, capacity: 1 } });
    const event = created.body.event;
    assert.deepEqual(event.attendance, [{ user_id: TEST_ACCOUNT.user.id, status: "going" }]);
    const attend = (status, auth = token) => call(`/api/events/${event.id}/attendance`, { method: "PUT", body: { status }, auth });
    assert.equal((await attend("going", friend)).status, 409);
    assert.equal((await attend("interested", friend)).body.event.attendance.length, 2);
    assert.equal((await attend(null)).body.event.attendance.length, 1);
    assert.equal((await call(`/api/events/${event.id}/cancel`, { method: "POST", auth: friend })).status, 403);
    assert.equal((await call(`/api/events/${event.id}/cancel`, { method: "POST" })).body.event.cancelled, true);
    assert.equal((await attend("going")).status, 409);
  });
});
