// Video circles end to end in chromium with its fake camera and microphone,
// against the fake chat server: a circle is recorded in the dialog, conformed,
// shown in the composer, sent and played from its row (the fake stands in for
// the server's transcoding with a 512 x 512 clip and poster made here); a hold
// of the record button records until release.
// Screenshots (/work/shots/circle/, or $ZANVO_SHOTS): circle-recorder.png, circle-row.png.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { after, before, beforeEach, it } from "node:test";
import { FAKE_MEDIA_FLAGS, unexpected } from "../support/chromium.mjs";
import { repo, startHarness } from "./harness.mjs";

const shots = process.env.ZANVO_SHOTS ?? "/work/shots/circle/";
const DIALOG = '[role="dialog"][aria-label="Запись видеосообщения"]';
const OPEN = 'button[aria-label="Записать видеосообщение"]';

let h;
let fixture;
before(async () => {
  h = await startHarness({ chromiumArgs: [...FAKE_MEDIA_FLAGS, "--autoplay-policy=no-user-gesture-required"] });
  mkdirSync(shots, { recursive: true });
  fixture = await makeTranscoded();
});
after(() => h?.close());
beforeEach(async () => {
  await h.control("/__fake/reset", {});
  await h.control("/__fake/circles/output", fixture);
});

/** What the server would make of a recording: a 2 s, 512 x 512 H.264 MP4 and its JPEG poster. */
async function makeTranscoded() {
  const context = await h.browser.newContext();
  try {
    const page = await context.newPage();
    const blank = h.site.base + "zv-encoder.html";
    await page.route(blank, (route) => route.fulfill({ contentType: "text/html", body: "<!doctype html><title>encoder</title>" }));
    await page.goto(blank);
    const library = readFileSync(repo + "node_modules/mediabunny/dist/bundles/mediabunny.cjs", "utf8");
    await page.addScriptTag({ content: `(() => { const module = { exports: {} }; const exports = module.exports;\n${library}\nwindow.zvMedia = module.exports; })();` });
    return await page.evaluate(async () => {
      const M = window.zvMedia;
      const canvas = new OffscreenCanvas(512, 512);
      const g = canvas.getContext("2d");
      const paint = (i) => {
        g.fillStyle = "#2a6f9c";
        g.fillRect(0, 0, 512, 512);
        g.fillStyle = "#ffd36e";
        g.beginPath();
        g.arc(256, 256, 120 + i * 3, 0, Math.PI * 2);
        g.fill();
        g.fillStyle = "#102030";
        g.font = "bold 40px sans-serif";
        g.fillText("Кружок " + String(i + 1).padStart(2, "0"), 150, 270);
      };
      const target = new M.BufferTarget();
      const output = new M.Output({ format: new M.Mp4OutputFormat({ fastStart: "in-memory" }), target });
      const source = new M.CanvasSource(canvas, { codec: "avc", bitrate: 400_000 });
      output.addVideoTrack(source, { frameRate: 10 });
      await output.start();
      for (let i = 0; i < 20; i++) {
        paint(i);
        await source.add(i / 10, 0.1);
      }
      await output.finalize();
      paint(0);
      const poster = new Uint8Array(await (await canvas.convertToBlob({ type: "image/jpeg", quality: 0.8 })).arrayBuffer());
      const b64 = (bytes) => {
        let text = "";
        for (let at = 0; at < bytes.length; at += 0x8000) text += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
        return btoa(text);
      };
      return { video_base64: b64(new Uint8Array(target.buffer)), poster_base64: b64(poster), duration_ms: 2000 };
    });
  } finally {
    await context.close();
  }
}

async function openGeneral(page) {
  await page.click('button[aria-label^="Zanvo Лаборатория"]');
  await page.waitForSelector(".channel-status--open");
}

it("records a circle, shows it conformed in the composer, sends it and plays it from its row", async () => {
  const { page, watch, close } = await h.openSignedIn({ viewport: { width: 1100, height: 820 } });
  try {
    await openGeneral(page);
    await page.click(OPEN);
    await page.waitForSelector(DIALOG + ' button:has-text("Начать запись")');
    assert.match(await page.textContent(DIALOG), /До 60 секунд/);
    await page.click(DIALOG + ' button:has-text("Начать запись")');
    await page.waitForSelector(DIALOG + ' button:has-text("Готово")');
    await page.waitForFunction(() => /0:02/.test(document.querySelector(".circle-recorder-timer")?.textContent ?? ""), null, { timeout: 10_000 });
    await page.evaluate(() => document.fonts.ready);
    writeFileSync(shots + "circle-recorder.png", await (await page.$(DIALOG)).screenshot());
    await page.click(DIALOG + ' button:has-text("Готово")');

    // Conformed and probed: the pending circle waits in the composer with its duration.
    const panel = '[role="group"][aria-label="Предпросмотр кружочка"]';
    await page.waitForSelector(panel, { timeout: 20_000 });
    await page.waitForSelector(DIALOG, { state: "detached" });
    assert.match(await page.textContent(panel + " .video-circle-duration"), /^[23] с$/);
    await page.click(panel + ' button:has-text("Отправить")');
    await page.waitForSelector(panel, { state: "detached" });

    const uploads = await h.control("/__fake/log?path=/api/video-circles/upload");
    const posted = uploads.filter((r) => r.method === "POST");
    assert.equal(posted.length, 1);
    assert.match(posted[0].headers["content-type"], /^video\/(mp4|webm)/);

    // The row: the server's poster, then the 512 x 512 video through the safe player.
    const row = ".message .video-circle";
    await page.waitForSelector(row + " img[alt='Видеосообщение']", { timeout: 10_000 });
    assert.equal(await page.textContent(row + " .video-circle-duration"), "2 с");
    await page.click(row + ' button[aria-label="Воспроизвести"]');
    await page.waitForSelector(row + '[data-phase="playing"]', { timeout: 15_000 });
    const video = await page.$(row + " video");
    assert.deepEqual(await video.evaluate((v) => [v.videoWidth, v.videoHeight, v.src.startsWith("blob:")]), [512, 512, true]);
    await page.waitForFunction(() => document.querySelector(".message .video-circle video")?.currentTime > 0.3);
    writeFileSync(shots + "circle-row.png", await (await page.$(".message:has(.video-circle)")).screenshot());
    await page.click(row + ' button[aria-label="Стоп"]');
    await page.waitForSelector(row + '[data-phase="idle"]');
    assert.deepEqual(unexpected(watch.problems), []);
  } finally {
    await close();
  }
});

it("a hold of the record button in circle mode records until release; a removed circle sends nothing", async () => {
  const { page, close } = await h.openSignedIn({ viewport: { width: 1100, height: 820 } });
  try {
    await openGeneral(page);
    const button = ".record-switch-button";
    // A short press switches to circles.
    await page.click(button);
    await page.waitForSelector('.record-switch[data-mode="circle"]');
    const box = await (await page.$(button)).boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.waitForSelector(DIALOG + ' .circle-recorder[data-phase="recording"]', { timeout: 10_000 });
    assert.match(await page.textContent(DIALOG), /Закрепить/);
    await page.waitForFunction(() => /0:01/.test(document.querySelector(".circle-recorder-timer")?.textContent ?? ""), null, { timeout: 10_000 });
    await page.mouse.up();
    const panel = '[role="group"][aria-label="Предпросмотр кружочка"]';
    await page.waitForSelector(panel, { timeout: 20_000 });
    await page.click(panel + ' button:has-text("Удалить")');
    await page.waitForSelector(panel, { state: "detached" });
    assert.deepEqual(await h.control("/__fake/log?path=/api/video-circles/upload"), []);
  } finally {
    await close();
  }
});

it("a voice note asked for while a circle records is refused with its text; a circle asked for while a voice note records too", async () => {
  const { page, close } = await h.openSignedIn({ viewport: { width: 1100, height: 820 } });
  try {
    await openGeneral(page);
    await page.click(OPEN);
    await page.click(DIALOG + ' button:has-text("Начать запись")');
    await page.waitForSelector(DIALOG + ' button:has-text("Готово")');
    // The switch (in voice mode) is behind the dialog: its keyboard hold starts a voice note.
    const key = (type) =>
      page.evaluate((t) => document.querySelector(".record-switch-button").dispatchEvent(new KeyboardEvent(t, { key: "Enter", bubbles: true })), type);
    await key("keydown");
    await key("keyup");
    await page.waitForSelector('.voice-recorder-error:has-text("Микрофон уже занят")');
    assert.equal(await page.locator(DIALOG + ' .circle-recorder[data-phase="recording"]').count(), 1, "the circle goes on");
    await page.click(DIALOG + ' button:has-text("Отмена")');
    await page.waitForSelector(DIALOG, { state: "detached" });

    // The other way round: a held voice note, then the circle button.
    const box = await (await page.$(".record-switch-button")).boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.waitForSelector(".voice-recorder-status >> text=/^Запись 0:0/", { timeout: 5_000 });
    await page.evaluate(() => document.querySelector('button[aria-label="Записать видеосообщение"]').click());
    await page.waitForSelector('.composer-notice:has-text("Камера или микрофон заняты")');
    assert.equal(await page.locator(DIALOG).count(), 0);
    await page.mouse.move(box.x - 120, box.y + box.height / 2);
    await page.mouse.up();
    await page.waitForSelector(".voice-recorder-status", { state: "detached" });
    assert.deepEqual(await h.control("/__fake/log?path=/api/video-circles/upload"), []);
    assert.deepEqual(await h.control("/__fake/log?path=/api/voice/upload"), []);
  } finally {
    await close();
  }
});
