// Saving and forwarding from a community channel against the fake server:
// three selected messages go to "Избранное", two go to two channels, and the
// server's write log shows each operation committed once. The forward
// dialog's screenshot goes to /work/shots/relay/ (or test-results/relay/).
import assert from "node:assert/strict";
import { existsSync, mkdirSync } from "node:fs";
import { after, before, beforeEach, describe, it } from "node:test";
import { SEED } from "../../fakes/chat-server/routes/community.mjs";
import { SEED_MESSAGES } from "../../fakes/chat-server/routes/messages.mjs";
import { unexpected } from "../support/chromium.mjs";
import { repo, startHarness } from "./harness.mjs";

const shots = existsSync("/work/shots") ? "/work/shots/relay/" : repo + "test-results/relay/";
const GENERAL = SEED.channels.general;

let h;

before(async () => {
  h = await startHarness();
  mkdirSync(shots, { recursive: true });
});
after(() => h?.close());
beforeEach(() => h.control("/__fake/reset", {}));

async function waitFor(check, what, timeout = 5_000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) assert.fail("timed out waiting for " + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

async function openGeneral() {
  const opened = await h.openSignedIn();
  await opened.page.click('button[aria-label^="Zanvo Лаборатория"]');
  await opened.page.waitForSelector(".channel-status--open");
  await opened.page.waitForSelector(`#message-${SEED_MESSAGES.ids[4]}`);
  return opened;
}

/** Picks a message through its row's relay menu. */
async function select(page, messageId) {
  const row = page.locator(`#message-${messageId}`);
  await row.hover();
  await row.locator('button[aria-label="Действия сообщения"]').click();
  await page.locator(".relay-menu-popup").getByRole("button", { name: "Выбрать сообщение" }).click();
  await page.waitForSelector(".relay-menu-popup", { state: "detached" });
}

const relayState = () => h.control("/__fake/relay");

describe("forwarding and saved copies", () => {
  it("selects three messages and saves them to «Избранное» once", async () => {
    const { page, watch, close } = await openGeneral();
    try {
      const ids = SEED_MESSAGES.ids.slice(0, 3);
      for (const id of ids) await select(page, id);
      const toolbar = page.locator(".selection-toolbar");
      assert.equal(await toolbar.locator(".selection-count").textContent(), "Выбрано: 3");
      // The rows show their check boxes once something is selected.
      assert.equal(await page.locator(".message .relay-select--on").count(), 3);
      await page.screenshot({ path: shots + "selection.png" });

      await toolbar.getByRole("button", { name: "В Избранное" }).click();
      await page.waitForSelector(".selection-toolbar .relay-status");
      assert.equal(await toolbar.locator(".relay-status").textContent(), "Сохранено в Избранном");
      assert.equal(await toolbar.locator(".relay-save").textContent(), "Сохранено");
      assert.equal(await page.locator(".message .relay-select").count(), 0);

      const state = await relayState();
      assert.deepEqual(state.writes.map((w) => [w.path, w.copies]), [["/api/saved/copies", 3]]);
      const saved = Object.values(state.saved)[0];
      const texts = (await h.control("/__fake/community")).messages[GENERAL].slice(0, 3).map((m) => m.content);
      assert.deepEqual(saved.map((i) => i.content).sort(), [...texts].sort());
      assert.ok(saved.every((i) => i.origin.source.kind === "channel" && i.origin.source.scope_id === GENERAL));

      assert.deepEqual(unexpected(watch.problems), []);
    } finally {
      await close();
    }
  });

  it("forwards two messages to two channels and the copies appear there", async () => {
    const { page, watch, close } = await openGeneral();
    try {
      await select(page, SEED_MESSAGES.ids[1]);
      await select(page, SEED_MESSAGES.ids[2]);
      await page.locator(".selection-toolbar").getByRole("button", { name: "Переслать" }).click();
      const dialog = page.locator(".forward-dialog");
      await dialog.locator(".forward-target").first().waitFor();
      assert.deepEqual(await dialog.locator(".forward-sources li").allTextContents(), ["Сообщение 1 · Канал", "Сообщение 2 · Канал"]);
      const labels = await dialog.locator(".forward-target-label").allTextContents();
      assert.deepEqual(labels, ["Мира Соколова", "Рейд-пати", "#общий", "#новости", "#рейды"]);

      await dialog.locator(".forward-target", { hasText: "#новости" }).locator("input").check();
      await dialog.locator(".forward-target", { hasText: "#рейды" }).locator("input").check();
      assert.equal(await dialog.locator(".forward-summary").textContent(), "Выбрано сообщений: 2. Получателей: 2. Будет создано копий: 4.");
      assert.equal(await dialog.locator(".forward-recipients").textContent(), "Копии получат: #новости, #рейды");
      await page.screenshot({ path: shots + "forward-dialog.png" });

      await dialog.getByRole("button", { name: "Переслать" }).click();
      await page.waitForSelector(".forward-dialog", { state: "detached" });
      assert.equal(await page.locator(".selection-toolbar .relay-status").textContent(), "Копии пересланы");

      const state = await relayState();
      assert.deepEqual(state.writes.map((w) => [w.path, w.copies]), [["/api/messages/forward", 4]]);
      const { messages } = await h.control("/__fake/community");
      const sourceTexts = messages[GENERAL].slice(1, 3).map((m) => m.content);
      assert.deepEqual(messages[SEED.channels.news].map((m) => m.content), sourceTexts);
      assert.deepEqual(messages[SEED.channels.raids].map((m) => m.content), sourceTexts);

      // The copies are in the other channel's history as the client shows it.
      await page.getByRole("button", { name: /новости/ }).first().click();
      await waitFor(async () => (await page.locator(".channel-messages .message .message-text").allTextContents()).length === 2, "the copies in #новости");
      assert.deepEqual(await page.locator(".channel-messages .message .message-text").allTextContents(), sourceTexts);
      assert.deepEqual(unexpected(watch.problems), []);
    } finally {
      await close();
    }
  });

  it("checks a forward whose answer was lost and finds the one committed write", async () => {
    await h.control("/__fake/relay/fault", { mode: "drop" });
    const { page, watch, close } = await openGeneral();
    try {
      await select(page, SEED_MESSAGES.ids[0]);
      await page.locator(".selection-toolbar").getByRole("button", { name: "Переслать" }).click();
      const dialog = page.locator(".forward-dialog");
      await dialog.locator(".forward-target", { hasText: "Мира Соколова" }).locator("input").check();
      await dialog.getByRole("button", { name: "Переслать" }).click();
      await page.waitForSelector(".forward-dialog", { state: "detached" });
      const state = await relayState();
      assert.equal(state.writes.length, 1);
      assert.equal(Object.values(state.conversations).reduce((n, c) => n + c.messages.length, 0), 1);
      const lookups = (await h.control("/__fake/log")).filter((e) => e.method === "GET" && e.path.startsWith("/api/message-operations/"));
      assert.equal(lookups.length, 1);
      assert.deepEqual(unexpected(watch.problems), []);
    } finally {
      await close();
    }
  });
});
