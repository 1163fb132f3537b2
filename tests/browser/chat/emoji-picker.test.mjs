// The composer's emoji picker against the fake server: its library chunk is
// fetched only when the picker opens, a Unicode emoji and a community emoji
// go into the draft and out in a message, and the row draws the community
// emoji as its checked picture. Screenshot: /work/shots/emoji/picker.png (or
// test-results/chat/ when that folder cannot be made).
import assert from "node:assert/strict";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, it } from "node:test";
import { SEED_ASSETS } from "../../fakes/chat-server/routes/assets.mjs";
import { TEST_ACCOUNT } from "../../fakes/chat-server/routes/auth.mjs";
import { SEED } from "../../fakes/chat-server/routes/community.mjs";
import { unexpected } from "../support/chromium.mjs";
import { repo, startHarness } from "./harness.mjs";

let shots = "/work/shots/emoji/";
try {
  mkdirSync(shots, { recursive: true });
} catch {
  shots = repo + "test-results/chat/";
  mkdirSync(shots, { recursive: true });
}

const TOKEN = `[e:${SEED.space}:${SEED_ASSETS.party}:party]`;
const assets = join(repo, "web-dist/test/assets");
const chunk = readdirSync(assets).find((f) => /^NativeEmojiPicker-.*\.js$/.test(f));

let h;
before(async () => {
  h = await startHarness();
});
after(() => h?.close());

it("keeps the picker library and its data out of the sign-in and workspace chunks", () => {
  assert.ok(chunk, "the picker is a chunk of its own");
  const picker = readFileSync(join(assets, chunk), "utf8");
  // Marks of the library and of its Russian data.
  const marks = ["skintone-list", "улыбающееся лицо"];
  for (const mark of marks) assert.ok(picker.toLowerCase().includes(mark), mark);
  for (const file of readdirSync(assets).filter((f) => /^(index|workspace)-.*\.js$/.test(f))) {
    const text = readFileSync(join(assets, file), "utf8").toLowerCase();
    for (const mark of marks) assert.ok(!text.includes(mark), `${file} holds ${mark}`);
  }
});

it("loads the picker on opening, sends a picked emoji and a community emoji, and draws them", async () => {
  const { page, watch, close } = await h.openSignedIn({ viewport: { width: 1000, height: 800 } });
  const requested = [];
  page.on("request", (r) => requested.push(r.url()));
  try {
    await page.click('button[aria-label^="Zanvo Лаборатория"]');
    await page.waitForSelector(".channel-status--open");
    const input = page.getByRole("textbox", { name: "Сообщение" });
    await input.fill("Итог ");
    assert.ok(!requested.some((u) => u.includes("NativeEmojiPicker")), "the picker chunk came before the picker opened");

    await page.getByRole("button", { name: "Выбрать эмодзи" }).click();
    const dialog = page.getByRole("dialog", { name: "Эмодзи" });
    await dialog.waitFor();
    await page.waitForFunction(() => document.querySelector("emoji-picker")?.shadowRoot?.querySelector("button.emoji"));
    // The search of the picker takes the focus and keeps it inside the dialog.
    await page.waitForFunction(() => document.querySelector("emoji-picker")?.shadowRoot?.activeElement?.matches("input.search"));
    assert.ok(requested.some((u) => u.includes("NativeEmojiPicker")), "the picker chunk was fetched when it opened");
    // Nothing from a CDN: every request stays on loopback.
    assert.deepEqual(requested.filter((u) => !/^(http:\/\/127\.0\.0\.1|blob:|data:)/.test(u)), []);

    // The community emoji, drawn from its checked PNG.
    const party = dialog.getByRole("button", { name: "Эмодзи party" });
    await party.locator("img.server-inline-emoji").waitFor();
    await page.locator("emoji-picker input.search").fill("огонь");
    const fire = page.locator('emoji-picker [role="option"]').filter({ hasText: /^🔥$/ }).first();
    await fire.waitFor();
    await page.waitForTimeout(300);
    await page.screenshot({ path: shots + "picker.png" });

    await fire.click();
    await party.click();
    assert.equal(await input.inputValue(), `Итог 🔥${TOKEN}`);

    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await input.press("End");
    await input.press("Enter");

    const row = page.locator(".message", { hasText: "Итог 🔥" }).last();
    await row.locator("img.server-inline-emoji[alt=':party:']").waitFor();
    assert.equal((await row.locator(".message-text").textContent()).trim(), "Итог 🔥");

    // The recents are the page's own key; the library left no storage of its own.
    const stored = await page.evaluate(() => Object.keys(localStorage).sort());
    assert.deepEqual(stored.filter((k) => k !== "zanvo_chat_token" && !k.startsWith("zanvo_chat_route")), [
      "zanvo:emoji-recents:v1:" + encodeURIComponent(TEST_ACCOUNT.user.id),
    ]);
    assert.deepEqual(await page.evaluate((k) => JSON.parse(localStorage.getItem(k)), "zanvo:emoji-recents:v1:" + TEST_ACCOUNT.user.id), ["🔥"]);
    await page.waitForFunction(async () => !(await indexedDB.databases()).some((d) => d.name?.startsWith("emoji-picker-element")));

    // Opened again, the recent emoji leads the suggestions.
    await page.getByRole("button", { name: "Выбрать эмодзи" }).click();
    await page.waitForFunction(() => document.querySelector("emoji-picker")?.shadowRoot?.querySelector(".favorites button.emoji")?.textContent === "🔥");
    assert.deepEqual(unexpected(watch.problems), []);
    assert.deepEqual(await watch.violations(), []);
  } finally {
    await close();
  }
});

it("shows the name as text when the community media is not a PNG", async () => {
  const jpeg = Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0, 0x10, 0x4a, 0x46, 0x49, 0x46, 0]).toString("base64");
  const asset = await h.control("/__fake/assets", { name: "fake_png", content_type: "image/jpeg", base64: jpeg });
  const { page, close } = await h.openSignedIn();
  try {
    await page.click('button[aria-label^="Zanvo Лаборатория"]');
    await page.waitForSelector(".channel-status--open");
    await h.control("/__fake/community/messages", { channel_id: SEED.channels.general, author: "lev.k", content: `Смотри [e:${SEED.space}:${asset.id}:fake_png] и [e:${SEED.space}:${SEED_ASSETS.party}:party]` });
    const row = page.locator(".message", { hasText: "Смотри" }).last();
    await row.locator("img.server-inline-emoji[alt=':party:']").waitFor();
    assert.equal(await row.locator("img[alt=':fake_png:']").count(), 0);
    assert.match(await row.locator(".message-text").textContent(), /Смотри :fake_png: и/);
  } finally {
    await close();
  }
});

it("offers the sixteen built-in stickers with their credits, in tabs moved by the arrow keys", async () => {
  const { page, watch, close } = await h.openSignedIn({ viewport: { width: 1000, height: 800 } });
  try {
    await page.click('button[aria-label^="Zanvo Лаборатория"]');
    await page.waitForSelector(".channel-status--open");
    await page.getByRole("button", { name: "Выбрать стикер" }).click();
    const dialog = page.getByRole("dialog", { name: "Стикеры" });
    await dialog.waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Закрыть выбор");
    const stickers = dialog.getByRole("button", { name: /^Предпросмотр стикера: / });
    assert.equal(await stickers.count(), 16);
    await dialog.getByRole("button", { name: "Предпросмотр стикера: Кот" }).click();
    await dialog.getByRole("button", { name: "Отправить стикер" }).waitFor();
    await dialog.getByText("Лицензия").waitFor();
    await dialog.getByText("16 оригинальных рисунков", { exact: false }).waitFor();
    // Every picture decoded.
    assert.ok(await page.evaluate(() => [...document.querySelectorAll(".builtin-sticker img")].every((i) => i.complete && i.naturalWidth > 0)));
    await page.screenshot({ path: shots + "stickers.png" });
    // Sent by its catalogue id, and drawn in the row from the build's own picture.
    await dialog.getByRole("button", { name: "Отправить стикер" }).click();
    await dialog.waitFor({ state: "detached" });
    const drawn = page.locator('.message img.builtin-sticker-message[alt="Кот"]');
    await drawn.waitFor();
    assert.ok(await drawn.evaluate((img) => img.complete && img.naturalWidth > 0));
    await page.getByRole("button", { name: "Выбрать стикер" }).click();
    await dialog.waitFor();

    const tab = (name) => dialog.getByRole("tab", { name });
    await tab("Встроенные").focus();
    await page.keyboard.press("ArrowLeft");
    assert.equal(await tab("Наборы").getAttribute("aria-selected"), "true");
    assert.equal(await tab("Наборы").getAttribute("tabindex"), "0");
    await page.keyboard.press("ArrowRight");
    assert.equal(await tab("Встроенные").getAttribute("aria-selected"), "true");
    // The choice is cleared by a tab change.
    assert.equal(await dialog.getByRole("button", { name: "Отправить стикер" }).count(), 0);
    await page.keyboard.press("End");
    assert.equal(await tab("Наборы").getAttribute("aria-selected"), "true");

    // A press outside closes the picker.
    await page.mouse.click(400, 300);
    await dialog.waitFor({ state: "detached" });
    assert.deepEqual(unexpected(watch.problems), []);
  } finally {
    await close();
  }
});
