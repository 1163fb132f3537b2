// The fake's call-transfer offers.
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

const BASE = "/api/me/call-transfer";

describe("fake call transfer", () => {
  it("an offer is read, claimed once with its target, and every change reaches the account's social socket", async () => {
    const social = await socialSocket(token);
    try {
      assert.equal((await call("GET", BASE)).status, 204);
      const made = await call("POST", BASE, { kind: "voice", target: SEED.channels.voice });
      assert.equal(made.status, 201);
      assert.equal(made.body.seconds, 60);
      assert.deepEqual((await call("GET", BASE)).body, { id: made.body.id, seconds: 60 });
      const claimed = await call("POST", `${BASE}/${made.body.id}/claim`);
      assert.equal(claimed.status, 200);
      assert.deepEqual({ kind: claimed.body.kind, target: claimed.body.target }, { kind: "voice", target: SEED.channels.voice });
      assert.equal((await call("POST", `${BASE}/${made.body.id}/claim`)).status, 404);
      assert.equal((await call("GET", BASE)).status, 204);
      for (let i = 0; i < 50 && social.frames.filter((f) => f.type === "call_transfer_changed").length < 2; i++) await new Promise((r) => setTimeout(r, 10));
      assert.equal(social.frames.filter((f) => f.type === "call_transfer_changed").length, 2);
    } finally {
      social.ws.close();
    }
  });

  it("refuses bad offers, deletes only the open one, and serves a raw answer when told", async () => {
    for (const body of [{ kind: "video", target: SEED.channels.voice }, { kind: "direct", target: "../x" }, {}]) {
      assert.equal((await call("POST", BASE, body)).status, 422);
    }
    assert.equal((await call("GET", BASE, undefined, null)).status, 401);
    const made = (await call("POST", BASE, { kind: "direct", target: SEED.channels.voice })).body;
    assert.equal((await call("DELETE", `${BASE}/${SEED.channels.voice}`)).status, 404);
    assert.equal((await call("DELETE", `${BASE}/${made.id}`)).status, 204);
    assert.equal((await call("GET", BASE)).status, 204);
    await call("POST", "/__fake/call-transfer", { answer: { id: "nope", seconds: 0 } }, null);
    assert.deepEqual((await call("GET", BASE)).body, { id: "nope", seconds: 0 });
    await call("POST", "/__fake/call-transfer", { seconds: 0, answer: null }, null);
    await call("POST", BASE, { kind: "voice", target: SEED.channels.voice });
    assert.equal((await call("GET", BASE)).status, 204);
  });
});
