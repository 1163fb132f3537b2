// The fake's presence changes, blocks, timeouts, reports and picture uploads.
import assert from "node:assert/strict";
import { after, before, beforeEach, describe, it } from "node:test";
import { WebSocket } from "ws";
import { startChatServer } from "./lib/app.mjs";
import { TEST_ACCOUNT } from "./routes/auth.mjs";
import { SEED } from "./routes/community.mjs";

let chat;
let token;

async function call(method, path, body, auth = token, headers = {}) {
  const all = { "Content-Type": "application/json", ...headers };
  if (auth) all.Authorization = `Bearer ${auth}`;
  const res = await fetch(chat.origins.global + path, { method, headers: all, body: body === undefined ? undefined : Buffer.isBuffer(body) ? body : JSON.stringify(body) });
  const text = await res.text();
  return { status: res.status, body: text && res.headers.get("content-type")?.startsWith("application/json") ? JSON.parse(text) : null };
}

async function socialSocket(auth) {
  const { ticket } = (await call("POST", "/api/auth/ws-ticket", { scope: "social", resource_id: null }, auth)).body;
  const ws = new WebSocket(chat.origins.global.replace("http", "ws") + "/api/social/ws?ticket=" + encodeURIComponent(ticket));
  const frames = [];
  ws.on("message", (d) => frames.push(JSON.parse(d.toString())));
  await new Promise((r, j) => (ws.once("open", r), ws.once("error", j)));
  return { ws, frames };
}

before(async () => {
  chat = await startChatServer();
});
after(() => chat.close());
beforeEach(async () => {
  await call("POST", "/__fake/reset", {}, null);
  token = (await call("POST", "/api/auth/login", { email: TEST_ACCOUNT.email, password: TEST_ACCOUNT.password }, null)).body.access_token;
});

describe("fake people", () => {
  it("a presence change answers the own record and tells the others, invisible reading offline", async () => {
    const mira = (await call("POST", "/__fake/people/session", { user_id: SEED.users.mira.id }, null)).body.access_token;
    const watcher = await socialSocket(mira);
    try {
      const own = await call("PATCH", "/api/social/presence", { mode: "invisible", custom_status: "тихо" });
      assert.deepEqual([own.status, own.body.mode, own.body.status], [200, "invisible", "invisible"]);
      const seen = (await call("GET", "/api/social/presence", undefined, mira)).body.users.find((u) => u.user_id === TEST_ACCOUNT.user.id);
      assert.equal(seen.presence.status, "offline");
      assert.equal(seen.presence.mode, undefined);
      for (let i = 0; i < 50 && watcher.frames.length === 0; i++) await new Promise((r) => setTimeout(r, 10));
      assert.deepEqual(watcher.frames[0].type, "presence_changed");
      assert.deepEqual(watcher.frames[0].presence.status, "offline");
      assert.equal((await call("PATCH", "/api/social/presence", { mode: "away" })).status, 422);
    } finally {
      watcher.ws.close();
    }
  });

  it("blocks, timeouts and reports are checked and kept", async () => {
    const lev = SEED.users.lev.id;
    assert.equal((await call("PUT", `/api/social/blocks/${lev}`)).status, 204);
    assert.deepEqual((await call("GET", "/api/social/blocks")).body.map((u) => u.id), [lev]);
    assert.equal((await call("DELETE", `/api/social/blocks/${lev}`)).status, 204);
    assert.deepEqual((await call("GET", "/api/social/blocks")).body, []);
    // The test account is no moderator of the seed space.
    assert.equal((await call("PUT", `/api/spaces/${SEED.space}/members/${lev}/timeout`, { minutes: 10 })).status, 403);
    assert.equal((await call("POST", "/api/reports", { target_id: lev, message_id: null, reason: " abcd " })).status, 422);
    assert.equal((await call("POST", "/api/reports", { target_id: lev, message_id: null, reason: "abcde" })).status, 201);
    assert.deepEqual((await call("GET", "/__fake/people", undefined, null)).body.reports.map((r) => r.reason), ["abcde"]);
  });

  it("an uploaded picture is stored under a new id and served; deleting it takes it off the profile", async () => {
    const png = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2]);
    assert.equal((await call("POST", "/api/profiles/assets/avatar", Buffer.from("<svg/>"), token, { "Content-Type": "image/svg+xml" })).status, 415);
    const { body } = await call("POST", "/api/profiles/assets/avatar", png, token, { "Content-Type": "image/png" });
    assert.match(body.id, /^avatar_[0-9a-f]+$/);
    assert.equal((await call("GET", `/api/profiles/${TEST_ACCOUNT.user.id}`)).body.assets.avatar, body.id);
    assert.equal((await call("DELETE", "/api/profiles/assets/avatar")).status, 204);
    assert.equal((await call("GET", `/api/profiles/${TEST_ACCOUNT.user.id}`)).body.assets.avatar, null);
  });
});
