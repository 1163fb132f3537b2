// Personal stickers end to end in chromium against the fake server: a sticker made from a
// photo with the eraser (the erased area is transparent in the saved PNG) is kept in "Мои",
// sent into the channel and deleted from "Мои" while the sent message keeps it; an animated
// WebP is imported, plays once on request and goes back to its poster. Screenshot of the
// eraser: /work/shots/stickers/eraser.png (and test-results/chat/sticker-eraser.png).
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { after, before, beforeEach, it } from "node:test";
import { unexpected } from "../support/chromium.mjs";
import { repo, startHarness } from "./harness.mjs";

const shots = repo + "test-results/chat/";
const SHOTS_OUT = "/work/shots/stickers/";
const TOOL = 'button[aria-label="Мои стикеры"]';
const LIB = 'section[aria-label="Мои стикеры"]';
const EDITOR = '[data-attachment-modal][aria-label="Редактор фото"]';

let h;
before(async () => {
  h = await startHarness();
  mkdirSync(shots, { recursive: true });
  try {
    mkdirSync(SHOTS_OUT, { recursive: true });
  } catch {
    // Only the repository copy then.
  }
});
after(() => h?.close());
beforeEach(() => h.control("/__fake/reset", {}));

async function openGeneral(page) {
  await page.click('button[aria-label^="Zanvo Лаборатория"]');
  await page.waitForSelector(".channel-status--open");
}

/** An 800 x 600 JPEG made by the page: a green field with a blue square in the middle. */
const makeJpeg = (page) =>
  page.evaluate(async () => {
    const canvas = document.createElement("canvas");
    canvas.width = 800;
    canvas.height = 600;
    const g = canvas.getContext("2d");
    g.fillStyle = "#2fb86a";
    g.fillRect(0, 0, 800, 600);
    g.fillStyle = "#2040e0";
    g.fillRect(300, 200, 200, 200);
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, "image/jpeg", 0.9));
    return [...new Uint8Array(await blob.arrayBuffer())];
  });

/** Alpha at picture points of a loaded <img>. */
const alphaAt = (page, selector, points) =>
  page.$eval(
    selector,
    (img, points) => {
      const canvas = document.createElement("canvas");
      canvas.width = img.naturalWidth;
      canvas.height = img.naturalHeight;
      const g = canvas.getContext("2d");
      g.drawImage(img, 0, 0);
      return { width: img.naturalWidth, height: img.naturalHeight, alpha: points.map(([x, y]) => g.getImageData(x, y, 1, 1).data[3]) };
    },
    points,
  );

it("makes a sticker from a photo with the eraser, keeps it in Мои, sends it and deletes it", async () => {
  const { page, watch, close } = await h.openSignedIn({ viewport: { width: 1100, height: 900 } });
  try {
    await openGeneral(page);
    await page.click(TOOL);
    await page.waitForSelector(`${LIB} .sticker-usage:has-text("0 / 200")`);
    await page.setInputFiles(`${LIB} input[aria-label="Фото для стикера"]`, [{ name: "берег.jpg", mimeType: "image/jpeg", buffer: Buffer.from(await makeJpeg(page)) }]);
    await page.waitForSelector(`${EDITOR} h2:has-text("Создать стикер")`);
    // Shrunk to 512 px before erasing.
    await page.waitForSelector(`${EDITOR} .photo-size:has-text("512 × 384 px")`);
    assert.equal(await page.textContent(`${EDITOR} .sticker-eraser-tools button[aria-pressed]`), "Ластик включён");
    assert.equal(await page.isDisabled(`${EDITOR} button:has-text("Отменить стирание")`), true);

    // The keyboard erases a dab at the cursor (from the centre); undo takes it back.
    await page.focus(`${EDITOR} canvas.sticker-canvas`);
    await page.keyboard.press("Shift+ArrowUp");
    await page.keyboard.press("Space");
    await page.waitForSelector(`${EDITOR} button:has-text("Отменить стирание"):not([disabled])`);
    await page.click(`${EDITOR} button:has-text("Отменить стирание")`);
    await page.waitForSelector(`${EDITOR} button:has-text("Отменить стирание")[disabled]`);

    // One stroke across the top band, left to right, with a 64 px brush.
    await page.$eval(`${EDITOR} .sticker-eraser-panel input[type="range"]`, (input) => {
      input.value = "64";
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    const box = await (await page.$(`${EDITOR} canvas.sticker-canvas`)).boundingBox();
    const y = box.y + box.height * 0.1;
    await page.mouse.move(box.x + box.width * 0.05, y);
    await page.mouse.down();
    for (let i = 1; i <= 10; i++) await page.mouse.move(box.x + box.width * (0.05 + i * 0.09), y);
    await page.mouse.up();
    await page.waitForSelector(`${EDITOR} button:has-text("Отменить стирание"):not([disabled])`);
    await page.evaluate(() => document.fonts.ready);
    const shot = await (await page.$(EDITOR)).screenshot();
    writeFileSync(shots + "sticker-eraser.png", shot);
    try {
      writeFileSync(SHOTS_OUT + "eraser.png", shot);
    } catch {
      // Outside the shared machine.
    }

    await page.click(`${EDITOR} button:has-text("Сохранить стикер")`);
    await page.waitForSelector(EDITOR, { state: "detached" });
    await page.waitForSelector(`${LIB} form[aria-label="Новый стикер"]`);
    assert.equal(await page.inputValue(`${LIB} form[aria-label="Новый стикер"] input[type="text"]`), "берег");
    await page.click(`${LIB} button:has-text("Сохранить в Мои")`);
    await page.waitForSelector(`${LIB} [role="status"]:has-text("Стикер сохранён в Мои.")`);
    const kept = `${LIB} .sticker-grid img[alt="Стикер: берег"]`;
    await page.waitForFunction((sel) => document.querySelector(sel)?.naturalWidth > 0, kept);
    // The erased band is transparent, the blue square in the middle is not.
    assert.deepEqual(await alphaAt(page, kept, [[40, 38], [470, 38], [256, 192]]), { width: 512, height: 384, alpha: [0, 0, 255] });
    assert.match(await page.textContent(`${LIB} .sticker-usage`), /^1 \/ 200 · \d+ КБ \/ 50 МБ/);
    writeFileSync(shots + "stickers-library.png", await (await page.$(".sticker-popover")).screenshot());
    const upload = (await h.control("/__fake/log")).find((e) => e.method === "POST" && e.path === "/api/stickers");
    assert.equal(upload.query, "name=" + encodeURIComponent("берег"));

    await page.click(`${LIB} button[aria-label="Выбрать стикер берег"]`);
    await page.click(`${LIB} button:has-text("Отправить стикер")`);
    await page.waitForSelector(LIB, { state: "detached" });
    const sent = '.sticker-message img[alt="Стикер: берег"]';
    await page.waitForFunction((sel) => document.querySelector(sel)?.naturalWidth === 512, sent);
    const message = (await h.control("/__fake/log")).find((e) => e.method === "POST" && /\/channels\/.+\/messages$/.test(e.path));
    assert.deepEqual(Object.keys(JSON.parse(message.body)), ["custom_sticker_id"]);

    await page.click(TOOL);
    await page.click(`${LIB} button[aria-label="Выбрать стикер берег"]`);
    await page.click(`${LIB} .sticker-selection button:has-text("Удалить")`);
    const sheet = '[data-attachment-modal][aria-label="Удалить стикер из Моих"]';
    await page.waitForSelector(`${sheet}:has-text("Уже отправленные стикеры останутся в истории.")`);
    await page.click(`${sheet} button:has-text("Удалить")`);
    await page.waitForSelector(`${LIB} [role="status"]:has-text("Стикер удалён из Моих.")`);
    assert.equal(await page.$$eval(`${LIB} .sticker-grid li`, (items) => items.length), 0);
    assert.match(await page.textContent(`${LIB} .sticker-usage`), /^0 \/ 200 · /);
    // The sent message keeps its copy.
    assert.equal(await page.$eval(sent, (img) => img.naturalWidth), 512);
    assert.deepEqual(unexpected(watch.problems), []);
  } finally {
    await close();
  }
});

const le = (n, bytes) => {
  const b = Buffer.alloc(bytes);
  b.writeUIntLE(n, 0, bytes);
  return b;
};
const riff = (tag, payload) => Buffer.concat([Buffer.from(tag, "latin1"), le(payload.length, 4), payload, payload.length & 1 ? Buffer.alloc(1) : Buffer.alloc(0)]);

/** The chunks of a still WebP after its header. */
function chunksOf(webp) {
  const out = [];
  for (let at = 12; at + 8 <= webp.length; ) {
    const size = webp.readUInt32LE(at + 4);
    out.push({ tag: webp.toString("latin1", at, at + 4), payload: webp.subarray(at + 8, at + 8 + size) });
    at += 8 + size + (size & 1);
  }
  return out;
}

/** An animated WebP of the page's still WebP frames, one loop, `durationMs` each. */
function animate(stills, width, height, durationMs) {
  const frames = stills.map((still) => {
    const data = chunksOf(still)
      .filter((c) => ["ALPH", "VP8 ", "VP8L"].includes(c.tag))
      .map((c) => riff(c.tag, c.payload));
    return riff("ANMF", Buffer.concat([le(0, 3), le(0, 3), le(width - 1, 3), le(height - 1, 3), le(durationMs, 3), Buffer.from([0]), ...data]));
  });
  const hasAlpha = stills.some((s) => chunksOf(s).some((c) => c.tag === "ALPH"));
  const vp8x = riff("VP8X", Buffer.concat([Buffer.from([0x02 | (hasAlpha ? 0x10 : 0), 0, 0, 0]), le(width - 1, 3), le(height - 1, 3)]));
  const anim = riff("ANIM", Buffer.concat([Buffer.alloc(4), le(1, 2)]));
  const body = Buffer.concat([Buffer.from("WEBP", "latin1"), vp8x, anim, ...frames]);
  return Buffer.concat([Buffer.from("RIFF", "latin1"), le(body.length, 4), body]);
}

it("imports an animated WebP and plays it once on request", async () => {
  const { page, watch, close } = await h.openSignedIn({ viewport: { width: 1100, height: 900 } });
  try {
    await openGeneral(page);
    const stills = await page.evaluate(async () => {
      const out = [];
      for (const colour of ["#e02020", "#2040e0", "#20c040"]) {
        const canvas = document.createElement("canvas");
        canvas.width = 96;
        canvas.height = 96;
        const g = canvas.getContext("2d");
        g.fillStyle = colour;
        g.fillRect(0, 0, 96, 96);
        const blob = await new Promise((resolve) => canvas.toBlob(resolve, "image/webp", 0.8));
        out.push([...new Uint8Array(await blob.arrayBuffer())]);
      }
      return out;
    });
    const webp = animate(stills.map((s) => Buffer.from(s)), 96, 96, 400);

    await page.click(TOOL);
    await page.waitForSelector(`${LIB} .sticker-usage`);
    await page.click('button:has-text("Импорт анимации GIF/WebP")');
    await page.setInputFiles('form[aria-label="Импорт анимации"] input[type="file"]', [{ name: "танец.webp", mimeType: "image/webp", buffer: webp }]);
    await page.fill('form[aria-label="Импорт анимации"] input[type="text"]', "Танец");
    await page.click('form[aria-label="Импорт анимации"] button[type="submit"]');
    await page.waitForSelector('form[aria-label="Импорт анимации"] [role="status"]:has-text("Анимация сохранена в Мои.")');

    const root = `${LIB} .sticker-animated`;
    await page.waitForFunction((sel) => document.querySelector(sel + ' img[alt="Стикер: Танец"]')?.naturalWidth === 96, root);
    assert.equal(await page.getAttribute(root, "data-state"), "poster");
    assert.equal(await page.textContent(`${root} .sticker-hidden`), "Анимированный стикер. Автовоспроизведение выключено.");
    // Nothing plays by itself.
    await page.waitForTimeout(300);
    assert.equal(await page.$$eval(`${root} .sticker-motion img`, (list) => list.length), 0);

    await page.click(`${root} button[aria-label="Воспроизвести один раз: Танец"]`);
    await page.waitForFunction((sel) => document.querySelector(sel + " .sticker-motion img")?.naturalWidth === 96, root);
    assert.equal(await page.getAttribute(root, "data-state"), "playing");
    assert.equal(await page.textContent(`${root} .sticker-play`), "Стоп");
    const started = Date.now();
    // One loop of 1,200 ms, then back to the poster with the image gone.
    await page.waitForFunction((sel) => document.querySelector(sel)?.dataset.state === "poster", root, { timeout: 5000 });
    assert.ok(Date.now() - started < 4000);
    assert.equal(await page.$$eval(`${root} .sticker-motion img`, (list) => list.length), 0);
    assert.equal(await page.textContent(`${root} .sticker-play`), "▶ Один раз");
    const fetched = (await h.control("/__fake/log")).filter((e) => e.method === "GET" && /\/api\/stickers\/.+\/animation$/.test(e.path));
    assert.equal(fetched.length, 1);
    assert.deepEqual(unexpected(watch.problems), []);
  } finally {
    await close();
  }
});
