// The fake's scheduled queue, driven over HTTP like the client drives it.
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { once } from "node:events";
import { after, before, beforeEach, describe, it } from "node:test";
import { TEST_ACCOUNT } from "./routes/auth.mjs";
import { SEED } from "./routes/community.mjs";
import { startFakeServer } from "./lib/spawn.mjs";

const GENERAL = SEED.channels.general;
let fake;
let origin;
let token;

async function call(path, { method = "GET", body, auth = true } = {}) {
  const headers = { "Content-Type": "application/json" };
  if (auth) headers.Authorization = `Bearer ${token}`;
  const res = await fetch(origin + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await res.text();
  return { status: res.status, body: text === "" ? null : JSON.parse(text) };
}
const control = (path, body) => call(`/__fake/scheduled${path}`, { method: body === undefined ? "GET" : "POST", body, auth: false });
const inMinutes = (n) => new Date(Date.now() + n * 60_000).toISOString();
const createBody = (extra = {}) => ({
  operation_id: randomUUID(),
  target: { kind: "channel", channel_id: GENERAL },
  due_at: inMinutes(1),
  message: { content: "Через минуту" },
  ...extra,
});
const create = (body) => call("/api/scheduled-messages", { method: "POST", body });
const act = (id, action, body) => call(`/api/scheduled-messages/${id}/${action}`, { method: "POST", body });

before(async () => {
  fake = await startFakeServer();
  origin = fake.origin;
});

after(() => fake.stop());

beforeEach(async () => {
  assert.equal((await call("/__fake/reset", { method: "POST", auth: false })).status, 204);
  const login = await call("/api/auth/login", { method: "POST", auth: false, body: { email: TEST_ACCOUNT.email, password: TEST_ACCOUNT.password } });
  token = login.body.access_token;
});

describe("fake scheduled queue", () => {
  it("applies each operation id once and refuses it with another body", async () => {
    const body = createBody();
    const first = await create(body);
    assert.equal(first.status, 201);
    assert.deepEqual(Object.keys(first.body), ["operation_id", "kind", "status", "scheduled_id", "revision", "effect"]);
    assert.deepEqual([first.body.kind, first.body.revision, first.body.effect], ["create", 1, "created"]);
    assert.deepEqual(await create(body), first);
    const conflict = await create({ ...body, due_at: inMinutes(2) });
    assert.deepEqual([conflict.status, conflict.body.detail], [409, { code: "idempotency_conflict" }]);
    assert.deepEqual(await call(`/api/scheduled-operations/${body.operation_id}`), { status: 200, body: first.body });
    assert.equal((await call(`/api/scheduled-operations/${randomUUID()}`)).status, 404);

    const { commits, messages } = (await control("")).body;
    assert.deepEqual(commits.map((c) => c.operation_id), [body.operation_id]);
    assert.deepEqual(messages.map((m) => [m.status, m.content]), [["pending", "Через минуту"]]);
  });

  it("reschedules, cancels and sends now against the current revision", async () => {
    const a = (await create(createBody())).body.scheduled_id;
    const b = (await create(createBody())).body.scheduled_id;
    const moved = await act(a, "reschedule", { operation_id: randomUUID(), revision: 1, due_at: inMinutes(30) });
    assert.deepEqual([moved.status, moved.body.effect, moved.body.revision], [201, "rescheduled", 2]);
    const stale = await act(a, "cancel", { operation_id: randomUUID(), revision: 1 });
    assert.deepEqual([stale.status, stale.body.detail], [409, { code: "stale_revision" }]);
    assert.equal((await act(a, "cancel", { operation_id: randomUUID(), revision: 2 })).body.effect, "cancelled");
    const again = await act(a, "send-now", { operation_id: randomUUID(), revision: 3 });
    assert.deepEqual([again.status, again.body.detail], [409, { code: "terminal_state" }]);
    assert.equal((await act(b, "send-now", { operation_id: randomUUID(), revision: 1 })).body.effect, "queued_now");

    await new Promise((r) => setTimeout(r, 50));
    const sent = (await call(`/api/scheduled-messages/${b}`)).body;
    assert.deepEqual([sent.status, sent.result.kind], ["sent", "channel"]);
    const history = (await call(`/api/channels/${GENERAL}/messages`)).body;
    assert.equal(history.at(-1).id, sent.result.message_id);

    const active = (await call("/api/scheduled-messages?state=active")).body;
    assert.deepEqual([active.items.length, active.usage], [0, { active: 0, max_active: 100 }]);
    const terminal = (await call("/api/scheduled-messages?state=terminal&limit=1")).body;
    assert.equal(terminal.items.length, 1);
    const rest = (await call(`/api/scheduled-messages?state=terminal&limit=1&before=${terminal.next_cursor}`)).body;
    assert.deepEqual([rest.items.length, rest.next_cursor], [1, null]);
    assert.notEqual(rest.items[0].id, terminal.items[0].id);
  });

  it("delivers a message into its channel once its time has come", async () => {
    const id = (await create(createBody({ message: { content: "Вовремя" } }))).body.scheduled_id;
    assert.equal((await control("/advance", { ms: 61_000 })).status, 200);
    const row = (await call(`/api/scheduled-messages/${id}`)).body;
    assert.equal(row.status, "sent");
    assert.equal((await call(`/api/channels/${GENERAL}/messages`)).body.at(-1).content, "Вовремя");
  });

  it("commits a write and then drops or holds back its answer", async () => {
    assert.equal((await control("/fault", { mode: "drop", kind: "create" })).status, 200);
    const body = createBody();
    await assert.rejects(create(body));
    assert.equal((await call(`/api/scheduled-operations/${body.operation_id}`)).body.effect, "created");
    assert.equal((await create(body)).status, 201, "the fault is used up; the repeat gets the first answer");
    assert.equal((await control("")).body.commits.length, 1);

    await control("/fault", { mode: "drop", at: "body" });
    const cut = createBody();
    await assert.rejects(create(cut).then((r) => r));
    assert.equal((await call(`/api/scheduled-operations/${cut.operation_id}`)).status, 200);
    assert.equal((await control("")).body.commits.length, 2);

    await control("/fault", { mode: "delay", delayMs: 300 });
    const started = Date.now();
    const late = await create(createBody());
    assert.equal(late.status, 201);
    assert.ok(Date.now() - started >= 250);
    assert.equal((await control("")).body.commits.length, 3);
  });

  for (const [name, extra, status] of [
    ["a time in the past", { due_at: new Date(Date.now() - 1000).toISOString() }, 422],
    ["a time past 366 days", { due_at: new Date(Date.now() + 367 * 86_400_000).toISOString() }, 422],
    ["an empty message", { message: { content: "  " } }, 422],
    ["an unknown message key", { message: { text: "x" } }, 422],
    ["an unknown channel", { target: { kind: "channel", channel_id: randomUUID() } }, 404],
    ["no operation id", { operation_id: "x" }, 422],
  ]) {
    it(`refuses ${name} and writes nothing`, async () => {
      assert.equal((await create(createBody(extra))).status, status);
      assert.deepEqual((await control("")).body.commits, []);
    });
  }
});
