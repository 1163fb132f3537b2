// The fake chat server's upload route and the attachments a channel message names.
import assert from "node:assert/strict";
import { after, before, beforeEach, it } from "node:test";
import { startChatServer } from "../../fakes/chat-server/lib/app.mjs";
import { TEST_ACCOUNT } from "../../fakes/chat-server/routes/auth.mjs";
import { SEED } from "../../fakes/chat-server/routes/community.mjs";

let chat;
let token;
before(async () => {
  chat = await startChatServer();
});
after(() => chat.close());
beforeEach(async () => {
  await fetch(chat.origins.global + "/__fake/reset", { method: "POST", body: "{}" });
  const res = await fetch(chat.origins.global + "/api/auth/login", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email: TEST_ACCOUNT.email, password: TEST_ACCOUNT.password }),
  });
  token = (await res.json()).access_token;
});

const upload = (query, body, name = "a.png") =>
  fetch(`${chat.origins.global}/api/files/upload?${query}`, {
    method: "POST",
    headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/octet-stream", "X-File-Name": encodeURIComponent(name) },
    body,
  });

it("stores an upload, serves its bytes and attaches it to a message", async () => {
  const png = Buffer.from([0x89, 0x50, 0x4e, 0x47, 13, 10, 26, 10, 1, 2]);
  const res = await upload(`channel_id=${SEED.channels.general}`, png, "снимок 1.png");
  assert.equal(res.status, 200);
  const record = await res.json();
  assert.deepEqual({ ...record, id: typeof record.id }, { id: "string", filename: "снимок 1.png", size: 10, media_type: "image/png" });

  const file = await fetch(`${chat.origins.global}/api/files/${record.id}`, { headers: { Authorization: `Bearer ${token}` } });
  assert.deepEqual([file.headers.get("content-type"), Buffer.from(await file.arrayBuffer())], ["image/png", png]);

  const send = (ids) =>
    fetch(`${chat.origins.global}/api/channels/${SEED.channels.general}/messages`, {
      method: "POST",
      headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
      body: JSON.stringify({ content: "", attachment_ids: ids }),
    });
  const sent = await send([record.id]);
  assert.deepEqual((await sent.json()).attachments, [record]);
  assert.equal((await send(["00000000-0000-4000-8000-000000000000"])).status, 422);
});

for (const [what, query, body, name, status] of [
  ["no chat", "", "x", "a.png", 422],
  ["two chats", `channel_id=${SEED.channels.general}&conversation_id=${SEED.channels.general}`, "x", "a.png", 422],
  ["an empty body", `channel_id=${SEED.channels.general}`, "", "a.png", 413],
  ["a name with a slash", `channel_id=${SEED.channels.general}`, "x", "a/b.png", 422],
]) {
  it(`refuses an upload with ${what}`, async () => {
    assert.equal((await upload(query, body, name)).status, status);
  });
}
