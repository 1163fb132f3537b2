// The fake's voice presence and voice-room invitations.
import assert from "node:assert/strict";
import { after, before, beforeEach, describe, it } from "node:test";
import { WebSocket } from "ws";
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

describe("fake voice rooms", () => {
  it("lists a voice channel's participants as set, a text channel none, and needs membership", async () => {
    const voice = `/api/channels/${SEED.channels.voice}/voice-presence`;
    assert.deepEqual((await call("GET", voice)).body, { participants: [] });
    const participants = [{ identity: SEED.users.mira.id, name: "Мира Соколова", muted: true, screen_sharing: false }];
    assert.equal((await call("POST", "/__fake/voice-presence", { channel_id: SEED.channels.voice, participants }, null)).status, 204);
    assert.deepEqual((await call("GET", voice)).body, { participants });
    assert.deepEqual((await call("GET", `/api/channels/${SEED.channels.general}/voice-presence`)).body, { participants: [] });
    assert.equal((await call("GET", voice, undefined, null)).status, 401);
    assert.equal((await call("GET", `/api/channels/${SEED.space}/voice-presence`)).status, 404);
    assert.equal((await call("POST", "/__fake/voice-presence", { channel_id: "x", participants }, null)).status, 422);
  });

  it("an invitation reaches the invited member's social socket only", async () => {
    const mira = (await call("POST", "/__fake/people/session", { user_id: SEED.users.mira.id }, null)).body.access_token;
    const invited = await socialSocket(mira);
    const own = await socialSocket(token);
    try {
      const res = await call("POST", `/api/channels/${SEED.channels.voice}/invite`, { user_id: SEED.users.mira.id });
      assert.equal(res.status, 204);
      for (let i = 0; i < 50 && invited.frames.length === 0; i++) await new Promise((r) => setTimeout(r, 10));
      const frame = invited.frames.find((f) => f.type === "voice_invite");
      assert.deepEqual(
        { ...frame, caller: frame.caller.id },
        { type: "voice_invite", channel_id: SEED.channels.voice, space_id: SEED.space, caller: TEST_ACCOUNT.user.id, channel_name: frame.channel_name },
      );
      assert.ok(frame.channel_name.length > 0);
      assert.equal(own.frames.filter((f) => f.type === "voice_invite").length, 0);
      assert.equal((await call("POST", `/api/channels/${SEED.channels.general}/invite`, { user_id: SEED.users.mira.id })).status, 400);
      assert.equal((await call("POST", `/api/channels/${SEED.channels.voice}/invite`, { user_id: "nobody" })).status, 422);
    } finally {
      invited.ws.close();
      own.ws.close();
    }
  });
});

describe("fake personal calls ring", () => {
  it("a call token with notify rings the other participant; notify=false does not", async () => {
    const { SOCIAL_SEED } = await import("./routes/conversations.mjs");
    const mira = (await call("POST", "/__fake/people/session", { user_id: SEED.users.mira.id }, null)).body.access_token;
    const other = await socialSocket(mira);
    const own = await socialSocket(token);
    try {
      const path = `/api/social/conversations/${SOCIAL_SEED.conversations.mira}/call-token`;
      assert.equal((await call("POST", path + "?notify=false")).status, 200);
      assert.equal((await call("POST", path + "?notify=true")).status, 200);
      for (let i = 0; i < 50 && other.frames.length === 0; i++) await new Promise((r) => setTimeout(r, 10));
      await new Promise((r) => setTimeout(r, 50));
      const rings = other.frames.filter((f) => f.type === "incoming_call");
      assert.equal(rings.length, 1);
      assert.deepEqual([rings[0].conversation_id, rings[0].caller.id], [SOCIAL_SEED.conversations.mira, TEST_ACCOUNT.user.id]);
      assert.equal(own.frames.filter((f) => f.type === "incoming_call").length, 0);
    } finally {
      other.ws.close();
      own.ws.close();
    }
  });
});
