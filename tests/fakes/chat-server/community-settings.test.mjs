// The fake's channel and community settings: what the owner may change, what a
// member is refused, and private channels hidden from roles not admitted.
import assert from "node:assert/strict";
import { after, before, beforeEach, describe, it } from "node:test";
import { startChatServer } from "./lib/app.mjs";
import { TEST_ACCOUNT } from "./routes/auth.mjs";
import { SEED } from "./routes/community.mjs";

let chat;
let tester;
let mira;

async function call(method, path, body, auth) {
  const headers = { "Content-Type": "application/json" };
  if (auth) headers.Authorization = `Bearer ${auth}`;
  const res = await fetch(chat.origins.global + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await res.text();
  return { status: res.status, body: text && res.headers.get("content-type")?.startsWith("application/json") ? JSON.parse(text) : null };
}

before(async () => {
  chat = await startChatServer();
});
after(() => chat.close());
beforeEach(async () => {
  await call("POST", "/__fake/reset", {});
  tester = (await call("POST", "/api/auth/login", { email: TEST_ACCOUNT.email, password: TEST_ACCOUNT.password })).body.access_token;
  mira = (await call("POST", "/__fake/people/session", { user_id: SEED.users.mira.id })).body.access_token;
});

const S = SEED.space;
const GENERAL = SEED.channels.general;
const ROLE_BODY = { name: "Свои", color: "#8b9aff", view_channels: true, send_messages: true, connect_voice: true, share_screen: true, manage_channels: false, manage_messages: false };

describe("fake community settings", () => {
  it("refuses a member every owner change, and lets the owner make them", async () => {
    const attempts = [
      ["PATCH", `/api/channels/${GENERAL}`, { name: "новое", category_id: null, topic: "", slowmode_seconds: 5 }],
      ["GET", `/api/channels/${GENERAL}/access`, undefined],
      ["PUT", `/api/channels/${GENERAL}/access`, { is_private: true, role_ids: [] }],
      ["PATCH", `/api/spaces/${S}`, { name: "Чужое" }],
      ["POST", `/api/spaces/${S}/categories`, { name: "Новая" }],
      ["POST", `/api/spaces/${S}/roles`, ROLE_BODY],
      ["PATCH", `/api/spaces/${S}/members/${SEED.users.nika.id}/role`, { role_id: null }],
      ["PATCH", `/api/spaces/${S}/members/${SEED.users.nika.id}/moderator`, { can_moderate: true }],
      ["PUT", `/api/spaces/${S}/layout`, { channels: [], categories: [] }],
    ];
    for (const [method, path, body] of attempts) assert.equal((await call(method, path, body, tester)).status, 403, `${method} ${path}`);
    for (const [method, path, body] of attempts.slice(0, 3)) assert.equal((await call(method, path, body, mira)).status, 200, `${method} ${path}`);
  });

  it("a role with manage_channels lets its member edit channels but not roles", async () => {
    const role = (await call("POST", `/api/spaces/${S}/roles`, { ...ROLE_BODY, manage_channels: true }, mira)).body;
    assert.equal((await call("PATCH", `/api/spaces/${S}/members/${TEST_ACCOUNT.user.id}/role`, { role_id: role.id }, mira)).status, 200);
    const saved = await call("PATCH", `/api/channels/${GENERAL}`, { name: "общий-2", category_id: null, topic: "т", slowmode_seconds: 45 }, tester);
    assert.equal(saved.status, 200);
    assert.equal(saved.body.slowmode_seconds, 45);
    assert.equal(saved.body.permissions.manage_channels, true);
    assert.equal((await call("POST", `/api/spaces/${S}/roles`, ROLE_BODY, tester)).status, 403);
  });

  it("a private channel is hidden from members without an admitted role", async () => {
    const put = await call("PUT", `/api/channels/${SEED.channels.news}/access`, { is_private: true, role_ids: [SEED.roles.founder] }, mira);
    assert.deepEqual(put.body, { is_private: true, role_ids: [SEED.roles.founder] });
    const listed = (await call("GET", `/api/spaces/${S}/channels`, undefined, tester)).body.map((c) => c.id);
    assert.ok(!listed.includes(SEED.channels.news));
    assert.equal((await call("GET", `/api/channels/${SEED.channels.news}/messages`, undefined, tester)).status, 403);
    await call("PUT", `/api/channels/${SEED.channels.news}/access`, { is_private: true, role_ids: [SEED.roles.player] }, mira);
    assert.ok((await call("GET", `/api/spaces/${S}/channels`, undefined, tester)).body.some((c) => c.id === SEED.channels.news));
  });

  it("checks bodies: bad slow mode, unknown role ids and colours are refused", async () => {
    const bad = [
      ["PATCH", `/api/channels/${GENERAL}`, { name: "общий", category_id: null, topic: "", slowmode_seconds: 3601 }],
      ["PATCH", `/api/channels/${GENERAL}`, { name: "x", category_id: null, topic: "", slowmode_seconds: 0 }],
      ["PUT", `/api/channels/${GENERAL}/access`, { is_private: true, role_ids: ["../x"] }],
      ["POST", `/api/spaces/${S}/roles`, { ...ROLE_BODY, color: "red" }],
      ["PATCH", `/api/spaces/${S}/members/${SEED.users.nika.id}/role`, { role_id: SEED.channels.general }],
    ];
    for (const [method, path, body] of bad) assert.equal((await call(method, path, body, mira)).status, 422, `${method} ${path}`);
  });

  it("pins list the pinned messages of the channel, newest first", async () => {
    const a = (await call("POST", "/__fake/community/messages", { channel_id: GENERAL, content: "первое" })).body;
    const b = (await call("POST", "/__fake/community/messages", { channel_id: GENERAL, content: "второе" })).body;
    for (const m of [a, b]) await call("PATCH", `/api/channels/${GENERAL}/messages/${m.id}/pin`, { is_pinned: true }, mira);
    const pins = (await call("GET", `/api/channels/${GENERAL}/pins`, undefined, tester)).body;
    assert.deepEqual(pins.map((p) => p.content), ["второе", "первое"]);
  });

  it("deleting a category keeps its channels; deleting a role takes it off members", async () => {
    assert.equal((await call("DELETE", `/api/spaces/${S}/categories/${SEED.categories.games}`, undefined, mira)).status, 204);
    const channels = (await call("GET", `/api/spaces/${S}/channels`, undefined, mira)).body;
    assert.equal(channels.find((c) => c.id === SEED.channels.raids).category_id, null);
    assert.equal((await call("DELETE", `/api/spaces/${S}/roles/${SEED.roles.player}`, undefined, mira)).status, 204);
    const members = (await call("GET", `/api/spaces/${S}/members`, undefined, mira)).body;
    assert.deepEqual(members.find((m) => m.user.id === TEST_ACCOUNT.user.id).role_ids, []);
  });
});
