// Videos end to end in chromium against the fake chat server: an H.264 MP4 made
// in the test with the media library is previewed in the staging sheet, sent,
// and played in its message row and in the viewer, each with its caption; the
// viewer takes the page's one video lease from the row, whose URL is revoked.
// Files that fail the probe or the bitstream check show their texts and never
// reach a video element or an object URL. The media library's chunk is loaded
// only once a video is opened.
// Screenshots (test-results/videos/, or $ZANVO_SHOTS): staging-video.png, message-video.png
// and viewer-video.png.
import assert from "node:assert/strict";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { after, before, beforeEach, it } from "node:test";
import { unexpected } from "../support/chromium.mjs";
import { repo, startHarness } from "./harness.mjs";

const shots = process.env.ZANVO_SHOTS ?? repo + "test-results/videos/";
const CHOOSER = 'input[aria-label="Выбор файлов"]';
const SHEET = '[data-attachment-modal][aria-label="Вложения"]';
const CONFIRM = SHEET + ' button[aria-label="Добавить вложения"]';
const VIEWER = '[role="dialog"][aria-label="Просмотр вложений"]';
const CAPTION = "2 с · 320 × 240 · Воспроизведение только по нажатию";
const NOT_RECOGNISED =
  "Просмотр поддерживает MP4/WebM до 10 минут и 4K. Формат, кодек или безопасные метаданные не распознаны; можно скачать оригинал.";
const INVALID = "Видео повреждено или содержит неподдерживаемые либо небезопасные параметры.";
const REPLACED = "Открыто другое видео. Для ограничения памяти этот просмотр закрыт.";

const MEDIA_CHUNK = readdirSync(repo + "web-dist/test/assets").find((f) => /^mediabunny-[\w-]+\.js$/.test(f));

let h;
let clip;
before(async () => {
  assert.ok(MEDIA_CHUNK, "the build has its media library chunk");
  h = await startHarness();
  mkdirSync(shots, { recursive: true });
  clip = await makeClip();
});
after(() => h?.close());
beforeEach(() => h.control("/__fake/reset", {}));

/**
 * A 2 s, 320 x 240 H.264 MP4 at 10 frames per second, encoded by the media
 * library in a secure page of the test site (the encoder needs one).
 */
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
      const source = new M.CanvasSource(canvas, { codec: "avc", bitrate: 400_000 });
      output.addVideoTrack(source, { frameRate: 10 });
      await output.start();
      for (let i = 0; i < 20; i++) {
        const sky = g.createLinearGradient(0, 0, 320, 240);
        sky.addColorStop(0, "#ff7a3c");
        sky.addColorStop(1, "#5a2a9c");
        g.fillStyle = sky;
        g.fillRect(0, 0, 320, 240);
        g.fillStyle = "#ffe9a8";
        g.beginPath();
        g.arc(40 + i * 12, 150 - i * 3, 26, 0, Math.PI * 2);
        g.fill();
        g.fillStyle = "#16213a";
        g.fillRect(0, 190, 320, 50);
        g.fillStyle = "#fff";
        g.font = "bold 22px sans-serif";
        g.fillText("Прогулка · " + String(i + 1).padStart(2, "0"), 16, 222);
        await source.add(i / 10, 0.1);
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

/** The same clip with its container claiming a wider picture than its stream codes. */
function widened(mp4) {
  const copy = Buffer.from(mp4);
  const entry = copy.indexOf("avc1", copy.indexOf("stsd")) - 4;
  assert.ok(entry > 0);
  assert.equal(copy.readUInt16BE(entry + 32), 320);
  copy.writeUInt16BE(336, entry + 32);
  return copy;
}

// Before the client starts: the token, a resource list that never fills, and a
// record of every object URL and media source the page makes.
function init(token) {
  if (!sessionStorage.getItem("zv-test-started")) {
    sessionStorage.setItem("zv-test-started", "1");
    if (token) localStorage.setItem("zanvo_chat_token", token);
  }
  performance.setResourceTimingBufferSize(100_000);
  const urls = (window.__zvObjectUrls = []);
  const create = URL.createObjectURL.bind(URL);
  URL.createObjectURL = (object) => {
    const url = create(object);
    urls.push({ url, type: object?.type ?? "" });
    return url;
  };
  const sources = (window.__zvMediaSources = []);
  const src = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, "src");
  Object.defineProperty(HTMLMediaElement.prototype, "src", {
    ...src,
    set(value) {
      sources.push(String(value));
      src.set.call(this, value);
    },
  });
}

const loaded = (page) => page.evaluate(() => performance.getEntriesByType("resource").map((e) => new URL(e.name).pathname.split("/").pop()));
const mediaLoaded = async (page) => (await loaded(page)).includes(MEDIA_CHUNK);
const videoUrls = (page) => page.evaluate(() => window.__zvObjectUrls.filter((u) => u.type.startsWith("video/")));
const mediaSources = (page) => page.evaluate(() => window.__zvMediaSources);

async function openGeneral(page) {
  await page.click('button[aria-label^="Zanvo Лаборатория"]');
  await page.waitForSelector(".channel-status--open");
}

async function sendFiles(page, files, text) {
  await page.setInputFiles(CHOOSER, files);
  await page.click(CONFIRM);
  await page.waitForFunction((n) => document.querySelectorAll(".attachment-state--ready").length === n, files.length);
  await page.fill('textarea[aria-label="Сообщение"]', text);
  await page.click('button[aria-label="Отправить сообщение"]');
  return `.message:has-text("${text}") .message-gallery`;
}

/** Waits until the player under `scope` has its metadata, then plays it for a moment. */
async function playsWithCaption(page, scope) {
  const player = await page.waitForSelector(scope + " video");
  await page.waitForFunction((v) => v.readyState >= 1 && v.videoWidth === 320, player);
  assert.equal(await player.evaluate((v) => [v.autoplay, v.paused, v.controls].join()), "false,true,true");
  assert.equal(await page.textContent(scope + " .video-preview figcaption"), CAPTION);
  await player.evaluate((v) => {
    v.muted = true;
    return v.play();
  });
  await page.waitForFunction((v) => v.currentTime > 0.3, player);
  await player.evaluate((v) => {
    v.pause();
    v.currentTime = 1;
  });
  await page.waitForFunction((v) => v.readyState >= 2 && !v.seeking, player);
  return player;
}

it("an H.264 MP4 plays with its caption in the sheet, its row and the viewer, one lease at a time", async () => {
  // The sign-in page needs no media library.
  const signInPage = await h.open("index.html", { init, arg: "" });
  try {
    await signInPage.page.waitForSelector(".zv-auth-form");
    assert.equal(await mediaLoaded(signInPage.page), false);
  } finally {
    await signInPage.close();
  }

  const { page, watch, close } = await h.open("index.html", { viewport: { width: 1100, height: 820 }, init, arg: await h.signIn() });
  try {
    await openGeneral(page);
    assert.ok((await loaded(page)).some((f) => /^workspace-/.test(f)), "the resource list sees lazy chunks");
    assert.equal(await mediaLoaded(page), false, "the workspace loads no media library");

    // Staged: offered behind "Открыть видео", nothing read until then.
    await page.setInputFiles(CHOOSER, [{ name: "прогулка.mp4", mimeType: "video/mp4", buffer: clip }]);
    await page.waitForSelector(SHEET + ' .staging-preview--video button:has-text("Открыть видео")');
    assert.equal(await mediaLoaded(page), false);
    assert.deepEqual(await videoUrls(page), []);
    await page.click(SHEET + ' .staging-preview--video button:has-text("Открыть видео")');
    await playsWithCaption(page, SHEET + " .staging-preview--video");
    assert.equal(await mediaLoaded(page), true);
    await page.evaluate(() => document.fonts.ready);
    writeFileSync(shots + "staging-video.png", await (await page.$(SHEET)).screenshot());

    await page.click(CONFIRM);
    await page.waitForSelector(SHEET, { state: "detached" });
    await page.waitForFunction(() => document.querySelectorAll(".attachment-state--ready").length === 1);
    await page.fill('textarea[aria-label="Сообщение"]', "Вечерняя прогулка");
    await page.click('button[aria-label="Отправить сообщение"]');
    const card = '.message:has-text("Вечерняя прогулка") .gallery-card--video';
    await page.waitForSelector(card + ' button:has-text("Открыть видео")');
    assert.equal(await page.textContent(card + " .gallery-size"), `${Math.ceil(clip.length / 1024)} КБ · Видео`);
    await page.click(card + ' button:has-text("Открыть видео")');
    const row = await playsWithCaption(page, card);
    const rowUrl = await row.evaluate((v) => v.src);
    await page.evaluate(() => document.fonts.ready);
    writeFileSync(shots + "message-video.png", await (await page.$('.message:has-text("Вечерняя прогулка")')).screenshot());

    await page.click(card + ' button[aria-label="Открыть прогулка.mp4"]');
    await playsWithCaption(page, VIEWER + " .viewer-video");
    assert.deepEqual(await page.$eval(VIEWER, (v) => [v.querySelector(".viewer-name").textContent, v.querySelector(".viewer-position").textContent]), [
      "прогулка.mp4",
      "1 из 1",
    ]);
    // The row's preview was closed and its URL freed.
    assert.equal(await page.textContent(card + ' [role="status"] span'), REPLACED);
    assert.equal(await page.$(card + " video"), null);
    const stillThere = await page.evaluate(
      (url) =>
        new Promise((resolve) => {
          const v = document.createElement("video");
          v.muted = true;
          v.onloadedmetadata = () => resolve(true);
          v.onerror = () => resolve(false);
          v.src = url;
        }),
      rowUrl,
    );
    assert.equal(stillThere, false, "the first preview's URL was revoked");
    await page.evaluate(() => document.fonts.ready);
    writeFileSync(shots + "viewer-video.png", await page.screenshot());

    // Every video URL the page made carried the checked type.
    assert.ok((await videoUrls(page)).every((u) => u.type === "video/mp4"));
    assert.deepEqual(unexpected(watch.problems), []);
  } finally {
    await close();
  }
});

it("videos that fail the probe or the bitstream check show their texts and are never played", async () => {
  const { page, watch, close } = await h.open("index.html", { init, arg: await h.signIn() });
  try {
    await openGeneral(page);
    const junk = Buffer.alloc(4096, 0x5a);
    const gallery = await sendFiles(
      page,
      [
        { name: "сломано.mp4", mimeType: "video/mp4", buffer: junk },
        { name: "подмена.mp4", mimeType: "video/mp4", buffer: widened(clip) },
      ],
      "Два странных ролика",
    );
    await page.waitForSelector(gallery);
    const cases = [
      ["сломано.mp4", NOT_RECOGNISED],
      ["подмена.mp4", INVALID],
    ];
    for (const [name, text] of cases) {
      const card = `${gallery} .gallery-card--video:has(.gallery-name:text-is("${name}"))`;
      await page.click(card + ' button:has-text("Открыть видео")');
      await page.waitForSelector(`${card} [role="status"] span:text-is("${text}")`);
      assert.equal(await page.isVisible(card + ' button:has-text("Повторить просмотр")'), true);
    }
    // The viewer shows the same text and still offers the download.
    await page.click(`${gallery} button[aria-label="Открыть подмена.mp4"]`);
    await page.waitForFunction(([sel, expected]) => document.querySelector(sel)?.textContent === expected, [VIEWER + ' [role="status"] span', INVALID]);
    assert.equal(await page.isVisible(VIEWER + ' button:has-text("Скачать")'), true);

    assert.equal(await page.$$eval("video", (v) => v.length), 0);
    assert.deepEqual(await videoUrls(page), []);
    assert.deepEqual(await mediaSources(page), []);
    assert.deepEqual(unexpected(watch.problems), []);
  } finally {
    await close();
  }
});
