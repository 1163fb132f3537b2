// The fake's video circle routes: upload, the exact-size video and poster, and messages that carry a circle.
import assert from "node:assert/strict";
import { after, before, beforeEach, describe, it } from "node:test";
import { TEST_ACCOUNT } from "./routes/auth.mjs";
import { SEED } from "./routes/community.mjs";
import { startFakeServer } from "./lib/spawn.mjs";

const CHANNEL = SEED.channels.general;
const CONVERSATION = "5a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

let fake;
let origin;
let token;

const auth = () => ({ Authorization: `Bearer ${token}` });
const upload = (bytes, { type = "video/webm;codecs=vp8,opus", query = `channel_id=${CHANNEL}` } = {}) =>
  fetch(`${origin}/api/video-circles/upload?${query}`, { method: "POST", headers: { ...auth(), "Content-Type": type }, body: bytes });
const post = (path, body) => fetch(origin + path, { method: "POST", headers: { ...auth(), "Content-Type": "application/json" }, body: JSON.stringify(body) });

before(async () => {
  fake = await startFakeServer();
  origin = fake.origin;
});

after(() => fake.stop());

beforeEach(async () => {
  assert.equal((await fetch(`${origin}/__fake/reset`, { method: "POST" })).status, 204);
  const login = await fetch(`${origin}/api/auth/login`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email: TEST_ACCOUNT.email, password: TEST_ACCOUNT.password }),
  });
  token = (await login.json()).access_token;
});

describe("fake video circle routes", () => {
  it("answers an upload with the transcoded circle and serves its video and poster with exact lengths", async () => {
    const video = Buffer.alloc(3000, 7);
    const poster = Buffer.from([0xff, 0xd8, 1, 2, 0xff, 0xd9]);
    await post("/__fake/circles/output", { video_base64: video.toString("base64"), poster_base64: poster.toString("base64"), duration_ms: 2400 });
    const res = await upload(Buffer.from("recording"));
    assert.equal(res.status, 200);
    const record = await res.json();
    assert.deepEqual({ ...record, attachment_id: "x" }, {
      attachment_id: "x",
      media_type: "video/mp4",
      size: 3000,
      duration_ms: 2400,
      width: 512,
      height: 512,
      poster_size: 6,
      poster_media_type: "image/jpeg",
    });
    const got = await fetch(`${origin}/api/files/${record.attachment_id}`, { headers: auth() });
    assert.equal(got.headers.get("content-length"), "3000");
    assert.deepEqual(Buffer.from(await got.arrayBuffer()), video);
    const cover = await fetch(`${origin}/api/files/${record.attachment_id}/video-circle-poster`, { headers: auth() });
    assert.equal(cover.headers.get("content-length"), "6");
    assert.equal(cover.headers.get("content-type"), "image/jpeg");
    assert.deepEqual(Buffer.from(await cover.arrayBuffer()), poster);
  });

  it("refuses uploads of another type, size or chat", async () => {
    const cases = [
      [{ type: "video/ogg" }, Buffer.from("a"), 415],
      [{ type: "application/octet-stream" }, Buffer.from("a"), 415],
      [{}, Buffer.alloc(0), 413],
      [{}, Buffer.alloc(8_388_609), 413],
      [{ query: "" }, Buffer.from("a"), 422],
      [{ query: "channel_id=../x" }, Buffer.from("a"), 422],
    ];
    for (const [options, bytes, status] of cases) assert.equal((await upload(bytes, options)).status, status, JSON.stringify(options));
    assert.equal((await upload(Buffer.alloc(8_388_608))).status, 200);
  });

  it("sends a message with a circle of the same chat only", async () => {
    const record = await (await upload(Buffer.from("rec"))).json();
    const sent = await post(`/api/channels/${CHANNEL}/messages`, { video_circle_attachment_id: record.attachment_id });
    assert.equal(sent.status, 200);
    const message = await sent.json();
    assert.equal(message.content, "");
    assert.deepEqual(message.video_circle, record);

    const elsewhere = await (await upload(Buffer.from("rec"), { query: `conversation_id=${CONVERSATION}` })).json();
    const refused = await post(`/api/channels/${CHANNEL}/messages`, { content: "", video_circle_attachment_id: elsewhere.attachment_id });
    assert.equal(refused.status, 422);
    const history = await (await fetch(`${origin}/api/channels/${CHANNEL}/messages`, { headers: auth() })).json();
    assert.equal(history.filter((m) => m.video_circle).length, 1);
  });
});
