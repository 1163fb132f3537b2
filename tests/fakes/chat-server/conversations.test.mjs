// The fake's conversations, overview and conversation socket, driven over HTTP
// and WebSocket like the client drives them.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { once } from "node:events";
import { createInterface } from "node:readline";
import { after, before, beforeEach, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import WebSocket from "ws";
import { TEST_ACCOUNT } from "./routes/auth.mjs";
import { SEED } from "./routes/community.mjs";
import { SOCIAL_SEED } from "./routes/conversations.mjs";

const CHAT = SOCIAL_SEED.conversations.mira;
let child;
let origin;

async function call(path, { method = "GET", body, token } = {}) {
  const headers = { "Content-Type": "application/json" };
  if (token) headers.Authorization = `Bearer ${token}`;
  const res = await fetch(origin + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await res.text();
  return { status: res.status, body: text === "" ? null : JSON.parse(text) };
}
const sessionOf = async (username) => (await call("/__fake/social/session", { method: "POST", body: { username } })).body.token;

async function socket(token, scope, id) {
  const { body } = await call("/api/auth/ws-ticket", { method: "POST", token, body: { scope, resource_id: id } });
  const path = scope === "social" ? "/api/social/ws" : `/api/social/conversations/${id}/ws`;
  const ws = new WebSocket(origin.replace("http", "ws") + path + "?ticket=" + encodeURIComponent(body.ticket));
  const frames = [];
  ws.on("message", (d) => frames.push(JSON.parse(d.toString())));
  const [event] = await Promise.race([once(ws, "open").then(() => ["open"]), once(ws, "close").then(([code]) => [code])]);
  return { ws, frames, event };
}
const until = async (check) => {
  for (let i = 0; i < 100 && !check(); i++) await new Promise((r) => setTimeout(r, 20));
  assert.ok(check());
};

before(async () => {
  const server = fileURLToPath(new URL("./server.mjs", import.meta.url));
  child = spawn(process.execPath, [server, "--port", "0", "--ru-port", "0"], { stdio: ["ignore", "pipe", "inherit"] });
  const [line] = await once(createInterface({ input: child.stdout }), "line");
  origin = JSON.parse(line).global;
});
after(async () => {
  child.kill("SIGTERM");
  await once(child, "exit");
});
beforeEach(async () => assert.equal((await call("/__fake/reset", { method: "POST" })).status, 204));

describe("fake conversations", () => {
  it("lists friends and conversations with unread counts, and marks read", async () => {
    const tester = await sessionOf("tester");
    await call("/__fake/social/messages", { method: "POST", body: { conversation_id: CHAT, content: "новое", silent: true } });
    const { body } = await call("/api/social/overview", { token: tester });
    assert.deepEqual(body.friends.map((f) => f.user.username).sort(), ["lev.k", "mira"]);
    const chat = body.conversations.find((c) => c.id === CHAT);
    assert.equal(chat.unread_count, 1);
    assert.deepEqual(chat.last_message, { content: "новое" });
    assert.equal(body.conversations.find((c) => c.is_group).user.display_name, "Рейд-пати");

    const page = await call(`/api/social/conversations/${CHAT}/messages?limit=100`, { token: tester });
    const read = await call(`/api/social/conversations/${CHAT}/read`, { method: "POST", token: tester, body: { message_id: page.body.at(-1).id } });
    assert.deepEqual(read, { status: 200, body: { unread_count: 0 } });

    await call("/__fake/social/read-status", { method: "POST", body: { status: 404 } });
    assert.equal((await call(`/api/social/conversations/${CHAT}/read`, { method: "POST", token: tester, body: { message_id: page.body.at(-1).id } })).status, 404);
  });

  it("pages a long history back with before and around", async () => {
    const tester = await sessionOf("tester");
    const { body: made } = await call("/__fake/social/messages", { method: "POST", body: { conversation_id: CHAT, count: 150 } });
    const latest = (await call(`/api/social/conversations/${CHAT}/messages?limit=100`, { token: tester })).body;
    assert.equal(latest.length, 100);
    const older = (await call(`/api/social/conversations/${CHAT}/messages?limit=100&before=${latest[0].id}`, { token: tester })).body;
    assert.equal(older.length, 52);
    const around = (await call(`/api/social/conversations/${CHAT}/messages?limit=100&around=${made.ids[10]}`, { token: tester })).body;
    assert.ok(around.some((m) => m.id === made.ids[10]));
  });

  it("carries texts and typing between the participants and refuses outsiders", async () => {
    const tester = await sessionOf("tester");
    const mira = await sessionOf("mira");
    const a = await socket(tester, "direct", CHAT);
    const b = await socket(mira, "direct", CHAT);
    const social = await socket(mira, "social", null);
    a.ws.send(JSON.stringify({ type: "typing", active: true }));
    await until(() => b.frames.some((f) => f.type === "typing"));
    assert.deepEqual(b.frames[0], { type: "typing", user_id: TEST_ACCOUNT.user.id, active: true, display_name: "Тестер" });
    assert.equal(a.frames.length, 0);

    a.ws.send(JSON.stringify({ type: "message", content: "привет" }));
    await until(() => a.frames.some((f) => f.type === "message") && b.frames.some((f) => f.type === "message"));
    await until(() => social.frames.some((f) => f.type === "message_notification"));
    assert.deepEqual(social.frames.find((f) => f.type === "direct_unread"), { type: "direct_unread", conversation_id: CHAT, unread_count: 1 });

    const nika = await sessionOf("nika");
    const outsider = await socket(nika, "direct", CHAT);
    const [code] = outsider.event === "open" ? await once(outsider.ws, "close") : [outsider.event];
    assert.equal(code, 4403);
    assert.equal((await call(`/api/social/conversations/${CHAT}/messages`, { token: nika })).status, 403);
    assert.equal((await call(`/api/social/conversations/with/${SEED.users.nika.id}`, { method: "POST", token: tester })).status, 403);
    for (const s of [a, b, social]) s.ws.close();
  });

  it("a friend request is seen on both sides, told over the social socket and accepted only by its addressee", async () => {
    const tester = await sessionOf("tester");
    const nika = await sessionOf("nika");
    const inbox = await socket(nika, "social", null);
    const found = await call("/api/social/search?q=" + encodeURIComponent("НИК"), { token: tester });
    assert.deepEqual(found.body.map((u) => u.username), ["nika"]);
    assert.deepEqual((await call("/api/social/search?q=n", { token: tester })).body, []);
    const sent = await call(`/api/social/requests/${SEED.users.nika.id}`, { method: "POST", token: tester });
    assert.equal(sent.status, 200);
    assert.equal((await call(`/api/social/requests/${SEED.users.nika.id}`, { method: "POST", token: tester })).status, 409);
    await until(() => inbox.frames.some((f) => f.type === "friend_request"));
    const overview = async (token) => (await call("/api/social/overview", { token })).body;
    assert.deepEqual((await overview(tester)).outgoing.map((f) => f.id), [sent.body.id]);
    assert.deepEqual((await overview(nika)).incoming.map((f) => f.user.username), ["tester"]);
    assert.equal((await call(`/api/social/requests/${sent.body.id}/accept`, { method: "POST", token: tester })).status, 403);
    assert.equal((await call(`/api/social/requests/${sent.body.id}/accept`, { method: "POST", token: nika })).status, 204);
    assert.ok((await overview(tester)).friends.some((f) => f.user.username === "nika"));
    assert.equal((await call(`/api/social/friendships/${sent.body.id}`, { method: "DELETE", token: nika })).status, 204);
    assert.ok(!(await overview(tester)).friends.some((f) => f.user.username === "nika"));
    inbox.ws.close();
  });

  it("groups: 2 to 9 friends, the owner renames and removes, a member only leaves", async () => {
    const tester = await sessionOf("tester");
    const mira = await sessionOf("mira");
    const { mira: m, lev, nika } = SEED.users;
    const create = (user_ids, title = "Рейд") => call("/api/social/groups", { method: "POST", token: tester, body: { title, user_ids } });
    assert.equal((await create([m.id])).status, 422);
    assert.equal((await create([m.id, lev.id], " ")).status, 422);
    assert.equal((await create([m.id, nika.id])).status, 403);
    const made = await create([m.id, lev.id]);
    assert.equal(made.status, 200);
    const id = made.body.id;
    assert.equal((await call(`/api/social/groups/${id}`, { method: "PATCH", token: mira, body: { title: "Моя" } })).status, 403);
    assert.equal((await call(`/api/social/groups/${id}`, { method: "PATCH", token: tester, body: { title: "x".repeat(81) } })).status, 422);
    assert.equal((await call(`/api/social/groups/${id}`, { method: "PATCH", token: tester, body: { title: "Ночной" } })).body.title, "Ночной");
    assert.equal((await call(`/api/social/groups/${id}/members/${lev.id}`, { method: "DELETE", token: mira })).status, 403);
    assert.equal((await call(`/api/social/groups/${id}/members/${lev.id}`, { method: "DELETE", token: tester })).status, 204);
    assert.equal((await call(`/api/social/groups/${id}/members/${m.id}`, { method: "DELETE", token: mira })).status, 204);
    const group = (await call("/__fake/social")).body.conversations.find((c) => c.id === id);
    assert.deepEqual(group.participants, [TEST_ACCOUNT.user.id]);
    assert.equal((await call(`/api/social/groups/not-an-id/members/${m.id}`, { method: "DELETE", token: tester })).status, 404);
  });
});
