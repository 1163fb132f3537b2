// The fake's attachment routes: upload, download and messages that carry the uploads.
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

function upload(bytes, { name = "photo.png", query = `channel_id=${CHANNEL}`, auth = true } = {}) {
  const headers = { "Content-Type": "application/octet-stream" };
  if (name !== null) headers["X-File-Name"] = name;
  if (auth) headers.Authorization = `Bearer ${token}`;
  return fetch(`${origin}/api/files/upload?${query}`, { method: "POST", headers, body: bytes });
}

const download = (id) => fetch(`${origin}/api/files/${id}`, { headers: { Authorization: `Bearer ${token}` } });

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

describe("fake attachment routes", () => {
  it("stores an upload under a new id and gives its bytes back, typed by its name", async () => {
    const bytes = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0, 1, 2, 255]);
    const res = await upload(bytes, { name: encodeURIComponent("Фото 1.PNG") });
    assert.equal(res.status, 200);
    const record = await res.json();
    assert.deepEqual(Object.keys(record).sort(), ["filename", "id", "media_type", "size"]);
    assert.deepEqual({ ...record, id: undefined }, { id: undefined, filename: "Фото 1.PNG", media_type: "image/png", size: 8 });

    const got = await download(record.id);
    assert.equal(got.status, 200);
    assert.equal(got.headers.get("content-type"), "image/png");
    assert.deepEqual(Buffer.from(await got.arrayBuffer()), bytes);

    const other = await (await upload(Buffer.from("x"), { name: "notes", query: `conversation_id=${CONVERSATION}` })).json();
    assert.equal(other.media_type, "application/octet-stream");
  });

  it("refuses uploads without a user, a chat, a valid name or a size within the limits", async () => {
    const one = Buffer.from("a");
    const cases = [
      [{ auth: false }, one, 401],
      [{ query: "" }, one, 422],
      [{ query: `channel_id=${CHANNEL}&conversation_id=${CONVERSATION}` }, one, 422],
      [{ query: "channel_id=../../x" }, one, 422],
      [{ query: "channel_id=0b5c8a52-3f8e-4d2a-9c1b-7e6f5a4d3c2b" }, one, 404],
      [{ name: null }, one, 422],
      [{ name: "a%2Fb.png" }, one, 422],
      [{ name: ".." }, one, 422],
      [{ name: "a%0Ab.png" }, one, 422],
      [{ name: "%E0%A4%A" }, one, 422],
      [{ name: "x".repeat(151) }, one, 422],
      [{}, Buffer.alloc(0), 413],
      [{}, Buffer.alloc(20 * 1024 * 1024 + 1), 413],
    ];
    for (const [options, body, status] of cases) {
      assert.equal((await upload(body, options)).status, status, JSON.stringify(options));
    }
    assert.equal((await upload(Buffer.alloc(20 * 1024 * 1024))).status, 200, "20 MiB exactly is allowed");
  });

  it("puts uploads named by a message into its attachments, only the sender's and only for that chat", async () => {
    const a = await (await upload(Buffer.from("one"), { name: "a.pdf" })).json();
    const b = await (await upload(Buffer.from("two"), { name: "b.gif" })).json();
    const elsewhere = await (await upload(Buffer.from("x"), { query: `conversation_id=${CONVERSATION}` })).json();
    const send = (ids) =>
      fetch(`${origin}/api/channels/${CHANNEL}/messages`, {
        method: "POST",
        headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
        body: JSON.stringify({ content: "файлы", attachment_ids: ids }),
      });
    const sent = await send([b.id, a.id]);
    assert.equal(sent.status, 200);
    assert.deepEqual((await sent.json()).attachments, [b, a]);
    for (const ids of [[elsewhere.id], [CONVERSATION], "x", Array(6).fill(a.id)]) {
      assert.equal((await send(ids)).status, 422, JSON.stringify(ids));
    }
  });
});
