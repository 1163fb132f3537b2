// Interface themes in the signed-in client: a theme chosen in the profile
// dialog is on the page at once, survives a reload, follows the system while
// "Системная" is chosen, and an unknown stored value falls back to it.
// Screenshots of every theme go to SHOTS_DIR (default test-results/chat/themes/).
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { after, before, beforeEach, describe, it } from "node:test";
import { unexpected } from "../support/chromium.mjs";
import { repo, startHarness } from "./harness.mjs";

const shots = process.env.SHOTS_DIR ?? repo + "test-results/chat/themes/";
const THEMES = [
  ["light", "Светлая"],
  ["midnight", "Midnight"],
  ["violet", "Nitro Violet"],
  ["ocean", "Deep Ocean"],
  ["oled", "OLED Black"],
];

let h;

before(async () => {
  h = await startHarness();
  mkdirSync(shots, { recursive: true });
});
after(() => h?.close());
beforeEach(() => h.control("/__fake/reset", {}));

const rootTheme = (page) =>
  page.evaluate(() => [document.documentElement.dataset.theme, document.documentElement.dataset.themePreference, document.documentElement.style.colorScheme]);
const background = (page, selector) => page.locator(selector).first().evaluate((el) => getComputedStyle(el).backgroundColor);

describe("interface themes", () => {
  it("each theme applies at once, is stored, and survives a reload", async () => {
    const { page, watch, close } = await h.openSignedIn({ viewport: { width: 1280, height: 800 } });
    try {
      await page.waitForSelector(".zv-workspace");
      await page.emulateMedia({ colorScheme: "dark" });
      await page.waitForFunction(() => document.documentElement.dataset.theme === "midnight");
      assert.deepEqual(await rootTheme(page), ["midnight", "system", "dark"]);
      const seen = new Set();
      for (const [id, name] of THEMES) {
        await page.click('button[aria-label="Настройки профиля"]');
        const dialog = page.getByRole("dialog", { name: "Настройки профиля" });
        await dialog.getByRole("tab", { name: "Темы" }).click();
        await dialog.getByRole("button", { name: new RegExp(name) }).click();
        assert.deepEqual(await rootTheme(page), [id, id, id === "light" ? "light" : "dark"]);
        assert.equal(await dialog.getByRole("button", { name: new RegExp(name) }).getAttribute("aria-pressed"), "true");
        await page.screenshot({ path: `${shots}${id}-settings.png` });
        await page.keyboard.press("Escape");
        await dialog.waitFor({ state: "detached" });
        seen.add(await background(page, ".zv-sidebar"));
        await page.screenshot({ path: `${shots}${id}.png` });
      }
      // Every theme draws its own surfaces.
      assert.equal(seen.size, THEMES.length);

      await page.reload();
      await page.waitForSelector(".zv-workspace");
      assert.deepEqual(await rootTheme(page), ["oled", "oled", "dark"]);
      assert.equal(await page.evaluate(() => localStorage.getItem("zanvo.theme")), "oled");
      assert.deepEqual(unexpected(watch.problems), []);
    } finally {
      await close();
    }
  });

  it("'Системная' follows the system scheme; an unknown stored value reads as it", async () => {
    const { page, watch, close } = await h.openSignedIn();
    try {
      await page.waitForSelector(".zv-workspace");
      await page.evaluate(() => localStorage.setItem("zanvo.theme", "sepia"));
      await page.emulateMedia({ colorScheme: "light" });
      await page.reload();
      await page.waitForSelector(".zv-workspace");
      assert.deepEqual(await rootTheme(page), ["light", "system", "light"]);
      await page.emulateMedia({ colorScheme: "dark" });
      await page.waitForFunction(() => document.documentElement.dataset.theme === "midnight");

      // A fixed choice stops the following.
      await page.click('button[aria-label="Настройки профиля"]');
      const dialog = page.getByRole("dialog", { name: "Настройки профиля" });
      await dialog.getByRole("tab", { name: "Темы" }).click();
      await dialog.getByRole("button", { name: /Deep Ocean/ }).click();
      await page.emulateMedia({ colorScheme: "light" });
      await page.waitForTimeout(100);
      assert.deepEqual(await rootTheme(page), ["ocean", "ocean", "dark"]);
      await dialog.getByRole("tab", { name: "Эффекты" }).click();
      await dialog.getByRole("switch", { name: /Экономия ресурсов/ }).click();
      assert.equal(await page.evaluate(() => localStorage.getItem("zv.studio.eco")), "1");
      await page.screenshot({ path: `${shots}effects.png` });
      assert.deepEqual(unexpected(watch.problems), []);
    } finally {
      await close();
    }
  });
});
