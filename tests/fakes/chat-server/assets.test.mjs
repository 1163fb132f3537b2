// The fake's community emoji and sounds, as the picker and the asset manager use them.
import assert from "node:assert/strict";
import { after, before, beforeEach, describe, it } from "node:test";
import { startChatServer } from "./lib/app.mjs";
import { paintPng } from "./lib/png.mjs";
import { SEED_ASSETS } from "./routes/assets.mjs";
import { TEST_ACCOUNT } from "./routes/auth.mjs";
import { SEED } from "./routes/community.mjs";

let chat;
let token;

async function call(method, path, body, { auth = token, raw = null } = {}) {
  const headers = { "Content-Type": raw ? "application/octet-stream" : "application/json" };
  if (auth) headers.Authorization = `Bearer ${auth}`;
  const res = await fetch(chat.origins.global + path, { method, headers, body: raw ?? (body === undefined ? undefined : JSON.stringify(body)) });
  const bytes = Buffer.from(await res.arrayBuffer());
  const type = res.headers.get("content-type") ?? "";
  return { status: res.status, type, bytes, body: type.startsWith("application/json") ? JSON.parse(bytes.toString()) : null };
}

before(async () => {
  chat = await startChatServer();
});
after(() => chat.close());
beforeEach(async () => {
  await call("POST", "/__fake/reset", {}, { auth: null });
  token = (await call("POST", "/api/auth/login", { email: TEST_ACCOUNT.email, password: TEST_ACCOUNT.password }, { auth: null })).body.access_token;
});

describe("fake community assets", () => {
  it("gives a channel's community, its seeded emoji and the emoji's PNG", async () => {
    assert.deepEqual((await call("GET", `/api/channels/${SEED.channels.general}/asset-scope`)).body, { space_id: SEED.space });
    const { items } = (await call("GET", `/api/spaces/${SEED.space}/assets?kind=emoji`)).body;
    assert.deepEqual(items.map((a) => [a.id, a.space_id, a.name]), [[SEED_ASSETS.party, SEED.space, "party"]]);
    assert.deepEqual((await call("GET", `/api/spaces/${SEED.space}/assets?kind=sound`)).body.items, []);
    const media = await call("GET", `/api/spaces/${SEED.space}/assets/${SEED_ASSETS.party}/media`);
    assert.deepEqual([media.status, media.type, media.bytes.subarray(1, 4).toString()], [200, "image/png", "PNG"]);
    assert.equal((await call("GET", `/api/spaces/${SEED.space}/assets?kind=gif`)).status, 422);
    assert.equal((await call("GET", `/api/spaces/${SEED.space}/assets?kind=emoji`, undefined, { auth: null })).status, 401);
  });

  it("lets a community's owner add, rename and delete, checking name and bytes; members only read", async () => {
    assert.equal((await call("POST", `/api/spaces/${SEED.space}/assets?kind=emoji&name=mine`, undefined, { raw: paintPng("#112233", 8) })).status, 403);
    const space = (await call("POST", "/api/spaces", { name: "Своё" })).body.id;
    const base = `/api/spaces/${space}/assets`;
    assert.equal((await call("POST", `${base}?kind=emoji&name=Bad`, undefined, { raw: paintPng("#112233", 8) })).status, 422);
    assert.equal((await call("POST", `${base}?kind=emoji&name=text`, undefined, { raw: Buffer.from("<svg/>") })).status, 415);
    assert.equal((await call("POST", `${base}?kind=sound&name=png`, undefined, { raw: paintPng("#112233", 8) })).status, 415);
    const added = (await call("POST", `${base}?kind=emoji&name=wave`, undefined, { raw: paintPng("#112233", 8) })).body;
    assert.equal((await call("POST", `${base}?kind=emoji&name=wave`, undefined, { raw: paintPng("#112233", 8) })).status, 409);
    assert.equal((await call("PATCH", `${base}/${added.id}`, { name: "hello" })).body.name, "hello");
    assert.equal((await call("DELETE", `${base}/${added.id}`)).status, 204);
    assert.deepEqual((await call("GET", `${base}?kind=emoji`)).body.items, []);
    // The media of a deleted emoji stays for the history.
    assert.equal((await call("GET", `${base}/${added.id}/media`)).status, 200);
  });
});
