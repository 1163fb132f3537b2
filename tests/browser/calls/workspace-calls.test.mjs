// Calls between two pages in chromium with its fake devices, through the test
// build's fake conference: both accounts join one voice channel from the channel
// list and see each other in it, and a personal call started from a conversation
// is accepted on the other account. Screenshots go to /work/shots/callwire/.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { after, before, beforeEach, describe, it } from "node:test";
import { SEED } from "../../fakes/chat-server/routes/community.mjs";
import { FAKE_MEDIA_FLAGS, unexpected } from "../support/chromium.mjs";
import { startHarness } from "../chat/harness.mjs";

const shots = "/work/shots/callwire/";
const SPACE = 'button[aria-label^="Zanvo Лаборатория"]';
const LIVE = ".call-connection-text strong.live";

let h;
before(async () => {
  h = await startHarness({ chromiumArgs: FAKE_MEDIA_FLAGS });
  mkdirSync(shots, { recursive: true });
});
after(() => h?.close());
beforeEach(() => h.control("/__fake/reset", {}));

/** A page signed in as Мира, the test account's friend and the space's owner. */
async function openMira() {
  const { access_token: token } = await h.control("/__fake/people/session", { user_id: SEED.users.mira.id });
  const init = (t) => {
    if (!sessionStorage.getItem("zv-test-started")) {
      sessionStorage.setItem("zv-test-started", "1");
      localStorage.setItem("zanvo_chat_token", t);
    }
  };
  return h.open("index.html", { init, arg: token });
}

async function joinVoiceChannel(page) {
  await page.click(SPACE);
  await page.locator(".zv-channel", { hasText: "Голосовая" }).click();
  await page.waitForSelector(LIVE, { timeout: 15_000 });
}

const members = (page) => page.locator(".voice-members .voice-member-name").allTextContents();

describe("calls between two pages", () => {
  it("both join one voice channel from the channel list and each sees the other", async () => {
    const a = await h.openSignedIn();
    const b = await openMira();
    try {
      await joinVoiceChannel(a.page);
      await joinVoiceChannel(b.page);
      for (const { page } of [a, b]) {
        await page.waitForFunction(() => document.querySelectorAll(".voice-members .voice-member").length === 2, null, { timeout: 15_000 });
        assert.deepEqual((await members(page)).sort(), ["Мира Соколова", "Тестер"]);
        assert.equal(await page.locator(".zv-channel.connected").count(), 1);
      }
      // Мира's custom status comes first on her panel; the test account has none.
      assert.equal(await a.page.locator(".zv-user-detail").textContent(), "В голосовом · Голосовая");
      await a.page.locator(".call-dock").screenshot({ path: shots + "call-dock.png" });
      await a.page.screenshot({ path: shots + "voice-channel-in-call.png" });

      // The mute button of the dock mutes the call; the other page sees the mark.
      await a.page.click('.call-dock button[aria-label="Микрофон"]');
      await a.page.waitForSelector('.call-mic.danger[aria-pressed="true"]');
      await b.page.waitForSelector('.voice-member:has-text("Тестер") [aria-label="Микрофон выключен"]', { timeout: 10_000 });

      // Hanging up leaves the other alone in the channel.
      await a.page.click('button[aria-label="Завершить голосовое соединение"]');
      await a.page.waitForSelector(".call-dock", { state: "detached" });
      await b.page.waitForFunction(() => document.querySelectorAll(".voice-members .voice-member").length === 1, null, { timeout: 15_000 });
      assert.deepEqual(await members(b.page), ["Мира Соколова"]);
      for (const { watch } of [a, b]) assert.deepEqual(unexpected(watch.problems), []);
    } finally {
      await a.close();
      await b.close();
    }
  });

  it("a personal call from the conversation rings the other account, which accepts it", async () => {
    const a = await h.openSignedIn();
    const b = await openMira();
    try {
      // Мира is at home, her social socket open.
      await b.page.waitForSelector(".zv-user-detail");
      await a.page.click('.dm-row[aria-label^="Диалог с Мира Соколова"]');
      await a.page.click(".dm-call");
      await a.page.waitForSelector(LIVE, { timeout: 15_000 });
      const ring = b.page.locator(".dm-ring");
      await ring.waitFor({ timeout: 15_000 });
      assert.match(await ring.textContent(), /Тестер звонит/);
      await ring.locator("button", { hasText: "Принять" }).click();
      await b.page.waitForSelector(LIVE, { timeout: 15_000 });
      await ring.waitFor({ state: "detached" });
      assert.match(await b.page.locator(".call-connection-text small").textContent(), /Тестер/);
      assert.match(await a.page.locator(".call-connection-text small").textContent(), /Мира Соколова/);
      await b.page.screenshot({ path: shots + "personal-call-accepted.png" });
      for (const { watch } of [a, b]) assert.deepEqual(unexpected(watch.problems), []);
    } finally {
      await a.close();
      await b.close();
    }
  });
});
