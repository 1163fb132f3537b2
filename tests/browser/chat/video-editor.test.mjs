// The video editor in chromium over the staging sheet, with videos the test
// writes itself: a trim with sound gives the container the codec rule picks,
// removing the sound without a trim copies without any encoder, a 0.05 s
// fragment is refused with its text, and neither the editor nor the media
// library is fetched before the editor opens (in the page and in the build's
// import graph). Screenshot: /work/shots/vedit/video-editor.png.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { after, before, beforeEach, it } from "node:test";
import { bundlePage } from "../support/page-bundle.mjs";
import { testBuild } from "../support/test-build.mjs";
import { startHarness } from "./harness.mjs";

const SHOTS = "/work/shots/vedit/";
const CHOOSER = 'input[aria-label="Выбор файлов"]';
const SHEET = '[data-attachment-modal][aria-label="Вложения"]';
const EDITOR = '[data-attachment-modal][aria-label="Редактор видео"]';
const FRAGMENT_TEXT = "Выберите корректный фрагмент длиной не менее 0,1 с в пределах видео.";

let h;
let files;
let rule;
before(async () => {
  h = await startHarness();
  mkdirSync(SHOTS, { recursive: true });
  const maker = await bundlePage(new URL("./video-maker.mjs", import.meta.url).pathname, "zvVideoMaker");
  // A page of the same loopback origin without the client's policy, where the test may run its own script.
  const context = await h.browser.newContext();
  try {
    const page = await context.newPage();
    await page.route(h.site.origin + "/video-maker", (route) => route.fulfill({ contentType: "text/html", body: "<!doctype html><title>maker</title>" }));
    await page.goto(h.site.origin + "/video-maker");
    await page.addScriptTag({ content: maker.js });
    files = {
      mp4: Buffer.from(await page.evaluate(() => window.zvVideoMaker.makeVideo({ kind: "mp4" }))),
      webm: Buffer.from(await page.evaluate(() => window.zvVideoMaker.makeVideo({ kind: "webm" }))),
    };
    rule = await page.evaluate(() => window.zvVideoMaker.encoders());
  } finally {
    await context.close();
  }
});
after(() => h?.close());
beforeEach(() => h.control("/__fake/reset", {}));

// Counts every encoder the page makes, so a copy can be told from a transcode.
function countEncoders() {
  window.__zvEncoders = 0;
  for (const name of ["VideoEncoder", "AudioEncoder"]) {
    const Native = window[name];
    if (!Native) continue;
    window[name] = class extends Native {
      constructor(...args) {
        super(...args);
        window.__zvEncoders += 1;
      }
    };
  }
}

/** The sheet with one staged video, its editor open and its preview ready. */
async function openEditor(name, buffer, mimeType) {
  const opened = await h.openSignedIn({ viewport: { width: 1100, height: 900 } });
  const { page } = opened;
  await page.addInitScript(countEncoders);
  await page.reload();
  await page.click('button[aria-label^="Zanvo Лаборатория"]');
  await page.waitForSelector(".channel-status--open");
  const before = h.site.requests.length;
  await page.setInputFiles(CHOOSER, [{ name, mimeType, buffer }]);
  await page.waitForSelector(SHEET + ' button[aria-label="Редактировать видео"]');
  const fetchedBefore = h.site.requests.slice(before);
  await page.click(SHEET + ' button[aria-label="Редактировать видео"]');
  await page.waitForSelector(EDITOR + " .video-editor-player video");
  await page.waitForFunction((sel) => Number(document.querySelector(sel + " input[type=number]:nth-of-type(1)")?.value) >= 0 && document.querySelectorAll(sel + " input[type=number]")[1].value !== "0", EDITOR);
  return { ...opened, fetchedBefore };
}

const field = (label) => `${EDITOR} label:has-text("${label}") input`;

async function saveAndWait(page) {
  await page.click(EDITOR + ' button:has-text("Сохранить видео")');
  await page.waitForSelector(EDITOR, { state: "detached", timeout: 60_000 });
  return {
    name: await page.inputValue(SHEET + " .staging-details input"),
    meta: await page.textContent(SHEET + " .staging-meta"),
    encoders: await page.evaluate(() => window.__zvEncoders),
  };
}

it("trims with sound into the container the codec rule picks", async () => {
  // MP4 stays MP4 only where H.264 and AAC both encode; a WebM stays WebM.
  const cases = [
    ["поход.mp4", files.mp4, "video/mp4", rule.avc && rule.aac ? "mp4" : "webm"],
    ["поход.webm", files.webm, "video/webm", "webm"],
  ];
  for (const [name, buffer, type, ext] of cases) {
    const { page, watch, close, fetchedBefore } = await openEditor(name, buffer, type);
    try {
      assert.deepEqual(fetchedBefore.filter((p) => /AttachmentVideoEditor|\/src-/.test(p)), [], "nothing of the editor before it opens");
      // The end starts at the probed duration.
      assert.ok(Math.abs(Number(await page.inputValue(field("Конец, с"))) - 3) < 0.1);
      await page.fill(field("Начало, с"), "0.5");
      await page.fill(field("Конец, с"), "2");
      if (ext === "webm" && type === "video/mp4") {
        await page.evaluate(() => document.fonts.ready);
        writeFileSync(SHOTS + "video-editor.png", await (await page.$(EDITOR)).screenshot());
      }
      const saved = await saveAndWait(page);
      assert.equal(saved.name, `поход-edited.${ext}`);
      assert.match(saved.meta, new RegExp(` · video/${ext}$`));
      assert.ok(saved.encoders > 0, "a trim re-encodes");
      assert.deepEqual(watch.problems, []);
    } finally {
      await close();
    }
  }
});

it("removes the sound without a trim by copying", async () => {
  const { page, watch, close } = await openEditor("поход.mp4", files.mp4, "video/mp4");
  try {
    await page.check(`${EDITOR} .video-editor-mute input`);
    assert.equal(await page.$eval(EDITOR + " video", (v) => v.muted), true);
    const saved = await saveAndWait(page);
    assert.deepEqual(saved, { name: "поход-edited.mp4", meta: saved.meta, encoders: 0 });
    assert.match(saved.meta, / · video\/mp4$/);
    assert.deepEqual(watch.problems, []);
  } finally {
    await close();
  }
});

it("refuses a 0.05 s fragment with its text", async () => {
  const { page, close } = await openEditor("поход.webm", files.webm, "video/webm");
  try {
    await page.fill(field("Начало, с"), "1");
    await page.fill(field("Конец, с"), "1.05");
    assert.equal(await page.textContent(EDITOR + " .video-editor-hint"), FRAGMENT_TEXT);
    assert.equal(await page.isDisabled(EDITOR + ' button:has-text("Сохранить видео")'), true);
    await page.click(EDITOR + ' button:has-text("Отмена")');
    await page.waitForSelector(EDITOR, { state: "detached" });
    // The staged file is the one chosen.
    assert.equal(await page.inputValue(SHEET + " .staging-details input"), "поход.webm");
  } finally {
    await close();
  }
});

it("the built entry and workspace reach the editor and the media library only through import()", () => {
  const dir = testBuild() + "/assets/";
  const chunks = new Map(readdirSync(dir).filter((f) => f.endsWith(".js")).map((f) => [f, readFileSync(dir + f, "utf8")]));
  const find = (text) => [...chunks].filter(([, code]) => code.includes(text)).map(([f]) => f);
  const [editor] = find("Сохранение нового видео");
  const [library] = find("options.video.codec, when provided");
  assert.ok(editor && library, "both chunks are in the build");
  // Static imports only: `import ... from "./x.js"` and `import "./x.js"`.
  const closure = (start) => {
    const seen = new Set();
    const walk = (f) => {
      if (seen.has(f)) return;
      seen.add(f);
      for (const [, dep] of chunks.get(f).matchAll(/(?:from|import)\s*["'`]\.\/([^"'`]+\.js)["'`]/g)) walk(dep);
    };
    walk(start);
    return seen;
  };
  const html = readFileSync(testBuild() + "/index.html", "utf8");
  const entries = [...html.matchAll(/assets\/([^"]+\.js)/g)].map((m) => m[1]);
  const workspace = [...chunks.keys()].find((f) => f.startsWith("workspace-"));
  for (const start of [...entries, workspace]) {
    const reach = closure(start);
    assert.equal(reach.has(editor) || reach.has(library), false, `${start} loads neither`);
  }
  assert.ok(find(editor).length > 0, "the editor chunk is imported somewhere");
});
