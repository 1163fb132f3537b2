// Attachments end to end in chromium against the fake chat server: files chosen in the
// composer wait in the staging sheet (where one is renamed), upload one after another
// once confirmed, the message goes out with their ids, and its row shows the gallery
// (previews for the pictures, an info card for the PDF); a failed upload pauses its
// batch until retried; the viewer moves between a message's files and saves them.
// Screenshots: test-results/chat/staging-sheet.png, gallery.png, upload-paused.png and
// viewer.png.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { deflateSync } from "node:zlib";
import { after, before, beforeEach, it } from "node:test";
import { unexpected } from "../support/chromium.mjs";
import { repo, startHarness } from "./harness.mjs";

const shots = repo + "test-results/chat/";
const CHOOSER = 'input[aria-label="Выбор файлов"]';
const SHEET = '[data-attachment-modal][aria-label="Вложения"]';
const CONFIRM = SHEET + ' button[aria-label="Добавить вложения"]';

let h;
before(async () => {
  h = await startHarness();
  mkdirSync(shots, { recursive: true });
});
after(() => h?.close());
beforeEach(() => h.control("/__fake/reset", {}));

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, "latin1");
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}
/** A real RGB PNG: a diagonal blend of two colours. */
function picture(width, height, [r1, g1, b1], [r2, g2, b2]) {
  const rows = [];
  for (let y = 0; y < height; y++) {
    const row = Buffer.alloc(1 + width * 3);
    for (let x = 0; x < width; x++) {
      const t = (x + y) / (width + height);
      row.set([r1 + (r2 - r1) * t, g1 + (g2 - g1) * t, b1 + (b2 - b1) * t].map(Math.round), 1 + x * 3);
    }
    rows.push(row);
  }
  const head = Buffer.alloc(13);
  head.writeUInt32BE(width, 0);
  head.writeUInt32BE(height, 4);
  head.set([8, 2, 0, 0, 0], 8);
  const signature = Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]);
  return Buffer.concat([signature, chunk("IHDR", head), chunk("IDAT", deflateSync(Buffer.concat(rows))), chunk("IEND", Buffer.alloc(0))]);
}

const FILES = [
  { name: "закат.png", mimeType: "image/png", buffer: picture(160, 120, [255, 120, 40], [120, 40, 160]) },
  { name: "море.png", mimeType: "image/png", buffer: picture(120, 160, [20, 160, 220], [10, 40, 90]) },
  { name: "план рейда.pdf", mimeType: "application/pdf", buffer: Buffer.from("%PDF-1.4\n1 0 obj <<>> endobj\ntrailer <<>>\n%%EOF\n") },
];

async function openGeneral(page) {
  await page.click('button[aria-label^="Zanvo Лаборатория"]');
  await page.waitForSelector(".channel-status--open");
}

const itemStates = (page) =>
  page.$$eval(".attachment-item", (items) =>
    items.map((i) => [i.querySelector(".attachment-name").textContent, i.querySelector(".attachment-state, .attachment-retry")?.textContent.trim(), i.querySelector(".attachment-error")?.textContent ?? ""]),
  );

it("sends two pictures and a PDF and shows them as the row's gallery", async () => {
  const { page, watch, close } = await h.openSignedIn({ viewport: { width: 1100, height: 800 } });
  try {
    await openGeneral(page);
    await page.setInputFiles(CHOOSER, FILES);
    await page.waitForSelector(SHEET);
    // Staged files stay on the device until the sheet is confirmed.
    await page.waitForFunction(() => document.querySelectorAll(".staging-strip-picture").length === 3);
    await page.waitForFunction(() => [...document.querySelectorAll("img.staging-strip-picture")].filter((img) => img.complete && img.naturalWidth > 0).length === 2);
    assert.equal(await page.textContent(SHEET + " .staging-count"), "3 выбрано · до 20 МБ каждый");
    await page.click(SHEET + ' button[aria-label="Показать море.png"]');
    await page.fill(SHEET + " .staging-details input", "прибой.png");
    await page.waitForSelector(SHEET + ' button[aria-label="Показать прибой.png"][aria-pressed="true"]');
    await page.waitForFunction((sel) => document.querySelector(sel + " .staging-preview img")?.naturalWidth > 0, SHEET);
    await page.fill(SHEET + ' textarea[aria-label="Подпись к вложениям"]', "Фото с вылазки и план");
    await page.evaluate(() => document.fonts.ready);
    writeFileSync(shots + "staging-sheet.png", await (await page.$(SHEET)).screenshot());
    assert.equal((await h.control("/__fake/log")).filter((e) => e.path === "/api/files/upload").length, 0);
    await page.click(CONFIRM);
    await page.waitForSelector(SHEET, { state: "detached" });
    await page.waitForSelector('.attachment-list-head:has-text("Вложения 3 / 5")');
    await page.waitForFunction(() => [...document.querySelectorAll(".attachment-state--ready")].length === 3);
    // The caption was the message's text.
    assert.equal(await page.inputValue('textarea[aria-label="Сообщение"]'), "Фото с вылазки и план");
    await page.click('button[aria-label="Отправить сообщение"]');

    await page.waitForSelector('.message:has-text("Фото с вылазки и план") .message-gallery');
    // The seeded history has no files: this is the only gallery.
    const gallery = ".message-gallery";
    await page.waitForFunction(
      (sel) => [...document.querySelectorAll(sel + " .gallery-preview img")].filter((img) => img.complete && img.naturalWidth > 0).length === 2,
      gallery,
    );
    const cards = await page.$$eval(gallery + " .gallery-card", (els) =>
      els.map((e) => [e.classList.contains("gallery-card--picture") ? "picture" : "file", e.querySelector(".gallery-name").textContent, e.querySelector(".gallery-size").textContent]),
    );
    assert.deepEqual(cards, [
      ["picture", "закат.png", cards[0][2]],
      ["picture", "прибой.png", cards[1][2]],
      ["file", "план рейда.pdf", cards[2][2]],
    ]);
    assert.match(cards[2][2], /^1 КБ · Файл$/);
    // The sent message is the only one with the list gone and the text cleared.
    assert.equal(await page.$(".attachment-list"), null);
    assert.equal(await page.inputValue('textarea[aria-label="Сообщение"]'), "");

    const uploads = (await h.control("/__fake/log")).filter((e) => e.path === "/api/files/upload" && e.method === "POST");
    assert.deepEqual(
      uploads.map((e) => [e.headers["content-type"], decodeURIComponent(e.headers["x-file-name"]), e.query.startsWith("channel_id=")]),
      ["закат.png", "прибой.png", "план рейда.pdf"].map((name) => ["application/octet-stream", name, true]),
    );
    const sent = (await h.control("/__fake/log")).find((e) => e.method === "POST" && /\/messages$/.test(e.path));
    assert.equal(JSON.parse(sent.body).attachment_ids.length, 3);

    await page.evaluate(() => document.fonts.ready);
    writeFileSync(shots + "gallery.png", await (await page.$(gallery)).screenshot());
    assert.deepEqual(unexpected(watch.problems), []);
  } finally {
    await close();
  }
});

async function sendFiles(page, text) {
  await openGeneral(page);
  await page.setInputFiles(CHOOSER, FILES);
  await page.click(CONFIRM);
  await page.waitForFunction(() => [...document.querySelectorAll(".attachment-state--ready")].length === 3);
  await page.fill('textarea[aria-label="Сообщение"]', text);
  await page.click('button[aria-label="Отправить сообщение"]');
  await page.waitForSelector(`.message:has-text("${text}") .message-gallery`);
}

it("opens the viewer from the gallery, moves with the arrow keys and saves the shown file", async () => {
  const { page, watch, close } = await h.openSignedIn({ viewport: { width: 1100, height: 800 } });
  try {
    await sendFiles(page, "Смотрите все");
    await page.click('.message-gallery button[aria-label="Открыть море.png"]');
    const viewer = '[role="dialog"][aria-label="Просмотр вложений"]';
    const header = () => page.$eval(viewer, (v) => [v.querySelector(".viewer-name").textContent, v.querySelector(".viewer-position").textContent]);
    await page.waitForFunction((sel) => document.querySelector(sel + " img.viewer-picture")?.naturalWidth === 120, viewer);
    assert.deepEqual(await header(), ["море.png", "2 из 3"]);
    await page.evaluate(() => document.fonts.ready);
    writeFileSync(shots + "viewer.png", await page.screenshot());

    await page.keyboard.press("ArrowRight");
    assert.deepEqual(await header(), ["план рейда.pdf", "3 из 3"]);
    assert.match(await page.textContent(viewer + " .viewer-info"), /безопасный просмотр недоступен/);
    assert.equal(await page.isDisabled(viewer + ' [aria-label="Следующее вложение"]'), true);
    await page.keyboard.press("ArrowRight");
    assert.deepEqual(await header(), ["план рейда.pdf", "3 из 3"]);

    const [pdf] = await Promise.all([page.waitForEvent("download"), page.click(viewer + ' button:has-text("Скачать")')]);
    assert.equal(pdf.suggestedFilename(), "план рейда.pdf");
    assert.deepEqual(readFileSync(await pdf.path()), FILES[2].buffer);

    await page.keyboard.press("ArrowLeft");
    await page.keyboard.press("ArrowLeft");
    assert.deepEqual(await header(), ["закат.png", "1 из 3"]);
    const [png] = await Promise.all([page.waitForEvent("download"), page.click(viewer + ' button:has-text("Скачать")')]);
    assert.equal(png.suggestedFilename(), "закат.png");
    assert.deepEqual(readFileSync(await png.path()), FILES[0].buffer);

    await page.keyboard.press("Escape");
    await page.waitForSelector(viewer, { state: "detached" });
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Открыть море.png");
    assert.deepEqual(unexpected(watch.problems), []);
  } finally {
    await close();
  }
});

it("a failed upload pauses the rest of its batch until each is retried", async () => {
  const { page, close } = await h.openSignedIn();
  try {
    await openGeneral(page);
    await h.control("/__fake/fault", { path: "/api/files/upload", method: "POST", mode: "status", status: 507, times: 1 });
    await page.setInputFiles(CHOOSER, FILES.slice(0, 2));
    await page.click(CONFIRM);
    await page.waitForFunction(() => document.querySelectorAll(".attachment-retry").length === 2);
    const states = await itemStates(page);
    assert.deepEqual(
      states.map(([name, state]) => [name, state]),
      [
        ["закат.png", "Повторить"],
        ["море.png", "Повторить"],
      ],
    );
    assert.notEqual(states[0][2], "");
    assert.equal(states[1][2], "Загрузка приостановлена. Повторите вручную.");
    writeFileSync(shots + "upload-paused.png", await page.screenshot());
    // Only the first was sent; the second waited.
    assert.equal((await h.control("/__fake/log?path=/api/files/upload")).filter((e) => e.method === "POST").length, 1);
    assert.equal(await page.isDisabled('button[aria-label="Отправить сообщение"]'), true);
    await page.press('textarea[aria-label="Сообщение"]', "Enter");
    await page.waitForSelector('.composer-notice:has-text("Повторите загрузку файлов или уберите их из сообщения")');

    await page.click('button[aria-label="Повторить загрузку закат.png"]');
    await page.click('button[aria-label="Повторить загрузку море.png"]');
    await page.waitForFunction(() => document.querySelectorAll(".attachment-state--ready").length === 2);
    await page.click('button[aria-label="Отправить сообщение"]');
    await page.waitForSelector('.message .message-gallery .gallery-name:has-text("море.png")');
    assert.equal(await page.$(".attachment-list"), null);
  } finally {
    await close();
  }
});
