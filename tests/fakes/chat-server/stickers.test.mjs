// The fake's personal stickers: only 8-bit RGBA PNGs are kept, deleting keeps the bytes
// counted, and a sent sticker stays readable from its message after it left "Мои".
import assert from "node:assert/strict";
import { after, before, beforeEach, describe, it } from "node:test";
import { deflateSync } from "node:zlib";
import { TEST_ACCOUNT } from "./routes/auth.mjs";
import { SEED } from "./routes/community.mjs";
import { startFakeServer } from "./lib/spawn.mjs";

let fake;
let origin;
let token;

async function call(path, { method = "GET", body, type = "application/json" } = {}) {
  const headers = { "Content-Type": type, Authorization: `Bearer ${token}` };
  const res = await fetch(origin + path, { method, headers, body: body === undefined ? undefined : type === "application/json" ? JSON.stringify(body) : body });
  const bytes = Buffer.from(await res.arrayBuffer());
  const json = res.headers.get("content-type")?.startsWith("application/json") ? JSON.parse(bytes.toString("utf8")) : null;
  return { status: res.status, body: json, bytes };
}

/** A PNG header (the fake reads no further than IHDR). */
function png(width, height, depth = 8, colour = 6) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = depth;
  ihdr[9] = colour;
  const chunk = (type, data) => Buffer.concat([Buffer.from([0, 0, 0, data.length]), Buffer.from(type, "latin1"), data, Buffer.alloc(4)]);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk("IHDR", ihdr), chunk("IDAT", deflateSync(Buffer.alloc(1))), chunk("IEND", Buffer.alloc(0))]);
}

before(async () => {
  fake = await startFakeServer();
  origin = fake.origin;
});

after(() => fake.stop());

beforeEach(async () => {
  await fetch(origin + "/__fake/reset", { method: "POST" });
  const res = await fetch(origin + "/api/auth/login", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email: TEST_ACCOUNT.email, password: TEST_ACCOUNT.password }),
  });
  token = (await res.json()).access_token;
});

describe("fake sticker routes", () => {
  it("keeps RGBA PNGs, refuses others, and serves a sent sticker after its deletion", async () => {
    assert.equal((await call("/api/stickers?name=a", { method: "POST", body: png(8, 8, 16), type: "image/png" })).status, 415);
    assert.equal((await call("/api/stickers?name=a", { method: "POST", body: png(513, 8), type: "image/png" })).status, 422);
    assert.equal((await call("/api/stickers?name=%20", { method: "POST", body: png(8, 8), type: "image/png" })).status, 422);
    const made = await call(`/api/stickers?name=${encodeURIComponent("Кот")}`, { method: "POST", body: png(8, 8), type: "image/png" });
    assert.equal(made.status, 200);
    assert.deepEqual([made.body.name, made.body.width, made.body.animation], ["Кот", 8, null]);
    assert.deepEqual((await call("/api/stickers")).body.map((s) => s.id), [made.body.id]);

    const sent = await call(`/api/channels/${SEED.channels.general}/messages`, { method: "POST", body: { custom_sticker_id: made.body.id } });
    assert.equal(sent.status, 200);
    assert.equal(sent.body.custom_sticker.id, made.body.id);
    assert.equal((await call(`/api/stickers/${made.body.id}`, { method: "DELETE" })).status, 204);
    assert.deepEqual((await call("/api/stickers")).body, []);
    assert.deepEqual((await call("/api/stickers/usage")).body, { active_count: 0, retained_bytes: made.body.size });
    const kept = await call(`/api/channels/${SEED.channels.general}/messages/${sent.body.id}/sticker`);
    assert.deepEqual([kept.status, kept.bytes.length], [200, made.body.size]);
    assert.equal((await call(`/api/channels/${SEED.channels.general}/messages`, { method: "POST", body: { custom_sticker_id: made.body.id } })).status, 422);
  });
});
