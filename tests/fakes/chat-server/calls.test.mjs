// The fake's call tokens and the fake conference's signalling relay.
import assert from "node:assert/strict";
import { once } from "node:events";
import { after, before, beforeEach, describe, it } from "node:test";
import WebSocket from "ws";
import { TEST_ACCOUNT } from "./routes/auth.mjs";
import { SEED } from "./routes/community.mjs";
import { SOCIAL_SEED } from "./routes/conversations.mjs";
import { DEFAULT_MEDIA_URL, FAKE_TOKEN_PREFIX } from "./routes/calls.mjs";
import { startFakeServer } from "./lib/spawn.mjs";

let fake;
let origin;

const post = (path, body, token) =>
  fetch(`${origin}${path}`, {
    method: "POST",
    headers: { ...(token ? { Authorization: `Bearer ${token}` } : {}), "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });

async function signIn(email = TEST_ACCOUNT.email, password = TEST_ACCOUNT.password) {
  return (await (await post("/api/auth/login", { email, password })).json()).access_token;
}

async function secondAccount() {
  const res = await post("/api/auth/register", { email: "lev@zanvo.example", username: "lev2", password: "password-2", display_name: "Лев" });
  assert.equal(res.status, 200, await res.clone().text());
  const token = (await res.json()).access_token;
  assert.equal((await post("/api/spaces/join", { invite_code: SEED.inviteCode }, token)).status, 200);
  return token;
}

function open(token) {
  const ws = new WebSocket(`${origin.replace("http", "ws")}/fake-conference/ws?token=${encodeURIComponent(token)}`, { origin: "quelt://localhost" });
  const frames = [];
  const waiters = [];
  ws.on("message", (d) => {
    frames.push(JSON.parse(d.toString()));
    for (const w of waiters.splice(0)) w();
  });
  const next = async (type) => {
    for (;;) {
      const i = frames.findIndex((f) => f.type === type);
      if (i >= 0) return frames.splice(i, 1)[0];
      await new Promise((r) => waiters.push(r));
    }
  };
  return { ws, next };
}

before(async () => {
  fake = await startFakeServer();
  origin = fake.origin;
});
after(() => fake.stop());
beforeEach(async () => {
  assert.equal((await post("/__fake/reset")).status, 204);
});

describe("fake call routes", () => {
  it("issues voice tokens for voice channels only and call tokens for own conversations", async () => {
    const token = await signIn();
    const voice = await post(`/api/channels/${SEED.channels.voice}/livekit-token`, undefined, token);
    assert.equal(voice.status, 200);
    const answer = await voice.json();
    assert.equal(answer.url, DEFAULT_MEDIA_URL);
    assert.ok(answer.token.startsWith(FAKE_TOKEN_PREFIX));
    assert.equal((await post(`/api/channels/${SEED.channels.general}/livekit-token`, undefined, token)).status, 400);
    assert.equal((await post(`/api/channels/${SEED.channels.voice}/livekit-token`)).status, 401);
    const direct = await post(`/api/social/conversations/${SOCIAL_SEED.conversations.mira}/call-token?notify=false`, undefined, token);
    assert.equal(direct.status, 200);
    assert.equal((await post(`/api/social/conversations/${SEED.channels.voice}/call-token?notify=true`, undefined, token)).status, 404);
    const { tokens } = await (await fetch(`${origin}/__fake/calls`)).json();
    assert.deepEqual(tokens.map((t) => t.room), [SEED.channels.voice, "direct:" + SOCIAL_SEED.conversations.mira]);
  });

  it("switches to plain and malformed tokens", async () => {
    const token = await signIn();
    await post("/__fake/calls", { tokens: "media-server", url: "ws://127.0.0.1:9" });
    const plain = await (await post(`/api/channels/${SEED.channels.voice}/livekit-token`, undefined, token)).json();
    assert.equal(plain.url, "ws://127.0.0.1:9");
    assert.ok(!plain.token.startsWith(FAKE_TOKEN_PREFIX));
    await post("/__fake/calls", { tokens: "garbage" });
    assert.deepEqual(await (await post(`/api/channels/${SEED.channels.voice}/livekit-token`, undefined, token)).json(), { url: 42, token: ["x"] });
    assert.equal((await post("/__fake/calls", { tokens: "other" })).status, 422);
  });

  it("relays signals and meta between the callers of one room and tells who left", async () => {
    const tokenA = await signIn();
    const tokenB = await secondAccount();
    const grant = async (t) => (await (await post(`/api/channels/${SEED.channels.voice}/livekit-token`, undefined, t)).json()).token;
    const a = open(await grant(tokenA));
    const welcomeA = await a.next("welcome");
    assert.deepEqual(welcomeA.peers, []);
    const b = open(await grant(tokenB));
    const welcomeB = await b.next("welcome");
    assert.deepEqual(welcomeB.peers.map((p) => [p.identity, p.name]), [[TEST_ACCOUNT.user.id, TEST_ACCOUNT.user.display_name]]);
    const joined = await a.next("joined");
    assert.equal(joined.identity, welcomeB.identity);
    b.ws.send(JSON.stringify({ type: "signal", to: welcomeA.identity, data: { sdp: "offer" } }));
    assert.deepEqual(await a.next("signal"), { type: "signal", from: welcomeB.identity, data: { sdp: "offer" } });
    a.ws.send(JSON.stringify({ type: "meta", meta: { mic: false } }));
    assert.deepEqual(await b.next("meta"), { type: "meta", from: welcomeA.identity, meta: { mic: false } });
    b.ws.close();
    assert.equal((await a.next("left")).identity, welcomeB.identity);
    a.ws.close();
  });

  it("closes a socket with an unknown token", async () => {
    const s = open("zvfake.nothing");
    const [code] = await once(s.ws, "close");
    assert.equal(code, 4401);
  });
});
