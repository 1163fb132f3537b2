// Voice notes in chromium with its fake microphone: hold the record button, release,
// send the draft, see the note in the conversation and play it from its row with its
// waveform; an upload whose answer fails its check sends nothing and keeps the draft.
// Screenshots go to /work/shots/voice/.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { after, before, beforeEach, describe, it } from "node:test";
import { FAKE_MEDIA_FLAGS, unexpected } from "../support/chromium.mjs";
import { startHarness } from "./harness.mjs";

const shots = "/work/shots/voice/";
const RECORD = '.dm-view button[aria-label="Удерживайте для записи, нажмите — переключить на кружок"]';

let h;
before(async () => {
  h = await startHarness({ chromiumArgs: FAKE_MEDIA_FLAGS });
  mkdirSync(shots, { recursive: true });
});
after(() => h?.close());
beforeEach(() => h.control("/__fake/reset", {}));

async function openMiraChat() {
  const opened = await h.openSignedIn();
  await opened.page.click('.dm-row[aria-label^="Диалог с Мира Соколова"]');
  await opened.page.waitForSelector('.dm-view textarea[placeholder^="Написать"]');
  return opened;
}

describe("voice notes", () => {
  it("records while held, sends the draft and plays it from the row with its waveform", async () => {
    const { page, watch, close } = await openMiraChat();
    try {
      const box = await page.locator(RECORD).boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.waitForSelector(".voice-recorder-status >> text=/^Запись 0:01 · отпустите для завершения$/", { timeout: 5_000 });
      await page.screenshot({ path: shots + "recorder.png" });
      await page.waitForTimeout(800);
      await page.mouse.up();

      // The draft waits with its own player and buttons; the text stays in the box.
      const draft = page.locator(".composer-voice-draft");
      await draft.waitFor();
      assert.match(await draft.textContent(), /Голосовое отправится отдельно\. Текст и файлы останутся в черновике\./);
      assert.match(await draft.locator(".voice-note-time").textContent(), /^0:0[12]$/);
      await page.screenshot({ path: shots + "draft.png" });
      await draft.locator("button", { hasText: "Отправить голосовое" }).click();
      await draft.waitFor({ state: "detached" });

      // The row shows the note (no placeholder text, no file card) with 64 bars.
      const row = page.locator(".dm-messages .message", { has: page.locator(".voice-note") }).last();
      await row.waitFor();
      assert.equal(await row.locator(".voice-bar").count(), 64);
      assert.equal(await row.locator(".message-text").count(), 0);

      // Playing fetches the audio of exactly its size and plays it.
      await row.locator('button[aria-label="Воспроизвести голосовое сообщение"]').click();
      await row.locator('button[aria-label="Пауза голосового сообщения"]').waitFor({ timeout: 5_000 });
      await row.locator(".voice-bar.played").first().waitFor({ timeout: 5_000 });
      await row.locator(".voice-note-speed").click();
      assert.equal(await row.locator(".voice-note-speed").textContent(), "1.5×");
      await page.screenshot({ path: shots + "voice-row.png" });
      await row.locator('button[aria-label="Воспроизвести голосовое сообщение"]').waitFor({ timeout: 10_000 });
      assert.equal(await row.locator('[role="alert"]').count(), 0);
      assert.deepEqual(unexpected(watch.problems), []);
      assert.deepEqual(await watch.violations(), []);
    } finally {
      await close();
    }
  });

  it("keeps the draft when the server's answer fails its check, and sends it on the retry", async () => {
    const { page, close } = await openMiraChat();
    try {
      await h.control("/__fake/voice", { upload: "bad-record" });
      const box = await page.locator(RECORD).boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      // Slid up: locked, the release does not end it; its own button does.
      await page.waitForSelector(".voice-recorder-status >> text=/^Запись/");
      await page.mouse.move(box.x + box.width / 2, box.y - 100, { steps: 4 });
      await page.mouse.up();
      const finish = page.locator(".voice-recorder-panel button", { hasText: "Закончить запись" });
      await finish.waitFor();
      assert.equal(await page.locator(".voice-recorder-panel button", { hasText: "Отменить запись" }).count(), 1);
      await page.waitForTimeout(600);
      await page.screenshot({ path: shots + "recorder-locked.png" });
      await finish.click();

      const draft = page.locator(".composer-voice-draft");
      await draft.locator("button", { hasText: "Отправить голосовое" }).click();
      await draft.locator('[role="alert"]').waitFor();
      assert.equal(
        await draft.locator('[role="alert"]').textContent(),
        "Неверный ответ голосового сервера. Черновик сохранён. Перед повтором проверьте историю.",
      );
      assert.equal(await page.locator(".dm-messages .voice-note").count(), 0);

      await h.control("/__fake/voice", {});
      await draft.locator("button", { hasText: "Отправить голосовое" }).click();
      await draft.waitFor({ state: "detached" });
      await page.locator(".dm-messages .voice-note").first().waitFor();
    } finally {
      await close();
    }
  });
});
