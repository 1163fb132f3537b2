// The fake chat server's sign-in, ticket, socket and file routes, driven
// directly: the rules the browser tests rely on.
import assert from "node:assert/strict";
import { once } from "node:events";
import { after, before, beforeEach, describe, it } from "node:test";
import WebSocket from "ws";
import { startChatServer } from "../../fakes/chat-server/lib/app.mjs";
import { SESSION_EXPIRED, TEST_ACCOUNT } from "../../fakes/chat-server/routes/auth.mjs";
import { TICKET_REFUSED } from "../../fakes/chat-server/routes/sockets.mjs";

let chat;

async function call(method, path, { body, token, route = "global" } = {}) {
  const headers = { "Content-Type": "application/json" };
  if (token) headers.Authorization = `Bearer ${token}`;
  const res = await fetch(chat.origins[route] + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const type = res.headers.get("content-type") ?? "";
  return { status: res.status, body: type.startsWith("application/json") ? await res.json() : Buffer.from(await res.arrayBuffer()), headers: res.headers };
}

async function login() {
  const res = await call("POST", "/api/auth/login", { body: { email: TEST_ACCOUNT.email, password: TEST_ACCOUNT.password } });
  assert.equal(res.status, 200);
  return res.body.access_token;
}

function socket(path, origin = "quelt://localhost") {
  const ws = new WebSocket(chat.origins.global.replace("http", "ws") + path, { origin });
  const closed = new Promise((resolve) => ws.on("close", (code) => resolve(code)));
  const failed = new Promise((resolve) => ws.on("error", (err) => resolve(err)));
  return { ws, closed, failed };
}

before(async () => {
  chat = await startChatServer();
});
after(() => chat.close());
beforeEach(() => call("POST", "/__fake/reset", { body: {} }));

describe("fake sign-in", () => {
  it("signs the test account in on both routes and answers me for its token only", async () => {
    for (const route of ["global", "ru"]) {
      const res = await call("POST", "/api/auth/login", { route, body: { email: TEST_ACCOUNT.email, password: TEST_ACCOUNT.password } });
      assert.equal(res.status, 200);
      assert.match(res.body.access_token, /^[\w-]{43}$/);
      assert.deepEqual(res.body.user, TEST_ACCOUNT.user);
    }
    const token = await login();
    assert.deepEqual((await call("GET", "/api/auth/me", { token, route: "ru" })).body, TEST_ACCOUNT.user);
    assert.equal((await call("GET", "/api/auth/me")).status, 401);
    await call("POST", "/__fake/auth/revoke", { body: {} });
    assert.deepEqual(await call("GET", "/api/auth/me", { token }).then((r) => [r.status, r.body]), [401, { detail: SESSION_EXPIRED }]);
  });

  it("answers bad sign-ins and registrations like the real API", async () => {
    const wrong = await call("POST", "/api/auth/login", { body: { email: TEST_ACCOUNT.email, password: "nope" } });
    assert.deepEqual([wrong.status, typeof wrong.body.detail], [401, "string"]);
    const invalid = await call("POST", "/api/auth/register", { body: { email: "x", username: "ab", display_name: "Аб" } });
    assert.equal(invalid.status, 422);
    assert.deepEqual(
      invalid.body.detail.map((d) => [d.loc.join("."), d.msg]),
      [
        ["body.email", "value is not a valid email address"],
        ["body.username", "String should have at least 3 characters"],
        ["body.password", "Field required"],
      ],
    );
    const fresh = { email: "new@zanvo.test", username: "newbie", display_name: "Новичок", password: "long-enough" };
    const made = await call("POST", "/api/auth/register", { body: fresh });
    assert.equal(made.status, 200);
    assert.equal((await call("POST", "/api/auth/register", { body: fresh })).status, 409);
    const patched = await call("PATCH", "/api/auth/me", { token: made.body.access_token, body: { bio: "привет", is_admin: true } });
    assert.deepEqual([patched.status, patched.body.detail[0].loc], [422, ["body", "is_admin"]]);
  });
});

describe("fake tickets and sockets", () => {
  const ID = "0b8f6c2e-1d2a-4c3b-9e4f-5a6b7c8d9e0f";
  const ticket = async (token, scope, resource_id) => (await call("POST", "/api/auth/ws-ticket", { token, body: { scope, resource_id } })).body.ticket;

  it("opens a socket once per ticket, for the scope and resource it was issued for", async () => {
    const token = await login();
    const t = await ticket(token, "channel", ID);
    const first = socket(`/api/channels/${ID}/ws?ticket=${t}`);
    await once(first.ws, "open");
    const again = socket(`/api/channels/${ID}/ws?ticket=${t}`);
    assert.equal(await again.closed, TICKET_REFUSED);
    const other = socket(`/api/social/conversations/${ID}/ws?ticket=${await ticket(token, "channel", ID)}`);
    assert.equal(await other.closed, TICKET_REFUSED);

    const listed = await call("GET", "/__fake/sockets");
    assert.deepEqual(listed.body.map((s) => [s.scope, s.resource_id, s.user_id]), [["channel", ID, TEST_ACCOUNT.user.id]]);
    first.ws.send(JSON.stringify({ type: "message", content: "привет" }));
    const got = once(first.ws, "message");
    await call("POST", "/__fake/sockets/send", { body: { scope: "channel", frame: { type: "typing" } } });
    assert.deepEqual(JSON.parse((await got)[0]), { type: "typing" });
    assert.deepEqual((await call("GET", "/__fake/sockets")).body[0].received, ['{"type":"message","content":"привет"}']);
    await call("POST", "/__fake/sockets/close", { body: { code: 4000, reason: "test" } });
    assert.equal(await first.closed, 4000);
  });

  it("issues tickets only to a signed-in user with a valid scope and resource", async () => {
    assert.equal((await call("POST", "/api/auth/ws-ticket", { body: { scope: "social", resource_id: null } })).status, 401);
    const token = await login();
    for (const body of [{ scope: "admin", resource_id: null }, { scope: "channel", resource_id: null }, { scope: "social", resource_id: ID }]) {
      assert.equal((await call("POST", "/api/auth/ws-ticket", { token, body })).status, 422, JSON.stringify(body));
    }
    const social = socket(`/api/social/ws?ticket=${await ticket(token, "social", null)}`, "http://foreign.example");
    assert.match((await social.failed).message, /403/);
  });
});

describe("fake files", () => {
  it("serves stored bytes to a signed-in user, with or without a length", async () => {
    const token = await login();
    for (const declareLength of [true, false]) {
      const { body } = await call("POST", "/__fake/files", { body: { size: 200_000, fill: 7, type: "image/png", declareLength } });
      const res = await call("GET", `/api/files/${body.id}`, { token });
      assert.deepEqual([res.status, res.headers.get("content-type"), res.headers.get("content-length"), res.body.length, res.body[0]], [200, "image/png", declareLength ? "200000" : null, 200_000, 7]);
      assert.equal((await call("GET", `/api/files/${body.id}`)).status, 401);
    }
    assert.equal((await call("GET", "/api/files/0b8f6c2e-1d2a-4c3b-9e4f-5a6b7c8d9e0f", { token })).status, 404);
    assert.equal((await call("GET", "/api/files/%E0", { token })).status, 404);
  });
});
