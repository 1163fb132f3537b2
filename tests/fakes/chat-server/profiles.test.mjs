// The fake's profile and profile-picture routes, as the client's profile
// cache and the browser tests use them.
import assert from "node:assert/strict";
import { after, before, beforeEach, describe, it } from "node:test";
import { startChatServer } from "./lib/app.mjs";
import { TEST_ACCOUNT } from "./routes/auth.mjs";
import { SEED } from "./routes/community.mjs";

let chat;
let token;

async function call(method, path, body, auth = token) {
  const headers = { "Content-Type": "application/json" };
  if (auth) headers.Authorization = `Bearer ${auth}`;
  const res = await fetch(chat.origins.global + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const bytes = Buffer.from(await res.arrayBuffer());
  const type = res.headers.get("content-type") ?? "";
  return { status: res.status, type, bytes, body: type.startsWith("application/json") ? JSON.parse(bytes.toString()) : null };
}

before(async () => {
  chat = await startChatServer();
});
after(() => chat.close());
beforeEach(async () => {
  await call("POST", "/__fake/reset", {}, null);
  token = (await call("POST", "/api/auth/login", { email: TEST_ACCOUNT.email, password: TEST_ACCOUNT.password }, null)).body.access_token;
});

describe("fake profiles", () => {
  it("answers a profile with its pictures, and the picture's bytes with their type", async () => {
    const mira = SEED.users.mira.id;
    assert.deepEqual((await call("GET", `/api/profiles/${mira}`)).body.assets, { avatar: null, banner: null });
    const { id } = (await call("POST", "/__fake/profiles/assets", { user_id: mira, color: "#3366cc" }, null)).body;
    const profile = (await call("GET", `/api/profiles/${mira}`)).body;
    assert.deepEqual([profile.id, profile.username, profile.assets.avatar], [mira, "mira", id]);
    const file = await call("GET", `/api/profiles/assets/file/${id}`);
    assert.deepEqual([file.status, file.type, [...file.bytes.subarray(1, 4)]], [200, "image/png", [0x50, 0x4e, 0x47]]);

    const svg = (await call("POST", "/__fake/profiles/assets", { user_id: mira, base64: Buffer.from("<svg/>").toString("base64"), type: "image/svg+xml" }, null)).body;
    assert.equal((await call("GET", `/api/profiles/assets/file/${svg.id}`)).type, "image/svg+xml");
  });

  it("needs a signed-in user and a known id", async () => {
    assert.equal((await call("GET", `/api/profiles/${SEED.users.lev.id}`, undefined, null)).status, 401);
    assert.equal((await call("GET", `/api/profiles/${SEED.space}`)).status, 404);
    assert.equal((await call("GET", "/api/profiles/assets/file/avatar_missing")).status, 404);
  });

  it("adds members to the seed space and forgets them on reset", async () => {
    const { ids } = (await call("POST", "/__fake/profiles/users", { count: 16 }, null)).body;
    const members = (await call("GET", `/api/spaces/${SEED.space}/members`)).body;
    assert.equal(members.length, 20);
    assert.ok(ids.every((id) => members.some((m) => m.user.id === id)));
    await call("POST", "/__fake/reset", {}, null);
    token = (await call("POST", "/api/auth/login", { email: TEST_ACCOUNT.email, password: TEST_ACCOUNT.password }, null)).body.access_token;
    assert.equal((await call("GET", `/api/spaces/${SEED.space}/members`)).body.length, 4);
    assert.equal((await call("GET", `/api/profiles/${ids[0]}`)).status, 404);
  });
});
