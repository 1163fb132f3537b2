// The scheduled-messages queue panel in chromium against the fake chat server: the
// rail's "Отложенные сообщения" lists the server's queue; a row is rescheduled, another
// cancelled, a third sent at once and seen arriving in its channel; a write whose answer
// is lost after the commit survives a reload only as a stored key, which the panel can
// only check, and the server applies that write once (the answer held back while the page
// reloads, or cut inside its body); a malformed queue page is refused.
// Screenshots: /work/shots/queue/queue-panel.png, queue-after-actions.png, queue-stored-key.png.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { after, before, beforeEach, it } from "node:test";
import { SEED } from "../../fakes/chat-server/routes/community.mjs";
import { unexpected } from "../support/chromium.mjs";
import { startHarness } from "./harness.mjs";

const shots = "/work/shots/queue/";
const PANEL = '[data-attachment-modal][aria-label="Отложенные сообщения"]';
const ROW = (text) => `${PANEL} .zv-queue-row:has(.zv-queue-content:text-is("${text}"))`;
const DIALOG = '[data-attachment-modal][aria-label="Перенести сообщение"]';
const HOUR = 3_600_000;

let h;
before(async () => {
  h = await startHarness();
  mkdirSync(shots, { recursive: true });
});
after(() => h?.close());
beforeEach(() => h.control("/__fake/reset", {}));

/** Rows put straight into the fake's queue, due in `hours` from now. */
async function seed(rows) {
  const made = [];
  for (const [content, hours] of rows) {
    made.push(
      await h.control("/__fake/scheduled/messages", {
        target: { kind: "channel", channel_id: SEED.channels.general },
        due_at: new Date(Date.now() + hours * HOUR).toISOString(),
        content,
      }),
    );
  }
  return made;
}

async function openPanel(page) {
  await page.click('button[aria-label="Отложенные сообщения"]');
  await page.waitForSelector(PANEL);
  await page.waitForSelector(`${PANEL} .zv-queue-usage`);
}

const rowText = (page, text) => page.textContent(ROW(text));
const commits = async () => (await h.control("/__fake/scheduled")).commits;
const writesTo = async (path) => (await h.control("/__fake/log")).filter((e) => e.method === "POST" && e.path === path);

it("lists the queue, reschedules one row, cancels another and sends a third now", async () => {
  const [first, second, third] = await seed([
    ["Напоминание о рейде", 2],
    ["Поздравить Миру", 5],
    ["Итоги недели", 9],
  ]);
  const { page, watch, close } = await h.openSignedIn({ viewport: { width: 1100, height: 860 } });
  try {
    await openPanel(page);
    assert.equal(await page.textContent(`${PANEL} .zv-queue-usage`), "Личная очередь · 3/100 активных");
    const listed = await page.$$eval(`${PANEL} .zv-queue-content`, (els) => els.map((e) => e.textContent));
    assert.deepEqual(listed, ["Напоминание о рейде", "Поздравить Миру", "Итоги недели"]);
    assert.match(await rowText(page, "Напоминание о рейде"), /Ожидает отправки.*Текущая версия 1/);
    await page.evaluate(() => document.fonts.ready);
    writeFileSync(shots + "queue-panel.png", await (await page.$(PANEL)).screenshot());

    // Reschedule: the scheduling dialog in reschedule mode, three hours later.
    await page.click(`${ROW("Напоминание о рейде")} button:text-is("Перенести")`);
    const dialog = DIALOG;
    await page.waitForSelector(dialog);
    const local = await page.inputValue(`${dialog} label:has(span:text-is("Дата и время")) input`);
    const later = new Date(Date.parse(local + ":00Z") + 3 * HOUR).toISOString().slice(0, 16);
    await page.fill(`${dialog} label:has(span:text-is("Дата и время")) input`, later);
    await page.click(`${dialog} button:text-is("Проверить время")`);
    await page.click(`${dialog} button:text-is("Подтвердить расписание")`);
    await page.waitForSelector(`${dialog} :text("Время изменено")`);
    await page.click(`${dialog} button:text-is("Готово")`);
    await page.waitForSelector(dialog, { state: "detached" });
    await page.waitForSelector(`${PANEL} .zv-queue-receipts li:text-is("Время изменено. Квитанция действия: версия 2, не текущая версия записи.")`);
    await page.waitForSelector(`${ROW("Напоминание о рейде")}:has-text("Текущая версия 2")`);

    // Cancel, through its confirmation.
    await page.click(`${ROW("Поздравить Миру")} button:text-is("Отменить сообщение")`);
    await page.waitForSelector(`${ROW("Поздравить Миру")} .zv-queue-confirm:has-text("Отменить запланированную отправку?")`);
    assert.match(await rowText(page, "Поздравить Миру"), /Изменение версии 1/);
    await page.click(`${ROW("Поздравить Миру")} button:text-is("Подтвердить отмену сообщения")`);
    await page.waitForSelector(`${PANEL} .zv-queue-receipts li:text-is("Отмена подтверждена. Квитанция действия: версия 2, не текущая версия записи.")`);
    await page.waitForSelector(`${ROW("Поздравить Миру")} .zv-queue-status:text-is("Отменено")`);

    // Send now: the server delivers it into the channel.
    await page.click(`${ROW("Итоги недели")} button:text-is("Отправить сейчас")`);
    await page.click(`${ROW("Итоги недели")} button:text-is("Подтвердить отправку сейчас")`);
    await page.waitForSelector(
      `${PANEL} .zv-queue-receipts li:text-is("Поставлено на отправку — доставка ещё не подтверждена. Квитанция действия: версия 2, не текущая версия записи.")`,
    );
    await page.selectOption(`${PANEL} select`, "all");
    await page.waitForSelector(`${ROW("Итоги недели")}:has-text("Доставка подтверждена сервером. Сообщение сохранено в исходном чате.")`);
    assert.equal(await page.textContent(`${PANEL} .zv-queue-usage`), "Личная очередь · 1/100 активных");
    writeFileSync(shots + "queue-after-actions.png", await (await page.$(PANEL)).screenshot());

    await page.keyboard.press("Escape");
    await page.waitForSelector(PANEL, { state: "detached" });
    await page.click('button[aria-label^="Zanvo Лаборатория"]');
    await page.waitForSelector('.channel-messages .message-text:text-is("Итоги недели")');

    assert.deepEqual(
      (await commits()).map((c) => [c.kind, c.scheduled_id]),
      [
        ["reschedule", first.id],
        ["cancel", second.id],
        ["send_now", third.id],
      ],
    );
    assert.deepEqual(unexpected(watch.problems), []);
  } finally {
    await close();
  }
});

it("a reload while a write's answer is held leaves only the stored key, which is checked, and the write happens once", async () => {
  const [row] = await seed([["Перенеси меня", 4]]);
  const { page, watch, close } = await h.openSignedIn();
  try {
    await openPanel(page);
    // The server commits the reschedule and holds its answer back; the page is reloaded meanwhile.
    await h.control("/__fake/scheduled/fault", { mode: "delay", kind: "reschedule", delayMs: 120_000 });
    await page.click(`${ROW("Перенеси меня")} button:text-is("Перенести")`);
    await page.click(`${DIALOG} button:text-is("Проверить время")`);
    await page.click(`${DIALOG} button:text-is("Подтвердить расписание")`);
    await page.waitForSelector(`${DIALOG} :text("Сохраняем действие…")`);
    for (let i = 0; (await commits()).length === 0; i++) {
      assert.ok(i < 100, "the reschedule was never committed");
      await new Promise((resolve) => setTimeout(resolve, 50));
    }

    await page.reload();
    const stored = JSON.parse(await page.evaluate(() => localStorage.getItem("zanvo_scheduled_receipts_v1")));
    assert.deepEqual(stored.map((e) => [e.kind, e.scheduledId]), [["reschedule", row.id]]);
    await openPanel(page);
    await page.waitForSelector(`${PANEL} .zv-queue-stored:has-text("Проверка сохранённых ключей")`);
    const check = `${PANEL} button[aria-label="Проверить квитанцию: ${stored[0].operationId}"]`;
    assert.equal(await page.textContent(check), "Проверить результат: изменение");
    // The row is listed with the server's new version, and its buttons only check the stored key.
    assert.match(await rowText(page, "Перенеси меня"), /Текущая версия 2/);
    await page.evaluate(() => document.fonts.ready);
    writeFileSync(shots + "queue-stored-key.png", await (await page.$(PANEL)).screenshot());
    await page.click(`${ROW("Перенеси меня")} button:text-is("Отменить сообщение")`);
    await page.waitForSelector(`${PANEL} .zv-queue-receipts li:text-is("Время изменено. Квитанция действия: версия 2, не текущая версия записи.")`);
    assert.equal(await page.$(`${PANEL} .zv-queue-confirm`), null);
    await page.waitForSelector(`${PANEL} .zv-queue-stored`, { state: "detached" });
    assert.equal(await page.evaluate(() => localStorage.getItem("zanvo_scheduled_receipts_v1")), null);

    assert.equal((await writesTo(`/api/scheduled-messages/${row.id}/reschedule`)).length, 1);
    assert.equal((await writesTo(`/api/scheduled-messages/${row.id}/cancel`)).length, 0);
    assert.deepEqual((await commits()).map((c) => c.kind), ["reschedule"]);
    assert.deepEqual(unexpected(watch.problems), []);
  } finally {
    await close();
  }
});

it("an answer cut after the commit leaves a stored key; after a reload only its check is offered and the write happens once", async () => {
  const [row] = await seed([["Отменить меня", 4]]);
  const { page, watch, close } = await h.openSignedIn();
  try {
    await openPanel(page);
    await h.control("/__fake/scheduled/fault", { mode: "drop", kind: "cancel", at: "body" });
    await page.click(`${ROW("Отменить меня")} button:text-is("Отменить сообщение")`);
    await page.click(`${ROW("Отменить меня")} button:text-is("Подтвердить отмену сообщения")`);
    await page.waitForSelector(`${PANEL} .zv-queue-notice:text-is("Результат пока неизвестен. Ключ сохранён; доступна только проверка результата.")`);
    await page.waitForSelector(`${ROW("Отменить меня")} button:text-is("Проверить результат действия")`);

    await page.reload();
    const stored = JSON.parse(await page.evaluate(() => localStorage.getItem("zanvo_scheduled_receipts_v1")));
    assert.deepEqual(stored.map((e) => [e.kind, e.scheduledId]), [["cancel", row.id]]);
    await openPanel(page);
    const check = `${PANEL} button[aria-label="Проверить квитанцию: ${stored[0].operationId}"]`;
    assert.equal(await page.textContent(check), "Проверить результат: изменение");
    // The server did cancel it: gone from the active rows, terminal (no actions) among all.
    assert.equal(await page.$(ROW("Отменить меня")), null);
    await page.selectOption(`${PANEL} select`, "all");
    await page.waitForSelector(`${ROW("Отменить меня")} .zv-queue-status:text-is("Отменено")`);
    assert.equal(await page.$(`${ROW("Отменить меня")} .zv-queue-actions`), null);
    await page.click(check);
    await page.waitForSelector(`${PANEL} .zv-queue-receipts li:text-is("Отмена подтверждена. Квитанция действия: версия 2, не текущая версия записи.")`);
    await page.waitForSelector(`${PANEL} .zv-queue-stored`, { state: "detached" });
    assert.equal(await page.evaluate(() => localStorage.getItem("zanvo_scheduled_receipts_v1")), null);

    assert.equal((await writesTo(`/api/scheduled-messages/${row.id}/cancel`)).length, 1);
    assert.deepEqual((await commits()).map((c) => c.kind), ["cancel"]);
    assert.deepEqual(unexpected(watch.problems), []);
  } finally {
    await close();
  }
});

it("refuses a malformed queue page and keeps the rows it showed", async () => {
  await seed([["Остаюсь на месте", 3]]);
  const { page, watch, close } = await h.openSignedIn();
  try {
    await openPanel(page);
    const bad = [
      { items: [{ id: "x" }], next_cursor: null, usage: { active: 1, max_active: 100 } },
      { items: [], next_cursor: null, usage: { active: 0, max_active: 99 } },
    ];
    for (const body of bad) {
      await h.control("/__fake/fault", { path: "/api/scheduled-messages", method: "GET", mode: "status", status: 200, body, times: 1 });
      await page.click(`${PANEL} button:text-is("Обновить очередь")`);
      await page.waitForSelector(`${PANEL} .zv-queue-notice:text-is("Некорректные данные отложенного сообщения")`);
      assert.ok(await page.$(ROW("Остаюсь на месте")));
      await page.click(`${PANEL} button:text-is("Обновить очередь")`);
      await page.waitForSelector(`${PANEL} .zv-queue-notice`, { state: "detached" });
    }
    assert.deepEqual(unexpected(watch.problems), []);
  } finally {
    await close();
  }
});
