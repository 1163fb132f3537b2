// Scheduling from the composer in chromium against the fake chat server: a message
// scheduled a minute or two ahead is held by the server and delivered into its channel
// when due; a create whose answer is lost after the server committed it offers only
// "Проверить результат", which finds the committed receipt with no second write.
// Screenshots: /work/shots/sched/schedule-dialog.png and schedule-pending.png.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { after, before, beforeEach, it } from "node:test";
import { SEED } from "../../fakes/chat-server/routes/community.mjs";
import { unexpected } from "../support/chromium.mjs";
import { startHarness } from "./harness.mjs";

const shots = "/work/shots/sched/";
const GENERAL = SEED.channels.general;
const DIALOG = '[data-attachment-modal][aria-label="Запланировать сообщение"]';
const RECEIPTS = "zanvo_scheduled_receipts_v1";

let h;
before(async () => {
  h = await startHarness();
  mkdirSync(shots, { recursive: true });
});
after(() => h?.close());
beforeEach(() => h.control("/__fake/reset", {}));

/** A Moscow wall-clock minute at least a minute ahead (Moscow keeps UTC+03:00 all year). */
function moscowMinuteAhead() {
  const due = Math.ceil((Date.now() + 60_000) / 60_000) * 60_000 + 60_000;
  const local = new Date(due + 3 * 3_600_000).toISOString().slice(0, 16);
  return { due: new Date(due).toISOString(), local, label: `${local.replace("T", " ")} · Europe/Moscow · UTC+03:00` };
}

async function scheduleDraft(page, text, time) {
  await page.click('button[aria-label^="Zanvo Лаборатория"]');
  await page.waitForSelector(".channel-status--open");
  await page.fill('textarea[aria-label="Сообщение"]', text);
  await page.click('form.composer button[aria-label="Запланировать сообщение"]');
  await page.waitForSelector(DIALOG);
  await page.fill(DIALOG + ' input[placeholder="Europe/Moscow"]', "Europe/Moscow");
  await page.fill(DIALOG + ' input[type="datetime-local"]', time.local);
  await page.click(DIALOG + ' button:has-text("Проверить время")');
  await page.waitForSelector(`${DIALOG} .schedule-label:has-text("${time.label}")`);
}

const scheduledPosts = async () => (await h.control("/__fake/log?path=/api/scheduled-messages")).filter((e) => e.method === "POST");

it("schedules a message from the composer, the server holds it and delivers it when due", async () => {
  const { page, watch, close } = await h.openSignedIn({ viewport: { width: 1100, height: 800 } });
  try {
    const time = moscowMinuteAhead();
    await scheduleDraft(page, "Напоминание о рейде", time);
    await page.evaluate(() => document.fonts.ready);
    await (await page.$(DIALOG)).screenshot({ path: shots + "schedule-dialog.png" });

    await page.click(DIALOG + ' button:has-text("Подтвердить расписание")');
    await page.waitForSelector(DIALOG + ' .schedule-receipt:has-text("Расписание сохранено")');
    assert.equal(
      await page.textContent(DIALOG + " .schedule-receipt p:nth-child(2)"),
      "Квитанция: версия 1. Это не подтверждение доставки.",
    );
    // The draft went to the queue: the composer is empty again.
    assert.equal(await page.inputValue('textarea[aria-label="Сообщение"]'), "");

    const { messages, commits } = await h.control("/__fake/scheduled");
    assert.deepEqual(
      messages.map((m) => [m.status, m.content, m.due_at, m.target]),
      [["pending", "Напоминание о рейде", time.due, { kind: "channel", channel_id: GENERAL }]],
    );
    assert.equal(commits.length, 1);
    assert.equal(await page.evaluate((key) => localStorage.getItem(key), RECEIPTS), null);
    await page.click(DIALOG + ' button:has-text("Готово")');
    await page.waitForSelector(DIALOG, { state: "detached" });
    assert.equal(await page.locator('.message-text:has-text("Напоминание о рейде")').count(), 0);

    // Two minutes on, the server sends it into the channel like any message.
    await h.control("/__fake/scheduled/advance", { ms: 180_000 });
    await page.waitForSelector('.message-text:has-text("Напоминание о рейде")');
    assert.equal((await h.control("/__fake/scheduled")).messages[0].status, "sent");
    assert.deepEqual(unexpected(watch.problems), []);
  } finally {
    await close();
  }
});

it("a create whose answer is lost after the commit is only checked, and the check finds its receipt", async () => {
  // Cut inside the body: a cut before any byte may be resent by the browser itself.
  await h.control("/__fake/scheduled/fault", { mode: "drop", kind: "create", at: "body" });
  const { page, watch, close } = await h.openSignedIn({ viewport: { width: 1100, height: 800 } });
  try {
    await scheduleDraft(page, "Сбор в 21:00", moscowMinuteAhead());
    await page.click(DIALOG + ' button:has-text("Подтвердить расписание")');
    await page.waitForSelector(DIALOG + ' button:has-text("Проверить результат")');
    const shown = await page.textContent(DIALOG);
    assert.match(shown, /Результат пока неизвестен\. Ключ сохранён; доступна только проверка результата\./);
    assert.match(shown, /Ключ операции сохранён\. Повторно загружать вложения или отправлять запрос не нужно\./);
    assert.equal(await page.locator(DIALOG + ' button:has-text("Подтвердить расписание")').count(), 0);
    // The server did commit it, and the page kept the key.
    assert.equal((await h.control("/__fake/scheduled")).commits.length, 1);
    const stored = JSON.parse(await page.evaluate((key) => localStorage.getItem(key), RECEIPTS));
    assert.equal(stored.length, 1);
    assert.equal(stored[0].kind, "create");
    await page.evaluate(() => document.fonts.ready);
    await (await page.$(DIALOG)).screenshot({ path: shots + "schedule-pending.png" });

    await page.click(DIALOG + ' button:has-text("Проверить результат")');
    await page.waitForSelector(DIALOG + ' .schedule-receipt:has-text("Расписание сохранено")');
    const { commits, messages } = await h.control("/__fake/scheduled");
    assert.deepEqual(commits.map((c) => c.operation_id), [stored[0].operationId]);
    assert.equal(messages.length, 1);
    assert.equal((await scheduledPosts()).length, 1, "the body went out once");
    const lookups = (await h.control("/__fake/log")).filter((e) => e.path === `/api/scheduled-operations/${stored[0].operationId}`);
    assert.equal(lookups.filter((e) => e.method === "GET").length, 1);
    assert.equal(await page.evaluate((key) => localStorage.getItem(key), RECEIPTS), null);
    assert.equal(await page.inputValue('textarea[aria-label="Сообщение"]'), "");
    assert.deepEqual(unexpected(watch.problems), []);
  } finally {
    await close();
  }
});
