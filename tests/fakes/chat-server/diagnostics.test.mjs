// The fake's call diagnostics: reports are checked and recorded per account.
import assert from "node:assert/strict";
import { after, before, beforeEach, describe, it } from "node:test";
import { TEST_ACCOUNT } from "./routes/auth.mjs";
import { startFakeServer } from "./lib/spawn.mjs";

const SESSION = "0b7c2f4e-1a2b-4c3d-8e9f-0123456789ab";
const REPORT = { session_id: SESSION, channel_id: "c1", connected: true, quality: "good", ping_ms: 12.5, loss_percent: null, upload_kbps: 30, download_kbps: null, error: null };

let fake;
let token;
const put = (body, auth = true) =>
  fetch(`${fake.origin}/api/voice/diagnostics`, {
    method: "PUT",
    headers: { ...(auth ? { Authorization: `Bearer ${token}` } : {}), "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
const reports = async () => (await (await fetch(`${fake.origin}/__fake/diagnostics`)).json()).reports;

before(async () => {
  fake = await startFakeServer();
});
after(() => fake.stop());
beforeEach(async () => {
  await fetch(`${fake.origin}/__fake/reset`, { method: "POST" });
  const login = await fetch(`${fake.origin}/api/auth/login`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email: TEST_ACCOUNT.email, password: TEST_ACCOUNT.password }),
  });
  token = (await login.json()).access_token;
});

describe("fake call diagnostics", () => {
  it("records a running report and a final one, in order", async () => {
    assert.equal((await put(REPORT)).status, 204);
    const final = { session_id: SESSION, conversation_id: "d1", connected: false, quality: "unknown" };
    assert.equal((await put(final)).status, 204);
    const got = await reports();
    assert.deepEqual(got.map((r) => r.body), [REPORT, final]);
    assert.ok(got.every((r) => typeof r.user_id === "string" && r.user_id.length > 0));
  });

  it("refuses bad reports and unsigned calls, recording nothing", async () => {
    const bad = [
      { ...REPORT, session_id: "x" },
      { ...REPORT, conversation_id: "d1" },
      { ...REPORT, quality: "great" },
      { ...REPORT, ping_ms: "1" },
      { ...REPORT, error: "boom" },
      { ...REPORT, extra: 1 },
      [],
    ];
    for (const body of bad) assert.equal((await put(body)).status, 422, JSON.stringify(body));
    assert.equal((await put(REPORT, false)).status, 401);
    assert.deepEqual(await reports(), []);
  });
});
