// The fake's upcoming meet-ups, driven over HTTP like the client's tests drive them.
import assert from "node:assert/strict";
import { after, before, beforeEach, describe, it } from "node:test";
import { startChatServer } from "./lib/app.mjs";
import { TEST_ACCOUNT } from "./routes/auth.mjs";

const EVENT = {
  id: "4f9a0c96-7dc0-4b6e-9a5f-bcad9e8b7a6f",
  starts_at: "2026-12-19T18:00:00Z",
  title: "Рейд",
  channel_id: "0b5c8a52-3f8e-4d2a-9c1b-7e6f5a4d3c2b",
  space_id: "1c6d9b63-4a9f-4e3b-8d2c-8f7a6b5e4d3c",
  message_id: "2d7eac74-5bae-4f4c-9e3d-9a8b7c6f5e4d",
};

let server;
let token;

async function call(path, { method = "GET", body, auth = token } = {}) {
  const headers = { "Content-Type": "application/json" };
  if (auth) headers.Authorization = `Bearer ${auth}`;
  const res = await fetch(server.origins.global + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await res.text();
  return { status: res.status, body: text === "" ? null : JSON.parse(text) };
}

before(async () => {
  server = await startChatServer();
});

after(() => server.close());

beforeEach(async () => {
  assert.equal((await call("/__fake/reset", { method: "POST", auth: null })).status, 204);
  const login = await call("/api/auth/login", { method: "POST", auth: null, body: { email: TEST_ACCOUNT.email, password: TEST_ACCOUNT.password } });
  token = login.body.access_token;
});

describe("fake meet-up routes", () => {
  it("answers the list a test set to a signed-in account, and an empty one after a reset", async () => {
    assert.deepEqual(await call("/api/events/upcoming"), { status: 200, body: [] });
    const bad = { ...EVENT, id: "../x" };
    assert.equal((await call("/__fake/events", { method: "POST", auth: null, body: { events: [EVENT, bad] } })).status, 204);
    assert.deepEqual(await call("/api/events/upcoming"), { status: 200, body: [EVENT, bad] });
    assert.deepEqual((await call("/__fake/events", { auth: null })).body, { events: [EVENT, bad] });
    await call("/__fake/reset", { method: "POST", auth: null });
    const again = await call("/api/auth/login", { method: "POST", auth: null, body: { email: TEST_ACCOUNT.email, password: TEST_ACCOUNT.password } });
    assert.deepEqual((await call("/api/events/upcoming", { auth: again.body.access_token })).body, []);
  });

  it("asks for the bearer token and refuses a malformed control body", async () => {
    assert.deepEqual(await call("/api/events/upcoming", { auth: null }), { status: 401, body: { detail: "Требуется вход" } });
    assert.equal((await call("/api/events/upcoming", { auth: "not-a-session" })).status, 401);
    assert.equal((await call("/__fake/events", { method: "POST", auth: null, body: { events: "all" } })).status, 422);
  });
});
