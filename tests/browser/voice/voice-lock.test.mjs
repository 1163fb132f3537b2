// The capture lock and the voice recorder in chromium with its fake microphone: a real
// MediaRecorder records while the button is held; a second recorder on the page is
// refused with "Микрофон уже занят" while the first runs; a video circle asking for the
// devices gets the voice recording cancelled and the lock freed.
import assert from "node:assert/strict";
import { mkdtemp, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { FAKE_MEDIA_FLAGS, unexpected, watchPage } from "../support/chromium.mjs";
import { startFakeSite } from "../support/fake-site.mjs";
import { bundlePage, testDeployment } from "../support/page-bundle.mjs";

const ENTRY = fileURLToPath(new URL("./page/voice-page.tsx", import.meta.url));
const BUTTON = 'button[aria-label="Удерживайте для записи голосового сообщения"]';

let h;

async function writePage(dir, origins) {
  const page = await bundlePage(ENTRY, "zvVoicePage", { __ZANVO_DEPLOY__: JSON.stringify(testDeployment("browser-voice", origins)) });
  const csp = `default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; media-src 'self' blob:; connect-src ${origins.global}`;
  await writeFile(join(dir, "voice-page.js"), page.js);
  await writeFile(join(dir, "voice-page.css"), page.css + "\nbody { background: #141a2b; color: #eef1ff; font-family: sans-serif; }\n");
  await writeFile(
    join(dir, "index.html"),
    `<!doctype html><html lang="ru"><head><meta charset="utf-8"><link rel="icon" href="data:,">` +
      `<meta http-equiv="Content-Security-Policy" content="${csp}"><link rel="stylesheet" href="./voice-page.css">` +
      `<script defer src="./voice-page.js"></script></head><body></body></html>`,
  );
}

before(async () => {
  const dir = await mkdtemp(join(tmpdir(), "zanvo-voice-page-"));
  h = await startFakeSite(dir, (origins) => writePage(dir, origins), { chromiumArgs: FAKE_MEDIA_FLAGS });
});
after(() => h?.close());

async function openPage() {
  const context = await h.browser.newContext({ viewport: { width: 800, height: 500 } });
  const page = await context.newPage();
  const watch = await watchPage(page);
  await page.goto(h.site.base + "index.html");
  await page.waitForSelector("html[data-ready]");
  return { page, watch, close: () => context.close() };
}

const recorder = (page, id) => page.locator(`#${id} ${BUTTON}`);
async function press(page, id) {
  const box = await recorder(page, id).boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
}
const status = (page, id) => page.locator(`#${id} .voice-recorder-status`);
const state = (page) => page.evaluate(() => ({ owner: window.zvVoiceTest.owner(), ready: window.zvVoiceTest.ready }));

describe("capture lock in chromium", () => {
  it("records with the real recorder and refuses a second recording while one runs", async () => {
    const { page, watch, close } = await openPage();
    try {
      await press(page, "first");
      await status(page, "first").filter({ hasText: /^Запись 0:01 · отпустите для завершения$/ }).waitFor({ timeout: 5_000 });
      await page.mouse.up();
      await page.waitForFunction(() => window.zvVoiceTest.ready.length === 1);
      const first = await state(page);
      assert.equal(first.owner, null);
      const [note] = first.ready;
      assert.deepEqual([note.recorder, note.name, note.type], ["first", "voice.webm", "audio/webm;codecs=opus"]);
      assert.ok(note.size > 0 && note.durationMs >= 1_000 && note.durationMs < 5_000, JSON.stringify(note));

      // The first recorder locked (slid up), then the second one is pressed.
      await press(page, "first");
      await status(page, "first").filter({ hasText: /^Запись/ }).waitFor();
      const box = await recorder(page, "first").boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y - 90, { steps: 4 });
      await page.mouse.up();
      await page.locator("#first button", { hasText: "Закончить запись" }).waitFor();
      await press(page, "second");
      await page.mouse.up();
      assert.equal(await page.locator('#second [role="alert"]').textContent(), "Микрофон уже занят");
      assert.equal(await page.locator("#second .voice-recorder-panel").count(), 0);
      assert.equal((await state(page)).owner, "voice");
      await page.locator("#first button", { hasText: "Отменить запись" }).click();
      await page.waitForFunction(() => window.zvVoiceTest.owner() === null);
      assert.equal((await state(page)).ready.length, 1, "a cancelled recording is not handed over");
      assert.deepEqual(unexpected(watch.problems), []);
    } finally {
      await close();
    }
  });

  it("a video circle asking for the devices cancels the voice recording; a circle that holds them refuses a voice note", async () => {
    const { page, close } = await openPage();
    try {
      await press(page, "first");
      await status(page, "first").filter({ hasText: /^Запись/ }).waitFor();
      assert.equal(await page.evaluate(() => window.zvVoiceTest.waitForRelease(2_000)), "released");
      await page.mouse.up();
      assert.equal(await page.evaluate(() => window.zvVoiceTest.claimCircle()), true);
      assert.deepEqual((await state(page)).ready, []);
      assert.equal(await page.locator("#first .voice-recorder-panel").count(), 0);

      await press(page, "second");
      await page.mouse.up();
      assert.equal(await page.locator('#second [role="alert"]').textContent(), "Микрофон уже занят");
      await page.evaluate(() => window.zvVoiceTest.releaseCircle());
      assert.equal((await state(page)).owner, null);
    } finally {
      await close();
    }
  });
});
