// The fake's voice notes: upload, the audio as an attachment of exact size, messages
// that carry a note, and the fault switch.
import assert from "node:assert/strict";
import { after, before, beforeEach, describe, it } from "node:test";
import { TEST_ACCOUNT } from "./routes/auth.mjs";
import { SEED } from "./routes/community.mjs";
import { SOCIAL_SEED } from "./routes/conversations.mjs";
import { startFakeServer } from "./lib/spawn.mjs";

const CHANNEL = SEED.channels.general;
const CONVERSATION = SOCIAL_SEED.conversations.mira;

let fake;
let origin;
let token;

const auth = () => ({ Authorization: `Bearer ${token}` });
const upload = (bytes, { query = `channel_id=${CHANNEL}`, type = "audio/webm;codecs=opus" } = {}) =>
  fetch(`${origin}/api/voice/upload?${query}`, { method: "POST", headers: { ...auth(), "Content-Type": type }, body: bytes });
const post = (path, body) =>
  fetch(`${origin}${path}`, { method: "POST", headers: { ...auth(), "Content-Type": "application/json" }, body: JSON.stringify(body) });

before(async () => {
  fake = await startFakeServer();
  origin = fake.origin;
});

after(() => fake.stop());

beforeEach(async () => {
  assert.equal((await fetch(`${origin}/__fake/reset`, { method: "POST" })).status, 204);
  const login = await post("/api/auth/login", { email: TEST_ACCOUNT.email, password: TEST_ACCOUNT.password });
  token = (await login.json()).access_token;
});

describe("fake voice routes", () => {
  it("answers a voice note whose audio is served with exactly its size", async () => {
    const bytes = Buffer.alloc(16_000, 0x90);
    const res = await upload(bytes);
    assert.equal(res.status, 200);
    const note = await res.json();
    assert.deepEqual(Object.keys(note).sort(), ["attachment_id", "duration_ms", "media_type", "size", "waveform"]);
    assert.equal(note.media_type, "audio/mp4");
    assert.equal(note.size, 16_000);
    assert.equal(note.duration_ms, 2_000);
    assert.equal(note.waveform.length, 64);
    assert.ok(note.waveform.every((v) => Number.isInteger(v) && v >= 0 && v <= 255));

    const audio = await fetch(`${origin}/api/files/${note.attachment_id}`, { headers: auth() });
    assert.equal(audio.headers.get("content-length"), "16000");
    assert.deepEqual(Buffer.from(await audio.arrayBuffer()), bytes);
  });

  it("refuses uploads of another type, size or chat", async () => {
    const cases = [
      [Buffer.from("a"), { type: "audio/ogg" }, 415],
      [Buffer.alloc(0), {}, 413],
      [Buffer.alloc(8 * 1024 * 1024 + 1), {}, 413],
      [Buffer.from("a"), { query: "" }, 422],
      [Buffer.from("a"), { query: "conversation_id=x" }, 422],
    ];
    for (const [body, options, status] of cases) assert.equal((await upload(body, options)).status, status, JSON.stringify(options));
    assert.equal((await upload(Buffer.alloc(8 * 1024 * 1024), { type: "audio/mp4" })).status, 200);
  });

  it("sends a note as a message of its own chat only, with the note among the attachments", async () => {
    const note = await (await upload(Buffer.from("voice"), { query: `conversation_id=${CONVERSATION}` })).json();
    const sent = await post(`/api/social/conversations/${CONVERSATION}/messages`, { voice_attachment_id: note.attachment_id });
    assert.equal(sent.status, 200);
    const message = await sent.json();
    assert.equal(message.content, "[Голосовое сообщение]");
    assert.deepEqual(message.voice_note, note);
    assert.deepEqual(message.attachments, [{ id: note.attachment_id, filename: "voice.webm", media_type: "audio/mp4", size: 5 }]);
    const wrongChat = await post(`/api/channels/${CHANNEL}/messages`, { voice_attachment_id: note.attachment_id });
    assert.equal(wrongChat.status, 422);
  });

  it("has faults for refused uploads, bad records and short audio", async () => {
    assert.equal((await post("/__fake/voice", { upload: "refuse" })).status, 200);
    assert.equal((await upload(Buffer.from("a"))).status, 503);
    await post("/__fake/voice", { upload: "bad-record", audio: "short" });
    const note = await (await upload(Buffer.from("abc"))).json();
    assert.equal(note.waveform.length, 63);
    const audio = await fetch(`${origin}/api/files/${note.attachment_id}`, { headers: auth() });
    assert.equal((await audio.arrayBuffer()).byteLength, 2);
    assert.equal((await post("/__fake/voice", { upload: "nonsense" })).status, 422);
  });
});
