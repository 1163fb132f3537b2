// The fake's saved copies, notes and forwarding: each operation_id writes once.
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { once } from "node:events";
import { after, before, beforeEach, describe, it } from "node:test";
import { TEST_ACCOUNT } from "./routes/auth.mjs";
import { SEED } from "./routes/community.mjs";
import { SEED_MESSAGES } from "./routes/messages.mjs";
import { RELAY_SEED } from "./routes/relay.mjs";
import { startFakeServer } from "./lib/spawn.mjs";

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

const source = (n) => ({ kind: "channel", channel_id: SEED.channels.general, message_id: SEED_MESSAGES.ids[n] });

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

describe("fake relay routes", () => {
  it("applies a save once per operation_id and refuses another body under the same identifier", async () => {
    const op = { operation_id: randomUUID(), sources: [source(0), source(1)] };
    const first = await call("/api/saved/copies", { method: "POST", body: op });
    assert.equal(first.status, 201);
    assert.deepEqual(first.body.results.map((r) => [r.source_index, r.target_index, r.kind]), [[0, 0, "saved"], [1, 0, "saved"]]);
    const again = await call("/api/saved/copies", { method: "POST", body: op });
    assert.deepEqual(again.body, first.body);
    assert.equal((await call("/api/saved/copies", { method: "POST", body: { ...op, sources: [source(2)] } })).status, 409);
    assert.deepEqual((await call(`/api/message-operations/${op.operation_id}`)).body, first.body);
    assert.equal((await call(`/api/message-operations/${randomUUID()}`)).status, 404);

    const page = await call("/api/saved/messages?limit=1");
    assert.equal(page.body.items.length, 1);
    assert.equal(page.body.items[0].content, "Всем привет! Это общий чат лаборатории Zanvo 👋");
    const rest = await call(`/api/saved/messages?limit=5&before=${page.body.next_cursor}`);
    assert.deepEqual([rest.body.items.length, rest.body.next_cursor], [1, null]);
    const { writes } = (await call("/__fake/relay", { auth: false })).body;
    assert.deepEqual(writes.map((w) => [w.path, w.copies]), [["/api/saved/copies", 2]]);
  });

  it("refuses saved sources in a save and unknown messages with nothing written", async () => {
    const saved = { kind: "saved", message_id: randomUUID() };
    assert.equal((await call("/api/saved/copies", { method: "POST", body: { operation_id: randomUUID(), sources: [saved] } })).status, 422);
    const missing = { ...source(0), message_id: randomUUID() };
    assert.equal((await call("/api/saved/copies", { method: "POST", body: { operation_id: randomUUID(), sources: [missing] } })).status, 404);
    assert.deepEqual((await call("/__fake/relay", { auth: false })).body.writes, []);
  });

  it("forwards every source to every target and commits a dropped answer once", async () => {
    await call("/__fake/relay/fault", { method: "POST", auth: false, body: { mode: "drop" } });
    const op = {
      operation_id: randomUUID(),
      sources: [source(0), source(1)],
      targets: [{ kind: "channel", channel_id: SEED.channels.news }, { kind: "direct", conversation_id: RELAY_SEED.direct }],
    };
    await assert.rejects(call("/api/messages/forward", { method: "POST", body: op }));
    const repeat = await call("/api/messages/forward", { method: "POST", body: op });
    assert.equal(repeat.status, 200);
    assert.deepEqual(repeat.body.results.map((r) => r.kind), ["channel", "direct", "channel", "direct"]);
    const state = (await call("/__fake/relay", { auth: false })).body;
    assert.equal(state.writes.length, 1);
    assert.equal(state.conversations[RELAY_SEED.direct].messages.length, 2);
    const news = await call(`/api/channels/${SEED.channels.news}/messages`);
    assert.equal(news.body.length, 2);
  });

  it("answers a delayed note after committing it, and deletes saved items", async () => {
    await call("/__fake/relay/fault", { method: "POST", auth: false, body: { mode: "delay", delayMs: 50 } });
    const note = { operation_id: randomUUID(), content: "купить хлеб" };
    const answer = await call("/api/saved/messages", { method: "POST", body: note });
    assert.equal(answer.status, 201);
    const [item] = (await call("/api/saved/messages")).body.items;
    assert.deepEqual([item.content, item.id], ["купить хлеб", answer.body.results[0].message_id]);
    assert.equal((await call(`/api/saved/messages/${item.id}`, { method: "DELETE" })).status, 204);
    assert.equal((await call(`/api/saved/messages/${item.id}`, { method: "DELETE" })).status, 404);
    assert.deepEqual((await call("/api/saved/messages")).body, { items: [], next_cursor: null });
    assert.equal((await call("/api/saved/messages", { method: "POST", body: { operation_id: randomUUID(), content: " " } })).status, 422);
  });
});
