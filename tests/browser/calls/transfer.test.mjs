// A call moves between two pages of one account through the island: the first
// offers it, the second is asked "Продолжить звонок здесь?" and takes it over,
// and the first page's call ends. Screenshots go to /work/shots/island/.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { after, before, beforeEach, describe, it } from "node:test";
import { FAKE_MEDIA_FLAGS, unexpected } from "../support/chromium.mjs";
import { startHarness } from "../chat/harness.mjs";

const shots = "/work/shots/island/";
const SPACE = 'button[aria-label^="Zanvo Лаборатория"]';
const LIVE = ".call-connection-text strong.live";
const PEARL = 'button[aria-label="Zanvo Island"]';
const PANEL = '[role="dialog"][aria-label="Панель Island"]';
const PROMPT = '[role="alertdialog"][aria-label="Продолжить звонок здесь?"]';

let h;
before(async () => {
  h = await startHarness({ chromiumArgs: FAKE_MEDIA_FLAGS });
  mkdirSync(shots, { recursive: true });
});
after(() => h?.close());
beforeEach(() => h.control("/__fake/reset", {}));

async function joinVoiceChannel(page) {
  await page.click(SPACE);
  await page.locator(".zv-channel", { hasText: "Голосовая" }).click();
  await page.waitForSelector(LIVE, { timeout: 15_000 });
}

async function offer(page) {
  await page.click(PEARL);
  await page.locator(PANEL).getByRole("button", { name: "На другое устройство" }).click();
  await page.locator(PANEL).getByText("Откройте Chat с тем же аккаунтом в течение минуты", { exact: false }).waitFor();
}

describe("call transfer between two pages of one account", () => {
  it("the second page takes the call over and the first one's call ends", async () => {
    const a = await h.openSignedIn();
    const b = await h.openSignedIn();
    try {
      await b.page.waitForSelector(PEARL);
      await joinVoiceChannel(a.page);
      await offer(a.page);
      await a.page.locator(PANEL).getByRole("button", { name: "Отменить перенос" }).waitFor();
      await a.page.locator(PANEL).screenshot({ path: shots + "island-panel-offer.png" });
      // The offering page never asks itself.
      assert.equal(await a.page.locator(PROMPT).count(), 0);

      const prompt = b.page.locator(PROMPT);
      await prompt.waitFor({ timeout: 10_000 });
      assert.match(await prompt.textContent(), /На другом устройстве звонок завершится\. Микрофон и камера будут выключены\./);
      await b.page.screenshot({ path: shots + "transfer-prompt.png" });
      await prompt.getByRole("button", { name: "Продолжить здесь" }).click();
      await b.page.waitForSelector(LIVE, { timeout: 15_000 });
      await prompt.waitFor({ state: "detached" });
      // Joined without the microphone published.
      await b.page.waitForSelector('.call-mic[aria-pressed="true"]');
      await a.page.waitForSelector(".call-dock", { state: "detached", timeout: 15_000 });
      // One caller left in the room: the second page.
      const { rooms } = await h.control("/__fake/calls");
      assert.equal(Object.values(rooms).flat().length, 1);
      for (const { watch } of [a, b]) assert.deepEqual(unexpected(watch.problems), []);
    } finally {
      await a.close();
      await b.close();
    }
  });

  it("a personal call moves too, into the same conversation's room", async () => {
    const a = await h.openSignedIn();
    const b = await h.openSignedIn();
    try {
      await b.page.waitForSelector(PEARL);
      await a.page.click('.dm-row[aria-label^="Диалог с Мира Соколова"]');
      await a.page.click(".dm-call");
      await a.page.waitForSelector(LIVE, { timeout: 15_000 });
      await offer(a.page);
      const prompt = b.page.locator(PROMPT);
      await prompt.waitFor({ timeout: 10_000 });
      await prompt.getByRole("button", { name: "Продолжить здесь" }).click();
      await b.page.waitForSelector(LIVE, { timeout: 15_000 });
      await a.page.waitForSelector(".call-dock", { state: "detached", timeout: 15_000 });
      const { rooms } = await h.control("/__fake/calls");
      assert.deepEqual(Object.keys(rooms).map((id) => id.startsWith("direct:")), [true]);
      assert.equal(Object.values(rooms).flat().length, 1);
      for (const { watch } of [a, b]) assert.deepEqual(unexpected(watch.problems), []);
    } finally {
      await a.close();
      await b.close();
    }
  });

  it("a declined or cancelled offer leaves the second page idle; a malformed one is never shown", async () => {
    const a = await h.openSignedIn();
    const b = await h.openSignedIn();
    try {
      await b.page.waitForSelector(PEARL);
      await joinVoiceChannel(a.page);
      await offer(a.page);
      const prompt = b.page.locator(PROMPT);
      await prompt.waitFor({ timeout: 10_000 });
      await prompt.getByRole("button", { name: "Отклонить" }).click();
      await prompt.waitFor({ state: "detached" });
      // The first page hears that its offer is gone.
      await a.page.locator(PANEL).getByRole("button", { name: "На другое устройство" }).waitFor({ timeout: 10_000 });

      // Offered and cancelled before the other page answers: nothing stays.
      await a.page.locator(PANEL).getByRole("button", { name: "На другое устройство" }).click();
      await prompt.waitFor({ timeout: 10_000 });
      await a.page.locator(PANEL).getByRole("button", { name: "Отменить перенос" }).click();
      await prompt.waitFor({ state: "detached", timeout: 10_000 });

      // A malformed answer (seconds 0, a bad id) is refused: no prompt on focus or resync.
      await h.control("/__fake/call-transfer", { answer: { id: "../x", seconds: 0 } });
      await b.page.evaluate(() => window.dispatchEvent(new Event("zanvo:thread-resync")));
      await b.page.waitForTimeout(500);
      assert.equal(await prompt.count(), 0);
      assert.equal(await b.page.locator(LIVE).count(), 0);
      for (const { watch } of [a, b]) assert.deepEqual(unexpected(watch.problems), []);
    } finally {
      await a.close();
      await b.close();
    }
  });
});
