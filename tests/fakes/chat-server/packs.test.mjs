// The fake's sticker packs, offers and installs: each operation_id writes once.
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { once } from "node:events";
import { after, before, beforeEach, describe, it } from "node:test";
import { TEST_ACCOUNT } from "./routes/auth.mjs";
import { SEED } from "./routes/community.mjs";
import { startFakeServer } from "./lib/spawn.mjs";

let fake;
let origin;
const tokens = {};
const MIRA = SEED.users.mira.id;

async function call(path, { method = "GET", body, as = "tester" } = {}) {
  const headers = { "Content-Type": "application/json" };
  if (as) headers.Authorization = `Bearer ${tokens[as]}`;
  const res = await fetch(origin + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await res.text();
  return { status: res.status, body: text === "" ? null : JSON.parse(text) };
}

const sticker = async (name, user_id = TEST_ACCOUNT.user.id) => (await call("/__fake/packs/sticker", { method: "POST", as: null, body: { name, user_id } })).body;

before(async () => {
  fake = await startFakeServer();
  origin = fake.origin;
});

after(() => fake.stop());

beforeEach(async () => {
  assert.equal((await call("/__fake/reset", { method: "POST", as: null })).status, 204);
  const login = await call("/api/auth/login", { method: "POST", as: null, body: { email: TEST_ACCOUNT.email, password: TEST_ACCOUNT.password } });
  tokens.tester = login.body.access_token;
  tokens.mira = (await call("/__fake/people/session", { method: "POST", as: null, body: { user_id: MIRA } })).body.access_token;
});

describe("fake pack routes", () => {
  it("creates a pack once per operation_id and refuses another body under the same identifier", async () => {
    const [a, b] = [await sticker("Кот"), await sticker("Пёс")];
    const op = { operation_id: randomUUID(), title: "Звери", sticker_ids: [a.id, b.id] };
    const first = await call("/api/sticker-packs", { method: "POST", body: op });
    assert.equal(first.status, 201);
    assert.deepEqual(Object.keys(first.body), ["operation_id", "kind", "status", "pack_id"]);
    const again = await call("/api/sticker-packs", { method: "POST", body: op });
    assert.deepEqual([again.status, again.body], [200, first.body]);
    const other = await call("/api/sticker-packs", { method: "POST", body: { ...op, title: "Другое" } });
    assert.equal(other.status, 409);
    assert.deepEqual((await call(`/api/sticker-pack-operations/${op.operation_id}`)).body, first.body);
    assert.equal((await call(`/api/sticker-pack-operations/${op.operation_id}`, { as: "mira" })).status, 404);
    const log = (await call("/__fake/packs", { as: null })).body;
    assert.equal(log.writes.length, 1);
    const pack = (await call(`/api/sticker-packs/${first.body.pack_id}`)).body;
    assert.deepEqual(pack.items.map((i) => [i.position, i.sticker.name]), [[0, "Кот"], [1, "Пёс"]]);
  });

  it("guards edits by revision and offers only to friends; an install copies the pack once", async () => {
    const a = await sticker("Кот");
    const created = await call("/api/sticker-packs", { method: "POST", body: { operation_id: randomUUID(), title: "Звери", sticker_ids: [a.id] } });
    const packId = created.body.pack_id;
    assert.equal((await call(`/api/sticker-packs/${packId}`, { method: "PUT", body: { revision: 2, title: "X", sticker_ids: [] } })).status, 409);
    const stranger = randomUUID();
    assert.equal((await call(`/api/sticker-packs/${packId}/shares`, { method: "POST", body: { revision: 1, recipient_id: stranger } })).status, 403);
    const offer = await call(`/api/sticker-packs/${packId}/shares`, { method: "POST", body: { revision: 1, recipient_id: MIRA } });
    assert.equal(offer.status, 201);
    assert.equal((await call("/api/sticker-pack-shares", { as: "mira" })).body.length, 1);
    const install = { operation_id: randomUUID() };
    const first = await call(`/api/sticker-pack-shares/${offer.body.id}/install`, { method: "POST", as: "mira", body: install });
    const again = await call(`/api/sticker-pack-shares/${offer.body.id}/install`, { method: "POST", as: "mira", body: install });
    assert.deepEqual([first.status, again.status, again.body.pack_id], [201, 200, first.body.pack_id]);
    const copy = (await call(`/api/sticker-packs/${first.body.pack_id}`, { as: "mira" })).body;
    assert.notEqual(copy.items[0].sticker.id, a.id);
    // The source pack's deletion leaves the copy alone.
    assert.equal((await call(`/api/sticker-packs/${packId}?revision=1`, { method: "DELETE" })).status, 204);
    assert.equal((await call(`/api/sticker-packs/${first.body.pack_id}`, { as: "mira" })).status, 200);
    assert.equal((await call("/api/sticker-pack-shares", { as: "mira" })).body.length, 0);
    assert.equal((await call("/__fake/packs", { as: null })).body.writes.length, 2);
  });

  it("commits a write whose answer a fault drops", async () => {
    await call("/__fake/packs/fault", { method: "POST", as: null, body: { mode: "drop" } });
    const op = { operation_id: randomUUID(), title: "Пусто", sticker_ids: [] };
    await assert.rejects(fetch(origin + "/api/sticker-packs", { method: "POST", headers: { Authorization: `Bearer ${tokens.tester}` }, body: JSON.stringify(op) }).then((r) => r.json()));
    assert.equal((await call(`/api/sticker-pack-operations/${op.operation_id}`)).status, 200);
  });
});
