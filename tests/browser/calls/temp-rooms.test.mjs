// Temporary voice rooms between two pages on the fake conference: one account
// makes a quick room and is in it at once, invites its friend, who joins from
// the channel list, and the room's owner closes it to newcomers. Screenshots go
// to /work/shots/gametemp/.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { after, before, beforeEach, describe, it } from "node:test";
import { SEED } from "../../fakes/chat-server/routes/community.mjs";
import { FAKE_MEDIA_FLAGS, unexpected } from "../support/chromium.mjs";
import { startHarness } from "../chat/harness.mjs";

const shots = "/work/shots/gametemp/";
const SPACE = 'button[aria-label^="Zanvo Лаборатория"]';
const LIVE = ".call-connection-text strong.live";
const PANEL = ".zv-temp-rooms";

let h;
before(async () => {
  h = await startHarness({ chromiumArgs: FAKE_MEDIA_FLAGS });
  mkdirSync(shots, { recursive: true });
});
after(() => h?.close());
beforeEach(() => h.control("/__fake/reset", {}));

async function sessionOf(userId) {
  return (await h.control("/__fake/people/session", { user_id: userId })).access_token;
}

async function openAs(userId) {
  const token = await sessionOf(userId);
  const init = (t) => {
    if (!sessionStorage.getItem("zv-test-started")) {
      sessionStorage.setItem("zv-test-started", "1");
      localStorage.setItem("zanvo_chat_token", t);
    }
  };
  return h.open("index.html", { init, arg: token });
}

async function tokenRequest(channelId, token) {
  const res = await fetch(`${h.chat.origins.global}/api/channels/${channelId}/livekit-token`, { method: "POST", headers: { Authorization: `Bearer ${token}` } });
  return res.status;
}

const voiceMembers = (page) => page.locator(".voice-members .voice-member-name").allTextContents();

describe("temporary voice rooms", () => {
  it("a quick room is created and joined, the friend is invited and joins, and the owner closes it", async () => {
    const a = await h.openSignedIn();
    const b = await openAs(SEED.users.mira.id);
    try {
      await a.page.click(SPACE);
      await b.page.click(SPACE);
      await a.page.waitForSelector(PANEL);
      await a.page.locator(PANEL).screenshot({ path: shots + "temp-room-panel.png" });
      await a.page.click(`${PANEL} button:has-text("Создать и войти")`);
      await a.page.waitForSelector(LIVE, { timeout: 15_000 });
      await a.page.waitForSelector('.zv-channel.connected:has-text("Быстрая комната")');
      const [room] = await h.control("/__fake/temp-rooms");
      assert.equal(room.name, "Быстрая комната");
      assert.equal(room.user_limit, 6);

      // Connected: the invitation into the room reaches the friend's page.
      const invite = a.page.locator(`${PANEL} button:has-text("Пригласить")`);
      assert.equal(await invite.isDisabled(), true);
      await a.page.selectOption('select[aria-label="Друг для приглашения в голос"]', { label: "Мира Соколова" });
      await invite.click();
      await b.page.waitForSelector('.call-invite-text:has-text("зовёт в Быстрая комната")', { timeout: 10_000 });

      // The other member's list gained the room; she joins it from there.
      await b.page.locator(".zv-channel", { hasText: "Быстрая комната" }).click();
      await b.page.waitForSelector(LIVE, { timeout: 15_000 });
      for (const { page } of [a, b]) {
        await page.waitForFunction(() => document.querySelectorAll(".voice-members .voice-member").length === 2, null, { timeout: 15_000 });
        assert.deepEqual((await voiceMembers(page)).sort(), ["Мира Соколова", "Тестер"]);
      }
      // Only the room's maker may close it; Мира owns the space, not the room.
      assert.equal(await b.page.locator(`${PANEL} button:has-text("Закрыть комнату")`).count(), 0);
      await a.page.locator(PANEL).screenshot({ path: shots + "temp-room-panel-connected.png" });

      const nika = await sessionOf(SEED.users.nika.id);
      assert.equal(await tokenRequest(room.id, nika), 200);
      await a.page.click(`${PANEL} button:has-text("Закрыть комнату")`);
      await a.page.waitForSelector(`${PANEL} button:has-text("Открыть комнату")`, { timeout: 10_000 });
      assert.equal((await h.control("/__fake/temp-rooms"))[0].is_private, true);
      // Closed to newcomers, and the two inside stay in the call.
      assert.equal(await tokenRequest(room.id, nika), 403);
      assert.equal(await a.page.locator(LIVE).count(), 1);
      assert.equal(await b.page.locator(LIVE).count(), 1);
      await a.page.screenshot({ path: shots + "temp-room-locked.png" });

      await a.page.click(`${PANEL} button:has-text("Открыть комнату")`);
      await a.page.waitForSelector(`${PANEL} button:has-text("Закрыть комнату")`, { timeout: 10_000 });
      assert.equal(await tokenRequest(room.id, nika), 200);
      for (const { watch } of [a, b]) assert.deepEqual(unexpected(watch.problems), []);
    } finally {
      await a.close();
      await b.close();
    }
  });

  it("a configured room is made with its name and places; a malformed answer is refused and joins nothing", async () => {
    const a = await h.openSignedIn();
    try {
      await a.page.click(SPACE);
      await a.page.click(`${PANEL} button:has-text("Настроить комнату")`);
      const name = a.page.locator('input[name="temp_name"]');
      assert.equal(await name.inputValue(), "Игровая комната");
      await name.fill("   ");
      assert.equal(await a.page.locator(`${PANEL} button[type="submit"]`).isDisabled(), true);
      await name.fill("Рейд по средам");
      await a.page.fill('input[name="temp_places"]', "3");

      await h.control("/__fake/temp-rooms", { answer: "bad-id" });
      await a.page.click(`${PANEL} button[type="submit"]`);
      await a.page.waitForSelector(`${PANEL} [role="alert"]:has-text("Некорректные данные комнаты")`);
      assert.equal(await a.page.locator(".call-dock").count(), 0);
      assert.equal(await name.inputValue(), "Рейд по средам");

      await a.page.click(`${PANEL} button[type="submit"]`);
      await a.page.waitForSelector(LIVE, { timeout: 15_000 });
      await a.page.waitForSelector('.zv-channel.connected:has-text("Рейд по средам")');
      assert.equal(await a.page.locator(".zv-temp-form").count(), 0);
      const made = (await h.control("/__fake/temp-rooms")).filter((r) => r.name === "Рейд по средам");
      assert.deepEqual(made.map((r) => r.user_limit), [3, 3]);
      assert.deepEqual(unexpected(a.watch.problems), []);
    } finally {
      await a.close();
    }
  });
});
