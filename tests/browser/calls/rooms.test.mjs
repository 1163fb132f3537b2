// The voice room stage between two pages on the test build's fake conference:
// both watch one local clip in sync and a seek on the host moves the follower;
// a soundboard sound played by one is heard by the other, and a sound that
// fails its RIFF/WAVE check is never played. Screenshots go to /work/shots/rooms/.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { after, before, beforeEach, describe, it } from "node:test";
import { SEED } from "../../fakes/chat-server/routes/community.mjs";
import { FAKE_MEDIA_FLAGS, unexpected } from "../support/chromium.mjs";
import { repo, startHarness } from "../chat/harness.mjs";

const shots = "/work/shots/rooms/";
const SPACE = 'button[aria-label^="Zanvo Лаборатория"]';
const STAGE = 'section.voice-stage';
const FILE = 'input[aria-label="Видео с устройства"]';

let h;
let clip;
before(async () => {
  h = await startHarness({ chromiumArgs: [...FAKE_MEDIA_FLAGS, "--autoplay-policy=no-user-gesture-required"] });
  mkdirSync(shots, { recursive: true });
  clip = await makeClip();
});
after(() => h?.close());
beforeEach(() => h.control("/__fake/reset", {}));

// Each soundboard sound that starts playing is recorded with its asset id.
function recordPlays() {
  window.zvPlays = [];
  const play = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function (...args) {
    if (this.dataset.soundboard) window.zvPlays.push(this.dataset.soundboard);
    return play.apply(this, args);
  };
}

async function openAs(userId) {
  const { access_token: token } = await h.control("/__fake/people/session", { user_id: userId });
  const init = (t) => {
    if (!sessionStorage.getItem("zv-test-started")) {
      sessionStorage.setItem("zv-test-started", "1");
      localStorage.setItem("zanvo_chat_token", t);
    }
  };
  const p = await h.open("index.html", { init, arg: token });
  await p.page.addInitScript(recordPlays);
  await p.page.evaluate(recordPlays);
  return p;
}

async function joinVoice(page) {
  await page.click(SPACE);
  await page.locator(".zv-channel", { hasText: "Голосовая" }).click();
  await page.waitForSelector(STAGE + " .room-toolbar", { timeout: 15_000 });
}

/** A 24 s, 320 x 240 H.264 MP4 at 5 frames per second, made by the media library. */
async function makeClip() {
  const context = await h.browser.newContext();
  try {
    const page = await context.newPage();
    const blank = h.site.base + "zv-encoder.html";
    await page.route(blank, (route) => route.fulfill({ contentType: "text/html", body: "<!doctype html><title>encoder</title>" }));
    await page.goto(blank);
    const library = readFileSync(repo + "node_modules/mediabunny/dist/bundles/mediabunny.cjs", "utf8");
    await page.addScriptTag({ content: `(() => { const module = { exports: {} }; const exports = module.exports;\n${library}\nwindow.zvMedia = module.exports; })();` });
    const base64 = await page.evaluate(async () => {
      const M = window.zvMedia;
      const canvas = new OffscreenCanvas(320, 240);
      const g = canvas.getContext("2d");
      const target = new M.BufferTarget();
      const output = new M.Output({ format: new M.Mp4OutputFormat({ fastStart: "in-memory" }), target });
      const source = new M.CanvasSource(canvas, { codec: "avc", bitrate: 200_000 });
      output.addVideoTrack(source, { frameRate: 5 });
      await output.start();
      for (let i = 0; i < 120; i++) {
        g.fillStyle = `hsl(${(i * 3) % 360} 70% 45%)`;
        g.fillRect(0, 0, 320, 240);
        g.fillStyle = "#fff";
        g.font = "bold 40px sans-serif";
        g.fillText((i / 5).toFixed(1) + " с", 90, 135);
        await source.add(i / 5, 0.2);
      }
      await output.finalize();
      const bytes = new Uint8Array(target.buffer);
      let text = "";
      for (let at = 0; at < bytes.length; at += 0x8000) text += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
      return btoa(text);
    });
    return Buffer.from(base64, "base64");
  } finally {
    await context.close();
  }
}

/** A short mono 8-bit WAV tone. */
function wav() {
  const samples = 4000;
  const b = Buffer.alloc(44 + samples);
  b.write("RIFF", 0);
  b.writeUInt32LE(36 + samples, 4);
  b.write("WAVEfmt ", 8);
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(1, 22);
  b.writeUInt32LE(8000, 24);
  b.writeUInt32LE(8000, 28);
  b.writeUInt16LE(1, 32);
  b.writeUInt16LE(8, 34);
  b.write("data", 36);
  b.writeUInt32LE(samples, 40);
  for (let i = 0; i < samples; i++) b[44 + i] = 128 + Math.round(60 * Math.sin((i / 8000) * 2 * Math.PI * 440));
  return b;
}

const videoTime = (page) => page.evaluate(() => document.querySelector(".room-watch-stage video")?.currentTime ?? -1);
const videoPlaying = (page) => page.evaluate(() => { const v = document.querySelector(".room-watch-stage video"); return !!v && !v.paused; });

describe("voice room stage", () => {
  it("two users watch one clip in sync; a seek on the host moves the follower", async () => {
    const a = await openAs(SEED.users.mira.id);
    const b = await h.openSignedIn();
    try {
      await joinVoice(a.page);
      await joinVoice(b.page);
      await b.page.waitForFunction(() => document.querySelectorAll(".room-card").length === 2, null, { timeout: 15_000 });
      for (const { page } of [a, b]) {
        await page.click('.room-activity-head button:has-text("Смотреть вместе")');
        await page.setInputFiles(FILE, [{ name: "клип.mp4", mimeType: "video/mp4", buffer: clip }]);
        await page.waitForSelector(".room-watch-stage video", { timeout: 20_000 });
      }
      await a.page.click('button:has-text("Начать показ")');
      await a.page.waitForSelector('button:has-text("Пауза для всех")');
      await b.page.waitForSelector('.room-watch-head h3:has-text("Ведущий · Мира Соколова")', { timeout: 10_000 });
      await b.page.click('button:has-text("Смотреть вместе")');
      await b.page.waitForSelector('button:has-text("Синхронизировано")');
      await b.page.waitForFunction(() => { const v = document.querySelector(".room-watch-stage video"); return v && !v.paused && v.currentTime > 0.5; }, null, { timeout: 10_000 });
      const [ta, tb] = [await videoTime(a.page), await videoTime(b.page)];
      assert.ok(Math.abs(ta - tb) < 1.5, `host ${ta} s, follower ${tb} s`);

      // The channel list's room label follows the stage.
      await b.page.waitForSelector('.voice-room-label:has-text("Смотрим вместе")');
      await b.page.screenshot({ path: shots + "watch-follower.png" });

      // Ten seconds forward on the host: the follower follows within its read delay.
      const before = await videoTime(b.page);
      await a.page.click('button:has-text("+10 с")');
      await b.page.waitForFunction((t) => document.querySelector(".room-watch-stage video").currentTime > t + 8, before, { timeout: 10_000 });
      assert.ok(Math.abs((await videoTime(a.page)) - (await videoTime(b.page))) < 1.5);

      // A reaction from the follower floats on the host's video.
      await b.page.click('button[aria-label="Реакция 🔥"]');
      await a.page.waitForSelector('.room-reaction:has-text("🔥")', { timeout: 10_000 });

      // Pause for everyone pauses the follower.
      await a.page.click('button:has-text("Пауза для всех")');
      await b.page.waitForFunction(() => document.querySelector(".room-watch-stage video").paused, null, { timeout: 10_000 });
      assert.equal(await videoPlaying(b.page), false);
      await a.page.screenshot({ path: shots + "stage-watch-host.png" });

      // Another file than the host's is refused on the follower's side.
      await b.page.click('.room-watch-head button:has-text("Выйти")');
      await b.page.click('.room-activity-head button:has-text("Идёт просмотр")');
      await b.page.setInputFiles(FILE, [{ name: "другой.mp4", mimeType: "video/mp4", buffer: Buffer.concat([clip, Buffer.alloc(16)]) }]);
      await b.page.waitForSelector('.room-error:has-text("Это другой файл. Выберите то же видео, что и ведущий.")', { timeout: 10_000 });
      assert.equal(await b.page.locator(".room-watch-stage video").count(), 0);
      for (const { watch } of [a, b]) assert.deepEqual(unexpected(watch.problems), []);
    } finally {
      await a.close();
      await b.close();
    }
  });

  it("a soundboard sound played by one is heard by the other; a broken one never plays", async () => {
    const good = await h.control("/__fake/assets", { kind: "sound", name: "horn", content_type: "audio/wav", base64: wav().toString("base64") });
    const bad = await h.control("/__fake/assets", { kind: "sound", name: "broken", content_type: "audio/wav", base64: Buffer.from("RIFF\x10\x00\x00\x00WEBPnot a sound at all").toString("base64") });
    const a = await openAs(SEED.users.mira.id);
    const c = await openAs(SEED.users.lev.id);
    try {
      await joinVoice(a.page);
      await joinVoice(c.page);
      await a.page.click('.soundboard > button:has-text("Саундборд")');
      await a.page.waitForSelector('.soundboard-panel button:has-text("▶ horn")');
      await a.page.screenshot({ path: shots + "soundboard.png" });
      await a.page.locator(".soundboard-panel").screenshot({ path: shots + "soundboard-panel.png" });
      await a.page.click('.soundboard-panel button:has-text("▶ horn")');
      await c.page.waitForFunction((id) => window.zvPlays.includes(id), good.id, { timeout: 10_000 });
      await a.page.waitForFunction((id) => window.zvPlays.includes(id), good.id, { timeout: 10_000 });

      // One play per 3 s; the broken sound is sent but never played.
      await new Promise((r) => setTimeout(r, 3_200));
      await a.page.click('.soundboard-panel button:has-text("▶ broken")');
      const plays = async () => (await h.control("/__fake/soundboard-plays")).plays;
      for (let i = 0; i < 50 && (await plays()).filter((p) => p.asset_id === bad.id).length === 0; i++) await new Promise((r) => setTimeout(r, 100));
      assert.equal((await plays()).filter((p) => p.asset_id === bad.id).length, 1);
      await new Promise((r) => setTimeout(r, 1_500));
      assert.deepEqual(await c.page.evaluate(() => window.zvPlays), [good.id]);

      // Not heard while the dock is off.
      await c.page.click('.soundboard > button:has-text("Саундборд")');
      await c.page.click('.soundboard-panel label:has-text("Слышать саундборд") input');
      assert.equal(await c.page.evaluate((id) => localStorage.getItem("zanvo.soundboard.enabled." + id), SEED.users.lev.id), "false");
      await new Promise((r) => setTimeout(r, 3_200));
      await a.page.click('.soundboard-panel button:has-text("▶ horn")');
      await new Promise((r) => setTimeout(r, 1_500));
      assert.deepEqual(await c.page.evaluate(() => window.zvPlays), [good.id]);

      // The channel's text chat opens beside the stage and closes again.
      await c.page.click('button:has-text("Чат голосового канала")');
      await c.page.waitForSelector(".zv-voice-chat > .zv-channel-pane", { timeout: 10_000 });
      assert.equal(await c.page.locator(STAGE).count(), 1);
      await c.page.screenshot({ path: shots + "stage-with-chat.png" });
      await c.page.click('button:has-text("Чат голосового канала")');
      await c.page.waitForSelector(".zv-channel-pane", { state: "detached" });
      for (const { watch } of [a, c]) assert.deepEqual(unexpected(watch.problems), []);
    } finally {
      await a.close();
      await c.close();
    }
  });
});
