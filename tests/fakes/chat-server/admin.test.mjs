// The fake's administration API: the administrator account, reset links that
// the reset page accepts, access changes, reports and the refusal of others.
import assert from "node:assert/strict";
import { after, before, beforeEach, describe, it } from "node:test";
import { startChatServer } from "./lib/app.mjs";
import { ADMIN_ACCOUNT } from "./routes/admin.mjs";
import { TEST_ACCOUNT } from "./routes/auth.mjs";
import { SEED } from "./routes/community.mjs";

let chat;
let token;

async function call(method, path, body, auth = token) {
  const headers = { "Content-Type": "application/json" };
  if (auth) headers.Authorization = `Bearer ${auth}`;
  const res = await fetch(chat.origins.global + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await res.text();
  return { status: res.status, body: text ? JSON.parse(text) : null };
}
const login = async (account) => (await call("POST", "/api/auth/login", { email: account.email, password: account.password }, null)).body.access_token;

before(async () => {
  chat = await startChatServer();
});
after(() => chat.close());
beforeEach(async () => {
  await call("POST", "/__fake/reset", {}, null);
  token = await login(ADMIN_ACCOUNT);
});

describe("fake administration", () => {
  it("answers the administrator's reads and refuses everyone else", async () => {
    for (const path of ["/api/admin/stats", "/api/admin/audit", "/api/admin/activity", "/api/admin/reports", "/api/admin/voice-diagnostics", "/api/admin/users?q=&offset=0&connected_only=false"]) {
      assert.equal((await call("GET", path)).status, 200, path);
    }
    const tester = await login(TEST_ACCOUNT);
    assert.equal((await call("GET", "/api/admin/stats", undefined, tester)).status, 403);
    const found = (await call("GET", "/api/admin/users?q=mira&offset=0&connected_only=false")).body;
    assert.deepEqual([found.total, found.items[0].id], [1, SEED.users.mira.id]);
    const online = (await call("GET", "/api/admin/users?q=&offset=0&connected_only=true")).body;
    assert.deepEqual(online.items.map((u) => u.username).sort(), ["admin", "tester"]);
  });

  it("a reset link needs the password, replaces the previous one and sets a new password once", async () => {
    const path = `/api/admin/users/${TEST_ACCOUNT.user.id}/password-reset`;
    assert.equal((await call("POST", path, { current_password: "wrong" })).status, 403);
    const first = (await call("POST", path, { current_password: ADMIN_ACCOUNT.password })).body;
    const second = (await call("POST", path, { current_password: ADMIN_ACCOUNT.password })).body;
    assert.equal((await call("POST", "/api/auth/reset-password", { token: first.token, new_password: "new-password-1" }, null)).status, 400);
    assert.equal((await call("POST", "/api/auth/reset-password", { token: second.token, new_password: "new-password-1" }, null)).status, 204);
    assert.equal((await call("POST", "/api/auth/login", { email: TEST_ACCOUNT.email, password: "new-password-1" }, null)).status, 200);
    assert.equal((await call("GET", "/api/admin/audit")).body[0].action, "password_reset_issued");
  });

  it("access changes keep null and 0 quotas apart, ban and revoke, and never ban an administrator", async () => {
    const tester = await login(TEST_ACCOUNT);
    const path = `/api/admin/users/${TEST_ACCOUNT.user.id}/access`;
    const change = { current_password: ADMIN_ACCOUNT.password, is_banned: false, revoke_sessions: false, upload_quota_mb: 0 };
    assert.equal((await call("PATCH", path, change)).status, 200);
    const quota = async () => (await call("GET", "/api/admin/users?q=tester&offset=0&connected_only=false")).body.items[0].upload_quota_bytes;
    assert.equal(await quota(), 0);
    await call("PATCH", path, { ...change, upload_quota_mb: null });
    assert.equal(await quota(), null);
    assert.equal((await call("PATCH", path, { ...change, upload_quota_mb: 10_241 })).status, 422);
    assert.deepEqual((await call("PATCH", path, { ...change, is_banned: true })).body, { voice_removed: true });
    assert.equal((await call("GET", "/api/auth/me", undefined, tester)).status, 401);
    assert.equal((await call("POST", "/api/auth/login", { email: TEST_ACCOUNT.email, password: TEST_ACCOUNT.password }, null)).status, 403);
    assert.equal((await call("PATCH", `/api/admin/users/${ADMIN_ACCOUNT.user.id}/access`, { ...change, is_banned: true })).status, 400);
  });

  it("reports filed by users and by the control route can be resolved", async () => {
    const tester = await login(TEST_ACCOUNT);
    assert.ok((await call("POST", "/api/reports", { target_id: SEED.users.mira.id, message_id: null, reason: "спам в канале" }, tester)).status < 300);
    await call("POST", "/__fake/admin/reports", { target_id: SEED.users.lev.id, reporter_id: TEST_ACCOUNT.user.id, reason: "оскорбления" }, null);
    const list = (await call("GET", "/api/admin/reports")).body;
    assert.deepEqual(list.map((r) => r.reason).sort(), ["оскорбления", "спам в канале"]);
    assert.ok(list.every((r) => r.status === "open"));
    assert.equal((await call("PATCH", `/api/admin/reports/${list[0].id}`, { status: "archived" })).status, 422);
    assert.equal((await call("PATCH", `/api/admin/reports/${list[0].id}`, { status: "resolved" })).status, 200);
    assert.equal((await call("GET", "/api/admin/reports")).body.find((r) => r.id === list[0].id).status, "resolved");
  });
});
