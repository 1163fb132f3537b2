// Threads in chromium against the fake chat server: a thread opened from a message row,
// a reply sent, edited, reacted to and deleted through operation receipts; a reply whose
// answer is lost after the server committed it offers only "Проверить результат", which
// merges the committed reply with one write on the server; a reload keeps the pending
// reply's text. Screenshot: /work/shots/threads/thread-panel.png.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { after, before, beforeEach, it } from "node:test";
import { SEED } from "../../fakes/chat-server/routes/community.mjs";
import { SEED_MESSAGES } from "../../fakes/chat-server/routes/messages.mjs";
import { FAKE_MEDIA_FLAGS, unexpected } from "../support/chromium.mjs";
import { startHarness } from "./harness.mjs";

const shots = "/work/shots/threads/";
const PANEL = '[role="dialog"][aria-label="Обсуждение сообщения"]';
const ROOT = SEED_MESSAGES.ids[2];
const KEYS = "zanvo_thread_receipts_v1";

let h;
before(async () => {
  h = await startHarness({ chromiumArgs: FAKE_MEDIA_FLAGS });
  mkdirSync(shots, { recursive: true });
});
after(() => h?.close());
beforeEach(() => h.control("/__fake/reset", {}));

async function openThread(page) {
  await page.click('button[aria-label^="Zanvo Лаборатория"]');
  await page.waitForSelector(".channel-status--open");
  await page.click(`#message-${ROOT} .thread-summary`);
  await page.waitForSelector(`${PANEL} .thread-muted:has-text("Пока нет ответов. Начните обсуждение.")`);
}

async function reply(page, text) {
  await page.fill(`${PANEL} textarea[name="message"]`, text);
  await page.click(`${PANEL} .composer-send`);
}

const writes = async () => (await h.control("/__fake/log?path=/api/threads/replies")).filter((e) => e.method === "POST");

it("opens a thread from a row, replies, edits, reacts and deletes through receipts", async () => {
  const { page, watch, close } = await h.openSignedIn({ viewport: { width: 1280, height: 800 } });
  try {
    await openThread(page);
    assert.match(await page.textContent(`${PANEL} [aria-label="Исходное сообщение"]`), /Кто со мной в рейд вечером\?/);
    await reply(page, "Я с вами, беру танка");
    const row = `${PANEL} [data-thread-entry] .message-text:has-text("Я с вами, беру танка")`;
    await page.waitForSelector(row);
    assert.equal(await page.inputValue(`${PANEL} textarea[name="message"]`), "");
    // The root's row in the channel learns the count.
    await page.waitForSelector(`#message-${ROOT} .thread-summary:has-text("1 ответов")`);

    await page.hover(row);
    await page.click(`${PANEL} [data-thread-entry] button[aria-label="Редактировать"]`);
    await page.fill(`${PANEL} textarea[aria-label="Изменить сообщение"]`, "Я с вами, беру лекаря");
    await page.press(`${PANEL} textarea[aria-label="Изменить сообщение"]`, "Enter");
    await page.waitForSelector(`${PANEL} [data-thread-entry] .message-text:has-text("Я с вами, беру лекаря")`);

    await page.hover(`${PANEL} [data-thread-entry]`);
    await page.click(`${PANEL} [data-thread-entry] button[aria-label="Добавить реакцию"]`);
    await page.click(`${PANEL} .reaction-picker button:has-text("🔥")`);
    await page.waitForSelector(`${PANEL} [data-thread-entry] button[title="1 реакций"]`);
    await page.evaluate(() => document.fonts.ready);
    await (await page.$(".thread-area")).screenshot({ path: shots + "thread-panel.png" });

    await page.hover(`${PANEL} [data-thread-entry]`);
    await page.click(`${PANEL} [data-thread-entry] button[aria-label="Удалить"]`);
    await page.waitForSelector(`${PANEL} .thread-confirm:has-text("Удалить этот ответ? Остальное обсуждение сохранится.")`);
    await page.click(`${PANEL} .thread-confirm button:has-text("Удалить ответ")`);
    await page.waitForSelector(`${PANEL} [data-thread-entry]`, { state: "detached" });

    const { commits } = await h.control("/__fake/threads");
    assert.deepEqual(commits.map((c) => [c.kind, c.revision]), [["send", 1], ["edit", 2], ["reaction", 3], ["delete", 4]]);
    assert.equal(await page.evaluate((k) => localStorage.getItem(k), KEYS), "[]");
    assert.deepEqual(unexpected(watch.problems), []);
  } finally {
    await close();
  }
});

it("a dropped answer offers only the check, which merges the committed reply; a reload keeps the text", async () => {
  const { page, watch, close } = await h.openSignedIn({ viewport: { width: 1280, height: 800 } });
  try {
    await openThread(page);
    await h.control("/__fake/threads/fault", { mode: "drop", kind: "send", at: "body" });
    await reply(page, "Ответ, который потерялся в сети");
    const pending = `${PANEL} .thread-pending`;
    await page.waitForSelector(`${pending}:has-text("Результат операции пока неизвестен. Новая отправка приостановлена.")`);
    // The composer waits: nothing is sent again with a new key.
    await page.fill(`${PANEL} textarea[name="message"]`, "второй ответ");
    assert.equal(await page.isDisabled(`${PANEL} .composer-send`), true);

    // A reload: the key and the reply's text are still there.
    await page.reload();
    await openThread(page).catch(async () => {
      await page.waitForSelector(PANEL);
    });
    await page.waitForSelector(`${pending} .thread-pending-text:has-text("Ответ, который потерялся в сети")`);

    await page.click(`${pending} button:has-text("Проверить результат")`);
    await page.waitForSelector(`${PANEL} [data-thread-entry] .message-text:has-text("Ответ, который потерялся в сети")`);
    await page.waitForSelector(pending, { state: "detached" });
    await page.fill(`${PANEL} textarea[name="message"]`, "второй ответ");
    assert.equal(await page.isDisabled(`${PANEL} .composer-send`), false);
    assert.equal((await writes()).length, 1);
    assert.equal((await h.control("/__fake/threads")).commits.length, 1);
    assert.deepEqual(unexpected(watch.problems).filter((p) => !/ERR_EMPTY_RESPONSE|Failed to fetch|net::/.test(p)), []);
  } finally {
    await close();
  }
});

it("a voice note recorded in a thread is a reply of the thread, not a channel message", async () => {
  const { page, watch, close } = await h.openSignedIn({ viewport: { width: 1280, height: 800 } });
  try {
    await openThread(page);
    const box = await page.locator(`${PANEL} button[aria-label="Удерживайте для записи, нажмите — переключить на кружок"]`).boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.waitForSelector(".voice-recorder-status >> text=/^Запись 0:01/", { timeout: 5_000 });
    await page.waitForTimeout(800);
    await page.mouse.up();
    const draft = page.locator(`${PANEL} .composer-voice-draft`);
    await draft.locator("button", { hasText: "Отправить голосовое" }).click();
    await draft.waitFor({ state: "detached" });
    await page.waitForSelector(`${PANEL} [data-thread-entry] .voice-note`);
    await page.waitForSelector(`#message-${ROOT} .thread-summary:has-text("1 ответов")`);
    assert.equal(await page.locator(".channel-messages .message .voice-note").count(), 0);
    const { commits } = await h.control("/__fake/threads");
    assert.deepEqual(commits.map((c) => c.kind), ["send"]);
    assert.deepEqual(unexpected(watch.problems), []);
  } finally {
    await close();
  }
});
