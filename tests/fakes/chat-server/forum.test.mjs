// The fake's forum and search routes, driven over HTTP like the client drives them.
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { after, before, beforeEach, describe, it } from "node:test";
import { TEST_ACCOUNT } from "./routes/auth.mjs";
import { SEED } from "./routes/community.mjs";
import { startFakeServer } from "./lib/spawn.mjs";

let fake;
let token;

async function call(path, { method = "GET", body, auth = true } = {}) {
  const headers = { "Content-Type": "application/json" };
  if (auth) headers.Authorization = `Bearer ${token}`;
  const res = await fetch(fake.origin + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await res.text();
  return { status: res.status, body: text === "" ? null : JSON.parse(text) };
}

before(async () => {
  fake = await startFakeServer();
});
after(() => fake.stop());
beforeEach(async () => {
  await call("/__fake/reset", { method: "POST", auth: false });
  const login = await call("/api/auth/login", { method: "POST", auth: false, body: { email: TEST_ACCOUNT.email, password: TEST_ACCOUNT.password } });
  token = login.body.access_token;
});

const forumChannel = async () => (await call("/__fake/forum/channels", { method: "POST", auth: false, body: { name: "идеи" } })).body;

describe("fake forum routes", () => {
  it("creates topics once per operation, pages newest first and filters by tag", async () => {
    const channel = await forumChannel();
    const operation_id = randomUUID();
    const body = { title: "Сборка 0.19", content: "Что проверить?", tags: ["релиз", "qa"], operation_id };
    const first = await call(`/api/channels/${channel.id}/topics`, { method: "POST", body });
    assert.equal(first.status, 201);
    assert.equal((await call(`/api/channels/${channel.id}/topics`, { method: "POST", body })).body.id, first.body.id);
    assert.equal((await call(`/api/channels/${channel.id}/topics`, { method: "POST", body: { ...body, title: "Другое" } })).status, 409);
    await call("/__fake/forum/topics", { method: "POST", auth: false, body: { channel_id: channel.id, title: "Тема", count: 3, tags: ["qa"] } });

    const page = await call(`/api/channels/${channel.id}/topics?limit=2`);
    assert.deepEqual(page.body.items.map((t) => t.title), ["Тема 3", "Тема 2"]);
    assert.equal(page.body.items[0].root_unread, true);
    const rest = await call(`/api/channels/${channel.id}/topics?limit=30&before=${page.body.next_before}`);
    assert.deepEqual(rest.body.items.map((t) => t.title), ["Тема 1", "Сборка 0.19"]);
    assert.equal(rest.body.next_before, null);
    const tagged = await call(`/api/channels/${channel.id}/topics?limit=30&tag=${encodeURIComponent("релиз")}`);
    assert.deepEqual(tagged.body.items.map((t) => t.title), ["Сборка 0.19"]);
    // The root is a message of the channel's history.
    const history = await call(`/api/channels/${channel.id}/messages?limit=50`);
    assert.ok(history.body.some((m) => m.id === first.body.root.id));
  });

  it("edits, reads and deletes a topic; others may not edit it", async () => {
    const channel = await forumChannel();
    const [id] = (await call("/__fake/forum/topics", { method: "POST", auth: false, body: { channel_id: channel.id, title: "Чужая" } })).body.ids;
    assert.equal((await call(`/api/forum-topics/${id}`, { method: "PATCH", body: { title: "x", content: "y", tags: [] } })).status, 403);
    assert.equal((await call(`/api/forum-topics/${id}/read`, { method: "POST" })).status, 200);
    const own = (await call(`/api/channels/${channel.id}/topics`, { method: "POST", body: { title: "Моя", content: "Текст", tags: [], operation_id: randomUUID() } })).body;
    const edited = await call(`/api/forum-topics/${own.id}`, { method: "PATCH", body: { title: "Моя тема", content: "Новый текст", tags: ["a"] } });
    assert.deepEqual([edited.body.title, edited.body.root.content, edited.body.tags], ["Моя тема", "Новый текст", ["a"]]);
    assert.equal((await call(`/api/forum-topics/${own.id}`, { method: "DELETE" })).status, 204);
    const list = (await call(`/api/channels/${channel.id}/topics?limit=30`)).body.items;
    assert.deepEqual(list.map((t) => [t.title, t.root_unread]), [["Чужая", false]]);
  });

  it("refuses a topic list of a channel that is not a forum", async () => {
    assert.equal((await call(`/api/channels/${SEED.channels.general}/topics?limit=30`)).status, 422);
  });
});

describe("fake message search", () => {
  it("finds community messages newest first with paging and filters", async () => {
    await call("/__fake/community/messages", { method: "POST", auth: false, body: { channel_id: SEED.channels.raids, author: "lev.k", content: "Рейд", count: 35 } });
    const base = `/api/messages/search?q=${encodeURIComponent("рейд")}&limit=30&space_id=${SEED.space}`;
    const first = await call(base + "&offset=0");
    assert.equal(first.body.items.length, 30);
    assert.equal(first.body.has_more, true);
    assert.equal(first.body.items[0].channel_name, "рейды");
    const second = await call(base + "&offset=30");
    assert.equal(second.body.has_more, false);
    assert.ok(second.body.items.length >= 5);
    const general = await call(base + `&offset=0&channel_id=${SEED.channels.general}`);
    assert.deepEqual(general.body.items.map((i) => i.channel_name), ["общий"]);
    const byMira = await call(base + `&offset=0&author_id=${SEED.users.mira.id}`);
    assert.deepEqual(byMira.body.items, []);
  });

  it("searches one conversation and wants a scope", async () => {
    const overview = (await call("/api/social/overview")).body;
    const mira = overview.conversations.find((c) => !c.is_group);
    const found = await call(`/api/messages/search?q=${encodeURIComponent("сборка")}&offset=0&limit=30&conversation_id=${mira.id}`);
    assert.deepEqual(found.body.items.map((i) => [i.conversation_id, i.channel_name]), [[mira.id, undefined]]);
    assert.equal((await call(`/api/messages/search?q=x&offset=0&limit=30`)).status, 422);
  });
});
