// The fake's game activity reports and temporary voice rooms.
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
  const text = await res.text();
  return { status: res.status, body: text && res.headers.get("content-type")?.startsWith("application/json") ? JSON.parse(text) : null };
}

const session = async (userId) => (await call("POST", "/__fake/people/session", { user_id: userId }, null)).body.access_token;
const rooms = `/api/spaces/${SEED.space}/temporary-rooms`;
const visible = async (auth) => (await call("GET", `/api/spaces/${SEED.space}/channels`, undefined, auth)).body.map((c) => c.name);

before(async () => {
  chat = await startChatServer();
});
after(() => chat.close());
beforeEach(async () => {
  await call("POST", "/__fake/reset", {}, null);
  token = (await call("POST", "/api/auth/login", { email: TEST_ACCOUNT.email, password: TEST_ACCOUNT.password }, null)).body.access_token;
});

describe("fake game activity", () => {
  it("keeps the reported game in the presence and the profile, an empty text clears it", async () => {
    assert.equal((await call("PUT", "/api/profiles/activity", { game: "Factorio" })).status, 204);
    assert.equal((await call("GET", `/api/profiles/${TEST_ACCOUNT.user.id}`)).body.game, "Factorio");
    assert.equal((await call("PUT", "/api/profiles/activity", { game: "" })).status, 204);
    assert.equal((await call("GET", `/api/profiles/${TEST_ACCOUNT.user.id}`)).body.game, null);
    for (const game of [null, 7, "я".repeat(81)]) assert.equal((await call("PUT", "/api/profiles/activity", { game })).status, 422);
    assert.equal((await call("PUT", "/api/profiles/activity", { game: "x" }, null)).status, 401);
    assert.deepEqual(
      (await call("GET", "/__fake/game-activity", undefined, null)).body.map((r) => r.game),
      ["Factorio", ""],
    );
  });
});

describe("fake temporary rooms", () => {
  it("creates a voice room owned by its maker, checks the request and answers as set", async () => {
    const made = await call("POST", rooms, { name: "  Рейд  ", user_limit: 4 });
    assert.equal(made.status, 201);
    assert.equal(made.body.name, "Рейд");
    assert.equal(made.body.kind, "voice");
    assert.equal(made.body.temporary_owner_id, TEST_ACCOUNT.user.id);
    for (const body of [{ name: "   ", user_limit: 6 }, { name: "x".repeat(61), user_limit: 6 }, { name: "a", user_limit: 1 }, { name: "a", user_limit: 2.5 }]) {
      assert.equal((await call("POST", rooms, body)).status, 422, JSON.stringify(body));
    }
    await call("POST", "/__fake/temp-rooms", { answer: "bad-id" }, null);
    assert.deepEqual((await call("POST", rooms, { name: "Б", user_limit: 6 })).body, { id: "kein-uuid" });
    assert.equal((await call("POST", rooms, { name: "В", user_limit: 6 })).body.name, "В");
    assert.equal((await call("GET", "/__fake/temp-rooms", undefined, null)).body.length, 3);
  });

  it("only the room's owner locks it; a locked room is gone for newcomers but not for its owner", async () => {
    const room = (await call("POST", rooms, { name: "Тихая", user_limit: 6 })).body;
    const nika = await session(SEED.users.nika.id);
    assert.ok((await visible(nika)).includes("Тихая"));
    const lock = `/api/channels/${room.id}/temporary-lock`;
    assert.equal((await call("PUT", lock, { locked: true }, nika)).status, 403);
    assert.equal((await call("PUT", lock, { locked: "yes" })).status, 422);
    assert.equal((await call("PUT", `/api/channels/${SEED.channels.voice}/temporary-lock`, { locked: true })).status, 400);
    const locked = await call("PUT", lock, { locked: true });
    assert.equal(locked.body.is_private, true);
    assert.ok(!(await visible(nika)).includes("Тихая"));
    assert.equal((await call("POST", `/api/channels/${room.id}/livekit-token`, undefined, nika)).status, 403);
    assert.ok((await visible(token)).includes("Тихая"));
    assert.equal((await call("PUT", lock, { locked: false })).body.is_private, false);
    assert.ok((await visible(nika)).includes("Тихая"));
  });
});
