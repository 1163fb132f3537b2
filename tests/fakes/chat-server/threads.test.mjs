// The fake's thread routes, driven over HTTP like the client's tests drive them.
import assert from "node:assert/strict";
import { after, before, beforeEach, describe, it } from "node:test";
import { TEST_ACCOUNT } from "./routes/auth.mjs";
import { SEED } from "./routes/community.mjs";
import { SEED_MESSAGES } from "./routes/messages.mjs";
import { startFakeServer } from "./lib/spawn.mjs";

const CHANNEL = "0b5c8a52-3f8e-4d2a-9c1b-7e6f5a4d3c2b";
const ROOT = "1c6d9b63-4a9f-4e3b-8d2c-8f7a6b5e4d3c";
const THREAD = "2d7eac74-5bae-4f4c-9e3d-9a8b7c6f5e4d";
const REPLY = "3e8fbd85-6cbf-4a5d-8f4e-ab9c8d7a6f5e";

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

const resolve = (channel, message, kind = "channel") =>
  call(`/api/threads/resolve?kind=${kind}&target_id=${channel}&message_id=${message}`);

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

describe("fake thread routes", () => {
  it("resolve finds the replies a test set and nulls for any other message", async () => {
    const entry = { channel_id: CHANNEL, message_id: REPLY, thread_id: THREAD, root_message_id: ROOT };
    assert.equal((await call("/__fake/threads", { method: "POST", auth: false, body: { replies: [entry] } })).status, 204);
    assert.deepEqual((await call("/__fake/threads", { auth: false })).body, { replies: [entry], commits: [] });

    assert.deepEqual(await resolve(CHANNEL, REPLY), { status: 200, body: { thread_id: THREAD, root_message_id: ROOT } });
    assert.deepEqual(await resolve(CHANNEL, ROOT), { status: 200, body: { thread_id: null, root_message_id: null } });
    assert.deepEqual(await resolve(THREAD, REPLY), { status: 200, body: { thread_id: null, root_message_id: null } });

    await call("/__fake/reset", { method: "POST", auth: false });
    assert.deepEqual((await call("/__fake/threads", { auth: false })).body, { replies: [], commits: [] });
  });

  it("resolve wants a signed-in account, the channel kind and UUIDs", async () => {
    assert.equal((await call(`/api/threads/resolve?kind=channel&target_id=${CHANNEL}&message_id=${REPLY}`, { auth: false })).status, 401);
    assert.deepEqual(await resolve(CHANNEL, REPLY, "conversation"), { status: 422, body: { detail: "unsupported_target" } });
    assert.equal((await resolve("x", REPLY)).status, 422);
    assert.equal((await resolve(CHANNEL, REPLY.toUpperCase())).status, 422);
  });

  it("refuses control records it could not answer from", async () => {
    for (const body of [{}, { replies: [{ channel_id: CHANNEL }] }, { replies: ["x"] }]) {
      assert.equal((await call("/__fake/threads", { method: "POST", auth: false, body })).status, 422);
    }
  });

  it("commits a write once per operation id, refuses the id with another body and keeps a dropped write", async () => {
    const root = { kind: "channel", channel_id: SEED.channels.general, root_message_id: SEED_MESSAGES.ids[2] };
    const op = "8d34a23a-b10e-4fa2-9e93-f0e1d2cbaed3";
    const body = { operation_id: op, root, message: { content: "Привет" }, reply_to_message_id: null };
    const first = await call("/api/threads/replies", { method: "POST", body });
    assert.equal(first.status, 201);
    assert.deepEqual(await call("/api/threads/replies", { method: "POST", body }), first);
    const conflict = await call("/api/threads/replies", { method: "POST", body: { ...body, message: { content: "другое" } } });
    assert.deepEqual(conflict, { status: 409, body: { detail: "idempotency_conflict" } });
    assert.deepEqual((await call(`/api/thread-operations/${op}`)).body, first.body);

    const lost = "9e45b34b-c21f-4ab3-8fa4-a1f2e3dcbfe4";
    await call("/__fake/threads/fault", { method: "POST", auth: false, body: { mode: "drop", kind: "send" } });
    await assert.rejects(call("/api/threads/replies", { method: "POST", body: { ...body, operation_id: lost } }));
    assert.equal((await call(`/api/thread-operations/${lost}`)).status, 200);
    assert.equal((await call("/__fake/threads", { auth: false })).body.commits.length, 2);
    const replies = await call(`/api/threads/${first.body.thread_id}/messages`);
    assert.equal(replies.body.items.length, 2);
  });
});
