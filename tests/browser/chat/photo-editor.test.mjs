// The photo editor end to end in chromium: a JPEG made by the browser is staged, turned
// and cropped in the editor (loaded as its own chunk), and the edited file replaces the
// staged one and is what the message sends; a photo with an orientation tag opens upright
// and is sent as a new encoding without its metadata; a GIF and an animated WebP are refused with
// their texts and stay as they were. Screenshots: test-results/chat/photo-editor.png and
// photo-refused.png.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { after, before, beforeEach, it } from "node:test";
import { unexpected } from "../support/chromium.mjs";
import { repo, startHarness } from "./harness.mjs";

const shots = repo + "test-results/chat/";
const CHOOSER = 'input[aria-label="Выбор файлов"]';
const SHEET = '[data-attachment-modal][aria-label="Вложения"]';
const EDITOR = '[data-attachment-modal][aria-label="Редактор фото"]';
const EDIT = SHEET + ' button:has-text("Редактировать фото")';

let h;
before(async () => {
  h = await startHarness();
  mkdirSync(shots, { recursive: true });
});
after(() => h?.close());
beforeEach(() => h.control("/__fake/reset", {}));

async function openGeneral(page) {
  await page.click('button[aria-label^="Zanvo Лаборатория"]');
  await page.waitForSelector(".channel-status--open");
}

/** A 640 x 480 JPEG encoded by the page: a blue-green blend with a red square at the top left. */
const makeJpeg = (page) =>
  page.evaluate(async () => {
    const canvas = document.createElement("canvas");
    canvas.width = 640;
    canvas.height = 480;
    const g = canvas.getContext("2d");
    const blend = g.createLinearGradient(0, 0, 640, 480);
    blend.addColorStop(0, "#1e90c8");
    blend.addColorStop(1, "#2fb86a");
    g.fillStyle = blend;
    g.fillRect(0, 0, 640, 480);
    g.fillStyle = "#e02020";
    g.fillRect(0, 0, 80, 80);
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, "image/jpeg", 0.9));
    return [...new Uint8Array(await blob.arrayBuffer())];
  });

/** A picture element's natural size and whether it is red at the given points. */
const inspectPicture = (page, selector, points) =>
  page.$eval(
    selector,
    (img, points) => {
      const canvas = document.createElement("canvas");
      canvas.width = img.naturalWidth;
      canvas.height = img.naturalHeight;
      const g = canvas.getContext("2d");
      g.drawImage(img, 0, 0);
      const red = points.map(([x, y]) => {
        const [r, gr, b] = g.getImageData(x, y, 1, 1).data;
        return r > 180 && gr < 90 && b < 90;
      });
      return { width: img.naturalWidth, height: img.naturalHeight, red };
    },
    points,
  );

const slide = (page, label, value) =>
  page.$eval(
    `${EDITOR} label:has-text("${label}") input[type="range"]`,
    (input, value) => {
      input.value = String(value);
      input.dispatchEvent(new Event("input", { bubbles: true }));
    },
    value,
  );

it("turns and crops a JPEG; the edited file replaces the staged one and is sent", async () => {
  const { page, watch, close } = await h.openSignedIn({ viewport: { width: 1100, height: 900 } });
  try {
    // The scripts the page loaded so far, by chunk name.
    const named = async (prefix) => {
      const urls = await page.evaluate(() => performance.getEntriesByType("resource").map((e) => e.name));
      return urls.filter((url) => new URL(url).pathname.split("/").pop().startsWith(prefix + "-") && url.endsWith(".js"));
    };
    const textOf = async (url) => (await fetch(url)).text();
    await openGeneral(page);
    const jpeg = Buffer.from(await makeJpeg(page));
    await page.setInputFiles(CHOOSER, [{ name: "берег.jpg", mimeType: "image/jpeg", buffer: jpeg }]);
    await page.waitForFunction((sel) => document.querySelector(sel + " .staging-preview img")?.naturalWidth === 640, SHEET);
    assert.equal(await page.textContent(SHEET + " .staging-meta"), `${Math.ceil(jpeg.length / 1024)} КБ · image/jpeg`);
    // The editor is a chunk of its own, fetched on first use only: the entry and the
    // workspace carry none of it.
    assert.deepEqual(await named("AttachmentPhotoEditor"), []);
    const chunks = [...(await named("index")), ...(await named("workspace"))];
    assert.equal(chunks.length, 2);
    for (const chunk of chunks) assert.ok(!(await textOf(chunk)).includes("Проверка фото занята"), chunk);

    await page.click(EDIT);
    await page.waitForSelector(`${EDITOR} .photo-size:has-text("640 × 480 px")`);
    const editorChunks = await named("AttachmentPhotoEditor");
    assert.equal(editorChunks.length, 1);
    assert.ok((await textOf(editorChunks[0])).includes("Проверка фото занята"));
    await page.click(`${EDITOR} button:has-text("Вправо 90°")`);
    await page.waitForSelector(`${EDITOR} .photo-size:has-text("480 × 640 px")`);
    await slide(page, "Левая граница", 25);
    await slide(page, "Нижняя граница", 75);
    await page.waitForSelector(`${EDITOR} .photo-size:has-text("360 × 480 px")`);
    const frame = await page.$eval(EDITOR + " .photo-frame", (f) => [f.clientWidth, f.clientHeight]);
    assert.ok(Math.abs(frame[0] / frame[1] - 0.75) < 0.02, `rotated frame ${frame}`);
    await page.evaluate(() => document.fonts.ready);
    writeFileSync(shots + "photo-editor.png", await (await page.$(EDITOR)).screenshot());

    await page.click(`${EDITOR} button:has-text("Применить")`);
    await page.waitForSelector(EDITOR, { state: "detached" });
    // Turned right, the red corner is at the top right of 480 x 640; the crop keeps x 120..480.
    await page.waitForFunction((sel) => document.querySelector(sel + " .staging-preview img")?.naturalWidth === 360, SHEET);
    const staged = await inspectPicture(page, SHEET + " .staging-preview img", [
      [330, 30],
      [30, 30],
      [330, 450],
    ]);
    assert.deepEqual(staged, { width: 360, height: 480, red: [true, false, false] });
    // The entry takes the edited file's name, whose extension follows the encoded type.
    assert.equal(await page.inputValue(SHEET + " .staging-details input"), "берег-edited.jpg");
    assert.match(await page.textContent(SHEET + " .staging-meta"), / · image\/jpeg$/);

    await page.click(SHEET + ' button[aria-label="Добавить вложения"]');
    await page.waitForFunction(() => document.querySelectorAll(".attachment-state--ready").length === 1);
    await page.click('button[aria-label="Отправить сообщение"]');
    const sent = ".message-gallery .gallery-preview img";
    await page.waitForFunction((sel) => document.querySelector(sel)?.naturalWidth > 0, sent);
    assert.deepEqual(await inspectPicture(page, sent, [[330, 30]]), { width: 360, height: 480, red: [true] });
    const upload = (await h.control("/__fake/log")).find((e) => e.path === "/api/files/upload" && e.method === "POST");
    assert.equal(decodeURIComponent(upload.headers["x-file-name"]), "берег-edited.jpg");
    assert.deepEqual(unexpected(watch.problems), []);
  } finally {
    await close();
  }
});

/** The JPEG with an orientation tag saying "turn 90° clockwise to show" (EXIF orientation 6). */
function withOrientation6(jpeg) {
  const tiff = [0x4d, 0x4d, 0, 0x2a, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0];
  const body = Buffer.concat([Buffer.from("Exif\0\0", "latin1"), Buffer.from(tiff)]);
  const app1 = Buffer.concat([Buffer.from([0xff, 0xe1, (body.length + 2) >> 8, (body.length + 2) & 255]), body]);
  return Buffer.concat([jpeg.subarray(0, 2), app1, jpeg.subarray(2)]);
}

/** Width and height from a JPEG's first frame header. */
function jpegSize(bytes) {
  for (let at = 2; at + 9 < bytes.length; ) {
    const marker = bytes[at + 1];
    const length = bytes.readUInt16BE(at + 2);
    if (marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker)) return [bytes.readUInt16BE(at + 7), bytes.readUInt16BE(at + 5)];
    at += 2 + length;
  }
  return null;
}

it("follows the orientation tag and sends a new encoding without the source's metadata", async () => {
  const { page, token, close } = await h.openSignedIn({ viewport: { width: 1100, height: 900 } });
  try {
    await openGeneral(page);
    const tagged = withOrientation6(Buffer.from(await makeJpeg(page)));
    await page.setInputFiles(CHOOSER, [{ name: "портрет.jpg", mimeType: "image/jpeg", buffer: tagged }]);
    await page.click(EDIT);
    // Stored 640 x 480, shown upright as 480 x 640.
    await page.waitForSelector(`${EDITOR} .photo-size:has-text("480 × 640 px")`);
    await page.click(`${EDITOR} button:has-text("Применить")`);
    await page.waitForSelector(EDITOR, { state: "detached" });
    await page.click(SHEET + ' button[aria-label="Добавить вложения"]');
    await page.waitForFunction(() => document.querySelectorAll(".attachment-state--ready").length === 1);
    await page.click('button[aria-label="Отправить сообщение"]');
    await page.waitForSelector(".message-gallery");
    const sent = (await h.control("/__fake/log")).find((e) => e.method === "POST" && /\/messages$/.test(e.path));
    const [id] = JSON.parse(sent.body).attachment_ids;
    const res = await fetch(`${h.chat.origins.global}/api/files/${id}`, { headers: { authorization: `Bearer ${token}` } });
    const uploaded = Buffer.from(await res.arrayBuffer());
    assert.deepEqual(jpegSize(uploaded), [480, 640]);
    assert.equal(uploaded.includes(Buffer.from("Exif\0\0", "latin1")), false);
    assert.equal(tagged.includes(Buffer.from("Exif\0\0", "latin1")), true);
  } finally {
    await close();
  }
});

const le32 = (n) => {
  const b = Buffer.alloc(4);
  b.writeUInt32LE(n);
  return b;
};
const riffChunk = (tag, payload) => Buffer.concat([Buffer.from(tag, "latin1"), le32(payload.length), payload, payload.length & 1 ? Buffer.alloc(1) : Buffer.alloc(0)]);
/** An animated WebP's structure: a canvas chunk with the animation flag, ANIM and one ANMF. */
function animatedWebp() {
  const canvas = Buffer.from([0x02, 0, 0, 0, 3, 0, 0, 2, 0, 0]);
  const frame = Buffer.concat([Buffer.alloc(16), riffChunk("VP8L", Buffer.from([0x2f, 3, 0x80, 0, 0, 0]))]);
  const body = Buffer.concat([Buffer.from("WEBP", "latin1"), riffChunk("VP8X", canvas), riffChunk("ANIM", Buffer.alloc(6)), riffChunk("ANMF", frame)]);
  return Buffer.concat([Buffer.from("RIFF", "latin1"), le32(body.length), body]);
}
const GIF = Buffer.from("R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==", "base64");

it("refuses a GIF and an animated WebP with their texts and leaves them staged as they were", async () => {
  const { page, watch, close } = await h.openSignedIn({ viewport: { width: 1100, height: 900 } });
  try {
    await openGeneral(page);
    await page.setInputFiles(CHOOSER, [
      { name: "кот.gif", mimeType: "image/gif", buffer: GIF },
      { name: "танец.webp", mimeType: "image/webp", buffer: animatedWebp() },
    ]);
    await page.waitForSelector(SHEET);
    const cases = [
      ["кот.gif", "GIF не редактируется: редактор не превращает анимацию в неподвижный кадр. Отправьте исходный файл."],
      ["танец.webp", "Анимация (APNG или WebP) не редактируется: сохранение одного кадра потеряет движение. Отправьте исходный файл."],
    ];
    for (const [name, text] of cases) {
      await page.click(`${SHEET} button[aria-label="Показать ${name}"]`);
      const meta = await page.textContent(SHEET + " .staging-meta");
      await page.click(EDIT);
      await page.waitForSelector(`${EDITOR} [role="alert"]`);
      assert.deepEqual(await page.$$eval(`${EDITOR} [role="alert"] p`, (ps) => ps.map((p) => p.textContent)), [
        text,
        "Исходный файл не изменён. Его можно отправить без редактирования.",
      ]);
      assert.equal(await page.isDisabled(`${EDITOR} button:has-text("Применить")`), true);
      if (name.endsWith(".webp")) writeFileSync(shots + "photo-refused.png", await page.screenshot());
      // Escape closes the editor only; the sheet and its file stay.
      await page.keyboard.press("Escape");
      await page.waitForSelector(EDITOR, { state: "detached" });
      assert.equal(await page.textContent(SHEET + " .staging-meta"), meta);
      assert.equal(await page.inputValue(SHEET + " .staging-details input"), name);
    }
    assert.deepEqual(unexpected(watch.problems), []);
  } finally {
    await close();
  }
});
