// The winter season in the built client: it recolours the workspace's themed areas, and the
// holiday overlay steps aside while a settings backdrop is open. A screenshot goes to
// test-results/season/.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import { repo, startHarness } from "../chat/harness.mjs";
import { unexpected } from "../support/chromium.mjs";

const shots = repo + "test-results/season/";
let h;

before(async () => {
  h = await startHarness();
  mkdirSync(shots, { recursive: true });
});
after(() => h?.close());

// Background images and accent of the themed areas, as the page computes them.
const themedAreas = (page) =>
  page.evaluate(() => {
    const bg = (sel) => getComputedStyle(document.querySelector(sel)).backgroundImage;
    return {
      accent: getComputedStyle(document.querySelector(".zv-workspace")).getPropertyValue("--zv-accent").trim(),
      content: bg(".zv-workspace"),
      rail: bg(".zv-rail"),
      sidebar: bg(".zv-sidebar"),
      panel: bg(".zv-user-panel"),
    };
  });

// Stored as the settings section stores it: the hook re-renders on "zv:studio".
const setWinter = (page, theme) =>
  page.evaluate((t) => {
    localStorage.setItem("zv.winter", t);
    window.dispatchEvent(new Event("zv:studio"));
  }, theme);

describe("the winter season in the workspace", () => {
  it("recolours accents and backgrounds with the season's colours, and none without a season", async () => {
    const { page, watch, close } = await h.openSignedIn();
    try {
      // The dark look: the interface theme follows the system, which headless chromium reports as light.
      await page.emulateMedia({ colorScheme: "dark" });
      await page.waitForSelector(".zv-user-panel");
      await page.waitForFunction(() => document.documentElement.dataset.theme === "midnight");
      await setWinter(page, "off");
      const plain = await themedAreas(page);
      assert.deepEqual(plain, { accent: "#6d7cff", content: "none", rail: "none", sidebar: "none", panel: "none" });

      await setWinter(page, "berry");
      await page.waitForSelector("html[data-winter=berry] .zv-holiday");
      const night = "rgba(61, 20, 43,";
      const low = "rgba(104, 33, 61,";
      const berry = await themedAreas(page);
      assert.equal(berry.accent, "#ffa6af");
      assert.ok(berry.content.includes(night), berry.content);
      assert.ok(berry.rail.includes(night), berry.rail);
      assert.ok(berry.sidebar.includes(night), berry.sidebar);
      assert.ok(berry.panel.includes(low), berry.panel);
      await page.screenshot({ path: `${shots}workspace-berry.png` });
      assert.deepEqual(unexpected(watch.problems), []);
    } finally {
      await close();
    }
  });

  it("hides the holiday overlay while the settings backdrop is open", async () => {
    const { page, close } = await h.openSignedIn();
    try {
      await setWinter(page, "fir");
      const shown = () => page.$eval(".zv-holiday", (e) => getComputedStyle(e).display !== "none");
      await page.waitForSelector(".zv-holiday");
      assert.equal(await shown(), true);
      await page.click('button[aria-label="Уведомления и звуки"]');
      await page.waitForSelector('[role="dialog"][aria-modal="true"]');
      assert.equal(await shown(), false);
      await page.keyboard.press("Escape");
      await page.waitForSelector('[role="dialog"][aria-modal="true"]', { state: "detached" });
      assert.equal(await shown(), true);
    } finally {
      await close();
    }
  });
});
