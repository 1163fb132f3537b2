// The quick switcher in chromium against the fake chat server: Ctrl+K opens it,
// "#" and "@" narrow to channels or conversations, Enter opens the selection,
// and from home it opens a channel of the community last open on the rail (here
// another server than the first). Screenshots: /work/shots/finding/switcher.png and switcher-all.png.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { after, before, beforeEach, describe, it } from "node:test";
import { unexpected } from "../support/chromium.mjs";
import { startHarness } from "./harness.mjs";

const shots = "/work/shots/finding/";
const DIALOG = '[role="dialog"][aria-label="Быстрый переход"]';

let h;
before(async () => {
  h = await startHarness();
  mkdirSync(shots, { recursive: true });
});
after(() => h?.close());
beforeEach(() => h.control("/__fake/reset", {}));

const names = (page) => page.$$eval(DIALOG + ' [role="option"] .qs-name', (els) => els.map((e) => e.textContent));
// The conversations arrive with the social overview, which may still be on its way.
async function expectNames(page, expected) {
  const want = JSON.stringify(expected);
  await page
    .waitForFunction(
      ([selector, want]) => JSON.stringify([...document.querySelectorAll(selector)].map((e) => e.textContent)) === want,
      [DIALOG + ' [role="option"] .qs-name', want],
      { timeout: 10000 },
    )
    .catch(() => {});
  assert.deepEqual(await names(page), expected);
}

async function switchTo(page, query, { via = "key" } = {}) {
  if (via === "key") await page.keyboard.press("Control+KeyK");
  else await page.click(".zv-switch-trigger");
  await page.waitForSelector(DIALOG);
  // Keys typed before the field has the focus would be lost.
  await page.waitForFunction((dialog) => document.activeElement?.matches(dialog + " input"), DIALOG);
  await page.keyboard.type(query);
}

describe("quick switcher", () => {
  it("Ctrl+K jumps between channels, to a conversation and to a channel of another server", async () => {
    const { page, watch, token, close } = await h.openSignedIn();
    try {
      const res = await fetch(h.chat.origins.global + "/api/spaces", {
        method: "POST",
        headers: { "Content-Type": "application/json", Authorization: "Bearer " + token },
        body: JSON.stringify({ name: "Второй сервер" }),
      });
      assert.equal(res.status, 200);
      await page.reload();
      await page.click('button[aria-label^="Zanvo Лаборатория"]');
      await page.waitForSelector(".channel-status--open");

      await switchTo(page, "#ре", { via: "trigger" });
      await expectNames(page, ["рейды"]);
      await page.keyboard.press("Enter");
      await page.waitForSelector(DIALOG, { state: "detached" });
      await page.waitForFunction(() => document.querySelector(".channel-header-name")?.textContent === "рейды");

      await switchTo(page, "@мира");
      await expectNames(page, ["Мира Соколова"]);
      await page.screenshot({ path: shots + "switcher.png" });
      await page.keyboard.press("Enter");
      await page.waitForSelector('.dm-view[aria-label="Диалог с Мира Соколова"]');

      // The other server becomes the open community; from home the switcher reaches its channels.
      await page.click('button[aria-label^="Второй сервер"]');
      await page.waitForFunction(() => document.querySelector(".zv-space-name")?.textContent === "Второй сервер");
      await page.click('button[aria-label="Друзья и личные сообщения"]');
      await switchTo(page, "#");
      await expectNames(page, ["общий", "Голосовой"]);
      assert.equal(await page.textContent(DIALOG + ' [role="option"] .qs-detail'), "Текстовый канал · Второй сервер");
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("ArrowDown");
      assert.equal(await page.getAttribute(DIALOG + ' [role="option"][aria-selected="true"]', "data-key"), await page.getAttribute(DIALOG + ' [role="option"] >> nth=0', "data-key"));
      await page.keyboard.press("Enter");
      await page.waitForSelector(DIALOG, { state: "detached" });
      await page.waitForFunction(() => document.querySelector(".channel-header-name")?.textContent === "общий" && !document.querySelector(".zv-workspace[data-home]"));
      assert.equal(await page.textContent(".zv-space-name"), "Второй сервер");

      // Escape closes; Ctrl+Shift+K is not the shortcut.
      await switchTo(page, "");
      await page.screenshot({ path: shots + "switcher-all.png" });
      await page.keyboard.press("Escape");
      await page.waitForSelector(DIALOG, { state: "detached" });
      await page.keyboard.press("Control+Shift+KeyK");
      assert.equal(await page.$(DIALOG), null);
      assert.deepEqual(unexpected(watch.problems), []);
    } finally {
      await close();
    }
  });
});
