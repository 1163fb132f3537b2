// Game activity: the status page of the profile settings stores the choice,
// the workspace reports the typed game, and another member sees it in the
// member list. Signing out sends no clearing report for the next account.
// Screenshots go to /work/shots/gametemp/.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { after, before, beforeEach, describe, it } from "node:test";
import { TEST_ACCOUNT } from "../../fakes/chat-server/routes/auth.mjs";
import { SEED } from "../../fakes/chat-server/routes/community.mjs";
import { unexpected } from "../support/chromium.mjs";
import { startHarness } from "./harness.mjs";

const shots = "/work/shots/gametemp/";
const SPACE = 'button[aria-label^="Zanvo Лаборатория"]';

let h;
before(async () => {
  h = await startHarness();
  mkdirSync(shots, { recursive: true });
});
after(() => h?.close());
beforeEach(() => h.control("/__fake/reset", {}));

const reports = async () => (await h.control("/__fake/game-activity")).filter((r) => r.user_id === TEST_ACCOUNT.user.id).map((r) => r.game);

async function until(fn, what) {
  for (let i = 0; i < 100; i++) {
    if (await fn()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail("timed out: " + what);
}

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

describe("game activity", () => {
  it("is off at first; a typed game is reported and shown to others, cut to 80 characters; off reports nothing", async () => {
    const a = await h.openSignedIn();
    const b = await openMira();
    try {
      await until(async () => (await reports()).length >= 1, "the report at mount");
      assert.deepEqual(await reports(), [""]);

      await a.page.click('button[aria-label="Настройки профиля"]');
      const dialog = a.page.getByRole("dialog", { name: "Настройки профиля" });
      await dialog.getByRole("tab", { name: "Статус" }).click();
      const field = dialog.locator('input[name="game_manual"]');
      assert.equal(await field.isDisabled(), true);
      assert.equal(await dialog.getByText("Определять известные игры на этом компьютере").count(), 0);
      await dialog.getByLabel("Показывать мою игру").check();
      await field.fill("Factorio: Space Age");
      await until(async () => (await reports()).at(-1) === "Factorio: Space Age", "the typed game");
      await dialog.locator(".zv-game-activity").screenshot({ path: shots + "game-activity-settings.png" });

      await b.page.click(SPACE);
      await b.page.waitForSelector('.zv-member:has-text("Тестер") .zv-member-line:has-text("Играет в Factorio: Space Age")', { timeout: 10_000 });

      // The field takes 80 characters; the stored record is what is sent after a reload.
      await field.fill("ж".repeat(100));
      assert.equal((await field.inputValue()).length, 80);
      await until(async () => (await reports()).at(-1) === "ж".repeat(80), "the long name cut");
      const stored = await a.page.evaluate((key) => JSON.parse(localStorage.getItem(key)), "zanvo.game." + TEST_ACCOUNT.user.id);
      assert.deepEqual(stored, { enabled: true, automatic: false, manual: "ж".repeat(80) });

      await dialog.getByLabel("Показывать мою игру").uncheck();
      await until(async () => (await reports()).at(-1) === "", "the cleared game");
      await b.page.waitForSelector('.zv-member:has-text("Тестер") .zv-member-line:not(:has-text("Играет в"))', { timeout: 10_000 });
      await a.page.keyboard.press("Escape");

      // Signing out: the workspace goes with the token already changed, so nothing is cleared.
      await dialog.waitFor({ state: "detached" });
      const before = (await reports()).length;
      await a.page.click('button[aria-label="Открыть карточку профиля"]');
      await a.page.click("text=Выйти из аккаунта");
      await a.page.waitForSelector(".zv-auth-form");
      await new Promise((r) => setTimeout(r, 500));
      assert.equal((await reports()).length, before);
      for (const { watch } of [a, b]) assert.deepEqual(unexpected(watch.problems), []);
    } finally {
      await a.close();
      await b.close();
    }
  });
});
