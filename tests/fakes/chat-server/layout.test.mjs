// The fake's channel layout and community scenes, with their permission checks.
import assert from "node:assert/strict";
import { after, before, beforeEach, describe, it } from "node:test";
import { WebSocket } from "ws";
import { startChatServer } from "./lib/app.mjs";
import { TEST_ACCOUNT } from "./routes/auth.mjs";
import { SEED } from "./routes/community.mjs";

let chat;
let member;
let owner;

async function call(method, path, body, auth) {
  const headers = { "Content-Type": "application/json" };
  if (auth) headers.Authorization = `Bearer ${auth}`;
  const res = await fetch(chat.origins.global + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await res.text();
  return { status: res.status, body: text ? JSON.parse(text) : null };
}

async function socialSocket(auth) {
  const { ticket } = (await call("POST", "/api/auth/ws-ticket", { scope: "social", resource_id: null }, auth)).body;
  const ws = new WebSocket(chat.origins.global.replace("http", "ws") + "/api/social/ws?ticket=" + encodeURIComponent(ticket));
  const frames = [];
  ws.on("message", (d) => frames.push(JSON.parse(d.toString())));
  await new Promise((r, j) => (ws.once("open", r), ws.once("error", j)));
  return { ws, frames };
}

const until = async (test) => {
  for (let i = 0; i < 100 && !test(); i++) await new Promise((r) => setTimeout(r, 20));
  assert.ok(test());
};

const { space, channels: ch, categories: cat } = SEED;
const layoutPath = `/api/spaces/${space}/layout`;
const scenePath = `/api/spaces/${space}/scene`;
const allChannels = (order) => order.map(([id, category_id]) => ({ id, category_id }));
const NEW_ORDER = allChannels([
  [ch.raids, cat.general],
  [ch.general, cat.general],
  [ch.news, null],
  [ch.voice, cat.games],
]);

before(async () => {
  chat = await startChatServer();
});
after(() => chat.close());
beforeEach(async () => {
  await call("POST", "/__fake/reset", {});
  member = (await call("POST", "/api/auth/login", { email: TEST_ACCOUNT.email, password: TEST_ACCOUNT.password })).body.access_token;
  owner = (await call("POST", "/__fake/people/session", { user_id: SEED.users.mira.id })).body.access_token;
});

describe("fake layout", () => {
  it("the owner's layout renumbers channels and categories and tells the other members", async () => {
    const social = await socialSocket(member);
    try {
      const put = await call("PUT", layoutPath, { channels: NEW_ORDER, categories: [cat.games, cat.general] }, owner);
      assert.equal(put.status, 204);
      const listed = (await call("GET", `/api/spaces/${space}/channels`, undefined, member)).body;
      assert.deepEqual(
        listed.map((c) => [c.id, c.category_id, c.position]),
        NEW_ORDER.map((e, i) => [e.id, e.category_id, i]),
      );
      const cats = (await call("GET", `/api/spaces/${space}/categories`, undefined, member)).body;
      assert.deepEqual(cats.map((c) => c.id), [cat.games, cat.general]);
      await until(() => social.frames.some((f) => f.type === "community_changed"));
    } finally {
      social.ws.close();
    }
  });

  it("refuses a member and layouts that leave out, repeat or invent ids, changing nothing", async () => {
    const before = (await call("GET", `/api/spaces/${space}/channels`, undefined, member)).body;
    const cases = [
      [member, { channels: NEW_ORDER, categories: [cat.general, cat.games] }, 403],
      [owner, { channels: NEW_ORDER.slice(1), categories: [cat.general, cat.games] }, 409],
      [owner, { channels: [...NEW_ORDER.slice(1), NEW_ORDER[1]], categories: [cat.general, cat.games] }, 409],
      [owner, { channels: NEW_ORDER, categories: [cat.general] }, 409],
      [owner, { channels: NEW_ORDER.map((e, i) => (i ? e : { ...e, category_id: SEED.roles.player })), categories: [cat.general, cat.games] }, 422],
      [owner, { channels: "all", categories: [] }, 422],
    ];
    for (const [auth, body, status] of cases) assert.equal((await call("PUT", layoutPath, body, auth)).status, status, JSON.stringify(body));
    assert.deepEqual((await call("GET", `/api/spaces/${space}/channels`, undefined, member)).body, before);
  });
});

describe("fake scenes", () => {
  it("reads the default, takes the owner's scene and tells every member; a member is refused", async () => {
    assert.deepEqual((await call("GET", scenePath, undefined, member)).body, { landscape: "none", sound: "inherit" });
    const social = await socialSocket(member);
    try {
      assert.equal((await call("PUT", scenePath, { landscape: "orbit", sound: "bells" }, member)).status, 403);
      assert.equal((await call("PUT", scenePath, { landscape: "moon", sound: "bells" }, owner)).status, 422);
      assert.equal((await call("PUT", scenePath, { landscape: "orbit", sound: "bells" }, owner)).status, 200);
      assert.deepEqual((await call("GET", scenePath, undefined, member)).body, { landscape: "orbit", sound: "bells" });
      await until(() => social.frames.some((f) => f.type === "scene_changed"));
    } finally {
      social.ws.close();
    }
  });
});
