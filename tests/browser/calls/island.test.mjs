// The island in a call between two accounts: the panel's call controls, the
// seats with spatial sound on the other's voice, the music, the inbox shortcut
// and hiding the island. Screenshots go to /work/shots/island/.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { after, before, beforeEach, describe, it } from "node:test";
import { SEED } from "../../fakes/chat-server/routes/community.mjs";
import { FAKE_MEDIA_FLAGS, unexpected } from "../support/chromium.mjs";
import { startHarness } from "../chat/harness.mjs";

const shots = "/work/shots/island/";
const SPACE = 'button[aria-label^="Zanvo Лаборатория"]';
const LIVE = ".call-connection-text strong.live";
const PEARL = 'button[aria-label="Zanvo Island"]';
const PANEL = '[role="dialog"][aria-label="Панель Island"]';

let h;
before(async () => {
  h = await startHarness({ chromiumArgs: [...FAKE_MEDIA_FLAGS, "--autoplay-policy=no-user-gesture-required"] });
  mkdirSync(shots, { recursive: true });
});
after(() => h?.close());
beforeEach(() => h.control("/__fake/reset", {}));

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

describe("the island", () => {
  it("in a call: microphone, seats with spatial sound on the other's voice, music, hang-up", async () => {
    const a = await h.openSignedIn();
    const b = await openMira();
    try {
      await joinVoiceChannel(a.page);
      await joinVoiceChannel(b.page);
      await a.page.waitForFunction(() => document.querySelectorAll(".voice-members .voice-member").length === 2, null, { timeout: 15_000 });
      await a.page.click(PEARL);
      const panel = a.page.locator(PANEL);
      assert.match(await panel.locator(".zv-island-speaker").textContent(), /^Говорит /);

      // Spatial sound: the switch shows the map and a seat slider; the other's voice gets its panner.
      const spatial = panel.getByRole("switch", { name: /Пространственный звук/ });
      assert.equal(await spatial.getAttribute("aria-checked"), "false");
      await spatial.click();
      await panel.getByText("Лучше в наушниках. 0° прямо, ±90° по бокам, дальше за спиной.").waitFor();
      assert.equal(await panel.locator(".zv-island-seat").textContent(), "М");
      const slider = panel.locator(".zv-island-angle");
      assert.match(await slider.textContent(), /^Мира Соколова · -?\d+°$/);
      await a.page.waitForSelector('audio[data-zv-plugins="1"]', { state: "attached", timeout: 10_000 });
      await slider.locator("input").fill("90");
      await panel.getByText("Мира Соколова · 90°").waitFor();
      assert.equal(await a.page.evaluate((id) => localStorage.getItem("zv.angle." + id), SEED.users.mira.id), "90");
      const seat = await panel.locator(".zv-island-seat").evaluate((el) => [el.style.left, el.style.top]);
      assert.deepEqual(seat, ["89%", "50%"]);

      // Music plays and stops; the pearl shows the microphone during the call.
      await panel.getByRole("button", { name: "Воспроизвести музыку" }).click();
      await panel.getByRole("button", { name: "Остановить музыку" }).waitFor();
      assert.equal(await panel.locator(".zv-island-error").count(), 0);
      await panel.screenshot({ path: shots + "island-panel.png" });
      await a.page.screenshot({ path: shots + "island-in-call.png" });
      await panel.getByRole("button", { name: "Остановить музыку" }).click();

      // Turning spatial sound off takes the panner out again.
      await spatial.click();
      await a.page.waitForSelector('audio[data-zv-plugins="0"]', { state: "attached", timeout: 10_000 });

      // The microphone button and the hang-up act on the call.
      await panel.getByRole("button", { name: "Выключить" }).click();
      await b.page.waitForSelector('.voice-member:has-text("Тестер") [aria-label="Микрофон выключен"]', { timeout: 10_000 });
      await panel.getByRole("button", { name: "Завершить звонок" }).click();
      await a.page.waitForSelector(".call-dock", { state: "detached" });
      for (const { watch } of [a, b]) assert.deepEqual(unexpected(watch.problems), []);
    } finally {
      await a.close();
      await b.close();
    }
  });

  it("outside a call: the inbox shortcut, Escape, the side switch and hiding the island", async () => {
    const a = await h.openSignedIn();
    try {
      await a.page.click(PEARL);
      const panel = a.page.locator(PANEL);
      await a.page.keyboard.press("Escape");
      await panel.waitFor({ state: "detached" });
      await a.page.click(PEARL);
      assert.equal(await panel.locator(".zv-island-call").count(), 0);
      await panel.getByRole("button", { name: "Переместить панель" }).click();
      assert.equal(await a.page.evaluate(() => localStorage.getItem("zv.island.side")), "left");
      await a.page.waitForSelector(".zv-island.side-left");
      const inbox = panel.locator(".zv-island-inbox");
      const text = (await inbox.textContent()).trim();
      if (text === "Настройки уведомлений") {
        await inbox.click();
        await a.page.waitForSelector("#zv-notify-title");
        await a.page.click('button[aria-label="Закрыть уведомления"]');
      } else {
        assert.match(text, /^Непрочитанных · \d+/);
        await inbox.click();
      }

      // Playing music, then hiding the island: the music stops with it.
      await a.page.evaluate(() => {
        const close = AudioContext.prototype.close;
        window.__closedContexts = 0;
        AudioContext.prototype.close = function () {
          window.__closedContexts++;
          return close.call(this);
        };
      });
      await a.page.click(PEARL);
      await panel.getByRole("button", { name: "Воспроизвести музыку" }).click();
      await panel.getByRole("button", { name: "Остановить музыку" }).waitFor();
      await panel.getByRole("button", { name: "Свернуть Island" }).click();
      await a.page.waitForSelector(PEARL, { state: "detached" });
      assert.equal(await a.page.evaluate(() => localStorage.getItem("zv.island")), "0");
      assert.equal(await a.page.evaluate(() => window.__closedContexts), 1);
      assert.deepEqual(unexpected(a.watch.problems), []);
    } finally {
      await a.close();
    }
  });
});
