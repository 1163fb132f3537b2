// The fake chat server's community, history and channel socket, driven
// directly: the rules the chat browser tests and the benchmark rely on.
import assert from "node:assert/strict";
import { once } from "node:events";
import { after, before, beforeEach, describe, it } from "node:test";
import WebSocket from "ws";
import { startChatServer } from "../../fakes/chat-server/lib/app.mjs";
import { TEST_ACCOUNT } from "../../fakes/chat-server/routes/auth.mjs";
import { SEED } from "../../fakes/chat-server/routes/community.mjs";
import { SEED_MESSAGES } from "../../fakes/chat-server/routes/messages.mjs";

let chat;
let token;

async function call(method, path, body, auth = token) {
  const headers = { "Content-Type": "application/json" };
  if (auth) headers.Authorization = `Bearer ${auth}`;
  const res = await fetch(chat.origins.global + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await res.text();
  return { status: res.status, body: text ? JSON.parse(text) : null };
}

async function channelSocket(channelId, auth = token) {
  const { body } = await call("POST", "/api/auth/ws-ticket", { scope: "channel", resource_id: channelId }, auth);
  const ws = new WebSocket(`${chat.origins.global.replace("http", "ws")}/api/channels/${channelId}/ws?ticket=${body.ticket}`, { origin: "quelt://localhost" });
  const frames = [];
  ws.on("message", (data) => frames.push(JSON.parse(data.toString())));
  await once(ws, "open");
  const next = (type) =>
    new Promise((resolve) => {
      const look = () => {
        const at = frames.findIndex((f) => f.type === type);
        if (at >= 0) return resolve(frames.splice(at, 1)[0]);
        setTimeout(look, 5);
      };
      look();
    });
  return { ws, frames, next, send: (f) => ws.send(JSON.stringify(f)) };
}

before(async () => {
  chat = await startChatServer();
});
after(() => chat.close());
beforeEach(async () => {
  await call("POST", "/__fake/reset", {}, null);
  token = (await call("POST", "/api/auth/login", { email: TEST_ACCOUNT.email, password: TEST_ACCOUNT.password }, null)).body.access_token;
});

describe("fake community", () => {
  it("pages history oldest first: latest, before a message, around one", async () => {
    const made = (await call("POST", "/__fake/community/messages", { channel_id: SEED.channels.raids, count: 120 }, null)).body;
    const page = async (query) => (await call("GET", `/api/channels/${SEED.channels.raids}/messages?${query}`)).body.map((m) => m.content);
    const latest = await page("limit=50");
    assert.deepEqual([latest.length, latest[0], latest.at(-1)], [50, "Сообщение 71", "Сообщение 120"]);
    const all = (await call("GET", "/__fake/community", undefined, null)).body.messages[SEED.channels.raids];
    assert.deepEqual((await page(`limit=50&before=${all[70].id}`)).slice(0, 1), ["Сообщение 21"]);
    assert.deepEqual(await page(`limit=50&before=${made.first}`), []);
    const around = await page(`limit=50&around=${all[5].id}`);
    assert.deepEqual([around.length, around[0]], [50, "Сообщение 1"]);
    assert.equal((await call("GET", `/api/channels/${SEED.channels.raids}/messages?around=${SEED.space}`)).status, 404);
  });

  it("counts unread messages and mentions after the user's read mark", async () => {
    await call("POST", "/__fake/community/read", { channel_id: SEED.channels.general, message_id: SEED_MESSAGES.ids[2] }, null);
    const entry = (await call("GET", "/api/community/unread")).body.find((u) => u.channel_id === SEED.channels.general);
    assert.deepEqual([entry.unread_count, entry.mention_count, entry.first_unread_id], [2, 1, SEED_MESSAGES.ids[3]]);
    assert.equal((await call("POST", `/api/channels/${SEED.channels.general}/read`, { message_id: SEED_MESSAGES.ids[4] })).status, 204);
    const read = (await call("GET", "/api/community/unread")).body.find((u) => u.channel_id === SEED.channels.general);
    assert.deepEqual([read.unread_count, read.first_unread_id], [0, null]);
  });

  it("keeps strangers out of a space and its channels", async () => {
    const stranger = (await call("POST", "/api/auth/register", { email: "s@zanvo.test", username: "stranger", display_name: "Незнакомец", password: "long-enough" }, null)).body
      .access_token;
    assert.deepEqual((await call("GET", "/api/spaces", undefined, stranger)).body, []);
    assert.equal((await call("GET", `/api/spaces/${SEED.space}/channels`, undefined, stranger)).status, 403);
    assert.equal((await call("GET", `/api/channels/${SEED.channels.general}/messages`, undefined, stranger)).status, 403);
    assert.equal((await call("POST", "/api/spaces/join", { invite_code: SEED.inviteCode.toLowerCase() }, stranger)).status, 200);
    assert.equal((await call("GET", `/api/spaces/${SEED.space}/channels`, undefined, stranger)).status, 200);
  });
});

describe("fake channel socket", () => {
  it("echoes a text to every socket of the channel, typing to the others only, and refuses on request", async () => {
    const friend = (await call("POST", "/api/auth/register", { email: "f@zanvo.test", username: "friend", display_name: "Друг", password: "long-enough" }, null)).body
      .access_token;
    await call("POST", "/api/spaces/join", { invite_code: SEED.inviteCode }, friend);
    const a = await channelSocket(SEED.channels.general);
    const b = await channelSocket(SEED.channels.general, friend);
    a.send({ type: "typing", active: true });
    assert.deepEqual(await b.next("typing"), { type: "typing", user_id: TEST_ACCOUNT.user.id, active: true, display_name: TEST_ACCOUNT.user.display_name });
    a.send({ type: "message", content: "привет" });
    const [mine, theirs] = await Promise.all([a.next("message"), b.next("message")]);
    assert.deepEqual([mine.message.content, theirs.message.id], ["привет", mine.message.id]);
    assert.equal(a.frames.some((f) => f.type === "typing"), false);

    await call("POST", "/__fake/community/refuse", { mode: "error", message: "Слишком часто" }, null);
    a.send({ type: "message", content: "ещё" });
    assert.deepEqual(await a.next("error"), { type: "error", message: "Слишком часто" });
    a.send({ type: "toggle_reaction", message_id: mine.message.id, emoji: "🎉" });
    assert.deepEqual((await b.next("message_updated")).message.reactions, [{ emoji: "🎉", user_ids: [TEST_ACCOUNT.user.id] }]);
    a.send({ type: "delete_message", message_id: mine.message.id });
    assert.deepEqual(await b.next("message_deleted"), { type: "message_deleted", message_id: mine.message.id });
    a.send({ type: "delete_message", message_id: SEED_MESSAGES.ids[0] });
    assert.deepEqual(await a.next("error"), { type: "error", message: "Нельзя удалить это сообщение" });
    a.ws.close();
    b.ws.close();
  });
});
