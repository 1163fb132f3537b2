// The call engine in chromium with fake devices: two accounts join one voice channel
// through the test build's fake conference (real RTCPeerConnections signalled through
// the fake chat server), hear and see each other, mute, share a screen and hang up.
// The media server's own client is tried against a token whose url nobody answers.
import assert from "node:assert/strict";
import { mkdtemp, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { createServer } from "node:net";
import { TEST_ACCOUNT } from "../../fakes/chat-server/routes/auth.mjs";
import { SEED } from "../../fakes/chat-server/routes/community.mjs";
import { FAKE_MEDIA_FLAGS, unexpected, watchPage } from "../support/chromium.mjs";
import { startFakeSite } from "../support/fake-site.mjs";
import { bundlePage, testDeployment } from "../support/page-bundle.mjs";

const ENTRY = fileURLToPath(new URL("./page/call-page.tsx", import.meta.url));
const MEDIA = { global: "http://127.0.0.1:47812", ru: "http://127.0.0.1:47813" };
const VOICE = SEED.channels.voice;
const JOIN_FAILED = "Не удалось войти в голосовой канал";

let h;

async function writePage(dir, origins) {
  const deployment = { ...testDeployment("browser-calls", origins), mediaOrigins: MEDIA };
  const page = await bundlePage(ENTRY, "zvCallPage", {
    __ZANVO_DEPLOY__: JSON.stringify(deployment),
    __ZANVO_FAKE_CONFERENCE__: "true",
  });
  const ws = (o) => o.replace(/^http/, "ws");
  const connect = [origins.global, ws(origins.global), MEDIA.global, ws(MEDIA.global)].join(" ");
  const csp = `default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; media-src 'self' blob: mediastream:; connect-src ${connect}`;
  await writeFile(join(dir, "call-page.js"), page.js);
  await writeFile(
    join(dir, "index.html"),
    `<!doctype html><html lang="ru"><head><meta charset="utf-8"><link rel="icon" href="data:,">` +
      `<meta http-equiv="Content-Security-Policy" content="${csp}">` +
      `<style>body{background:#141a2b;color:#eef1ff;font-family:sans-serif}[data-speaking="1"]{color:#7dffa8}</style>` +
      `<script defer src="./call-page.js"></script></head><body></body></html>`,
  );
}

before(async () => {
  const dir = await mkdtemp(join(tmpdir(), "zanvo-call-page-"));
  h = await startFakeSite(dir, (origins) => writePage(dir, origins), {
    chromiumArgs: [...FAKE_MEDIA_FLAGS, "--autoplay-policy=no-user-gesture-required", "--disable-features=WebRtcHideLocalIpsWithMdns"],
  });
});
after(() => h?.close());

async function secondAccount() {
  const post = (path, body, token) =>
    fetch(h.chat.origins.global + path, {
      method: "POST",
      headers: { "Content-Type": "application/json", ...(token ? { Authorization: `Bearer ${token}` } : {}) },
      body: JSON.stringify(body),
    });
  const email = `caller-${Date.now()}@zanvo.example`;
  const res = await post("/api/auth/register", { email, username: `caller${Date.now()}`, password: "password-2", display_name: "Второй" });
  assert.equal(res.status, 200);
  const token = (await res.json()).access_token;
  assert.equal((await post("/api/spaces/join", { invite_code: SEED.inviteCode }, token)).status, 200);
  return token;
}

async function openPage(token) {
  const context = await h.browser.newContext({ viewport: { width: 900, height: 600 } });
  await context.addInitScript((t) => localStorage.setItem("zanvo_chat_token", t), token);
  const page = await context.newPage();
  const watch = await watchPage(page);
  await page.goto(h.site.base + "index.html");
  await page.waitForSelector("html[data-ready]");
  return { page, watch, close: () => context.close() };
}

const callState = (page) => page.evaluate(() => window.zvCall.engine.state);

async function peakLevel(page, ms) {
  let peak = 0;
  const until = Date.now() + ms;
  while (Date.now() < until) {
    peak = Math.max(peak, await page.evaluate(() => window.zvCall.remoteLevel()));
    await page.waitForTimeout(50);
  }
  return peak;
}

describe("calls in chromium", () => {
  it("two pages join one voice channel, hear each other, mute, share a screen and hang up", async () => {
    const first = await openPage(await h.signIn());
    const second = await openPage(await secondAccount());
    try {
      assert.equal(await first.page.evaluate((id) => window.zvCall.join(id, "Голосовая"), VOICE), "joined");
      assert.equal(await second.page.evaluate((id) => window.zvCall.join(id, "Голосовая"), VOICE), "joined");
      for (const { page } of [first, second]) {
        await page.waitForFunction(() => window.zvCall.engine.state.participants.length === 2, null, { timeout: 10_000 });
      }
      const names = (await callState(second.page)).participants.map((p) => [p.name, p.isLocal]);
      assert.deepEqual(names, [["Второй", true], [TEST_ACCOUNT.user.display_name, false]]);

      // The fake microphone beeps: each side sees the other speaking, and what the
      // second page plays rises while the first one talks.
      for (const [which, { page }] of [["first", first], ["second", second]]) {
        await page.waitForSelector('li[data-local="0"][data-speaking="1"]', { timeout: 15_000 }).catch(async (error) => {
          const info = await page.evaluate(async () => ({
            level: window.zvCall.remoteLevel(),
            state: window.zvCall.engine.state.participants,
            audio: document.querySelectorAll(".call-audio-root audio").length,
          }));
          throw new Error(`${which}: ${error.message} ${JSON.stringify(info)}`);
        });
      }
      const talking = await peakLevel(second.page, 2_500);
      assert.ok(talking > 0.02, `level while the first talks: ${talking}`);

      await first.page.evaluate(() => window.zvCall.engine.toggleMute());
      assert.equal((await callState(first.page)).muted, true);
      await second.page.waitForSelector('li[data-local="0"][data-muted="1"]', { timeout: 5_000 });
      await second.page.waitForTimeout(500);
      const muted = await peakLevel(second.page, 2_500);
      assert.ok(muted < 0.005, `level after mute: ${muted}`);
      await second.page.waitForSelector('li[data-local="0"][data-speaking="0"]');

      assert.equal(await first.page.evaluate(() => window.zvCall.engine.toggleScreenShare()), true);
      assert.equal((await callState(first.page)).screenSharing, true);
      await second.page.waitForFunction(
        () => window.zvCall.videoFrames().some((v) => !v.isLocal && v.width > 0 && v.height > 0),
        null,
        { timeout: 15_000 },
      );
      const remote = (await callState(second.page)).screenShares.filter((s) => !s.isLocal);
      assert.deepEqual(remote.map((s) => [s.source, s.requestQuality]), [["screen", "preview"]]);
      await second.page.screenshot({ path: await shotPath("second-page-in-call.png") });

      await first.page.evaluate(() => window.zvCall.engine.disconnect());
      assert.equal((await callState(first.page)).channelId, null);
      await second.page.waitForFunction(() => window.zvCall.engine.state.participants.length === 1, null, { timeout: 10_000 });
      assert.deepEqual((await callState(second.page)).screenShares, []);
      await second.page.evaluate(() => window.zvCall.engine.disconnect());
      await waitFor(async () => Object.keys((await h.control("/__fake/calls")).rooms).length === 0);
      for (const { watch } of [first, second]) assert.deepEqual(unexpected(watch.problems), []);
    } finally {
      await first.close();
      await second.close();
    }
  });

  it("a call whose connection the server drops returns to idle", async () => {
    const { page, close } = await openPage(await h.signIn());
    try {
      assert.equal(await page.evaluate((id) => window.zvCall.join(id, "Голосовая"), VOICE), "joined");
      await h.control("/__fake/calls/drop", {});
      await page.waitForFunction(() => window.zvCall.engine.state.channelId === null, null, { timeout: 5_000 });
      assert.equal((await callState(page)).error, null);
    } finally {
      await close();
    }
  });

  it("a join the media server drops while it is set up fails with its text, never connected", async () => {
    await h.control("/__fake/calls", { drop_next_join: true });
    const { page, close } = await openPage(await h.signIn());
    try {
      await page.evaluate(() => {
        window.__connected = false;
        window.zvCall.engine.subscribe((s) => (window.__connected ||= s.connected));
      });
      assert.equal(await page.evaluate((id) => window.zvCall.join(id, "Голосовая"), VOICE), JOIN_FAILED);
      assert.equal(await page.evaluate(() => window.__connected), false);
      assert.equal((await callState(page)).error, JOIN_FAILED);
    } finally {
      await close();
    }
  });

  it("the media server's own client reaches the token's url and reports the failure text", async () => {
    // Something listens at the token's url but is no media server: it notes the
    // request and hangs up.
    const seen = [];
    const server = createServer((socket) => {
      socket.once("data", (d) => {
        seen.push(d.toString("latin1").split("\r\n")[0]);
        socket.destroy();
      });
    });
    await new Promise((resolve) => server.listen(47812, "127.0.0.1", resolve));
    await h.control("/__fake/calls", { tokens: "media-server", url: "ws://127.0.0.1:47812" });
    const { page, close } = await openPage(await h.signIn());
    try {
      const result = await page.evaluate((id) => window.zvCall.join(id, "Голосовая"), VOICE);
      assert.equal(result, JOIN_FAILED);
      const state = await callState(page);
      assert.equal(state.connected, false);
      assert.equal(state.error, JOIN_FAILED);
      assert.equal(await page.locator('[role="alert"]').textContent(), JOIN_FAILED);
      assert.ok(seen.some((line) => /^GET \/rtc\S*access_token=/.test(line)), JSON.stringify(seen));
    } finally {
      await new Promise((resolve) => server.close(resolve));
      await h.control("/__fake/calls", { tokens: "fake" });
      await close();
    }
  });

  it("a malformed token answer fails the join with its text", async () => {
    await h.control("/__fake/calls", { tokens: "garbage" });
    const { page, close } = await openPage(await h.signIn());
    try {
      const result = await page.evaluate((id) => window.zvCall.join(id, "Голосовая"), VOICE);
      assert.match(result, /^Сервер чата вернул неожиданный ответ/);
      assert.equal((await callState(page)).connected, false);
    } finally {
      await h.control("/__fake/calls", { tokens: "fake" });
      await close();
    }
  });
});

async function waitFor(fn, timeout = 5_000) {
  const until = Date.now() + timeout;
  while (Date.now() < until) {
    if (await fn()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error("timed out");
}

async function shotPath(name) {
  const { mkdir } = await import("node:fs/promises");
  const dir = "/work/shots/calleng";
  await mkdir(dir, { recursive: true });
  return join(dir, name);
}
