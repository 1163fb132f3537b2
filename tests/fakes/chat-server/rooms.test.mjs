// The fake's room activity and soundboard plays.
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

before(async () => {
  chat = await startChatServer();
});
after(() => chat.close());
beforeEach(async () => {
  await call("POST", "/__fake/reset", {}, null);
  token = (await call("POST", "/api/auth/login", { email: TEST_ACCOUNT.email, password: TEST_ACCOUNT.password }, null)).body.access_token;
});

const FP = "a".repeat(64);

describe("fake room activity", () => {
  it("keeps status, watch with revisions and host, reactions of the watched clip", async () => {
    const path = `/api/channels/${SEED.channels.voice}/activity`;
    const first = (await call("GET", path)).body;
    assert.equal(first.status, "");
    assert.equal(first.watch, null);
    assert.equal(typeof first.now, "number");
    assert.equal((await call("PUT", path, { kind: "status", text: " Играем " })).body.status, "Играем");
    assert.equal((await call("PUT", path, { kind: "status", text: "x".repeat(61) })).status, 422);
    const w = (await call("PUT", path, { kind: "watch", clip: "", fingerprint: FP, position: 3, playing: true, revision: 0 })).body.watch;
    assert.equal(w.revision, 1);
    assert.equal(w.playing, true);
    assert.equal((await call("PUT", path, { kind: "watch", clip: "", fingerprint: FP, position: 3, playing: true, revision: 0 })).status, 409);
    const mira = (await call("POST", "/__fake/people/session", { user_id: SEED.users.mira.id }, null)).body.access_token;
    assert.equal((await call("PUT", path, { kind: "watch", clip: "", fingerprint: FP, position: 9, playing: false, revision: 1 }, mira)).status, 403);
    assert.equal((await call("PUT", path, { kind: "reaction", emoji: "🔥", fingerprint: FP }, mira)).body.reactions.length, 1);
    assert.equal((await call("PUT", path, { kind: "reaction", emoji: "💩", fingerprint: FP })).status, 422);
    assert.equal((await call("PUT", path, { kind: "stop", revision: 1 })).body.watch, null);
    assert.equal((await call("GET", `/api/channels/${SEED.channels.general}/activity`)).status, 400);
  });

  it("a soundboard play reaches the members' social sockets", async () => {
    const wav = Buffer.concat([Buffer.from("RIFF"), Buffer.alloc(4), Buffer.from("WAVEfmt "), Buffer.alloc(32)]);
    const sound = (await call("POST", "/__fake/assets", { kind: "sound", name: "horn", content_type: "audio/wav", base64: wav.toString("base64") }, null)).body;
    const { ticket } = (await call("POST", "/api/auth/ws-ticket", { scope: "social", resource_id: null })).body;
    const ws = new WebSocket(chat.origins.global.replace("http", "ws") + "/api/social/ws?ticket=" + encodeURIComponent(ticket));
    const frames = [];
    ws.on("message", (d) => frames.push(JSON.parse(d.toString())));
    await new Promise((r, j) => (ws.once("open", r), ws.once("error", j)));
    try {
      assert.equal((await call("POST", `/api/channels/${SEED.channels.voice}/soundboard/${sound.id}/play`)).status, 204);
      for (let i = 0; i < 50 && !frames.some((f) => f.type === "soundboard_play"); i++) await new Promise((r) => setTimeout(r, 10));
      const frame = frames.find((f) => f.type === "soundboard_play");
      assert.equal(frame.asset_id, sound.id);
      assert.equal(frame.channel_id, SEED.channels.voice);
      assert.ok(Math.abs(Date.parse(frame.issued_at) - Date.now()) < 5000);
      assert.equal((await call("POST", `/api/channels/${SEED.channels.voice}/soundboard/${SEED.space}/play`)).status, 404);
    } finally {
      ws.close();
    }
  });
});
