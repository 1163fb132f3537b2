// Community settings in chromium with the owner (Мира) and a member (the
// tester) on the fake server: the owner creates a role, gives it to the member
// and makes the member a moderator, who then may manage channels; the member
// could not open the owner's settings before. Screenshot:
// /work/shots/commset/community-settings.png.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { after, before, beforeEach, describe, it } from "node:test";
import { TEST_ACCOUNT } from "../../fakes/chat-server/routes/auth.mjs";
import { unexpected } from "../support/chromium.mjs";
import { startHarness } from "./harness.mjs";
import { button, label, openAs } from "./settings-support.mjs";

const shots = process.env.ZANVO_SHOTS ?? "/work/shots/commset/";
const DIALOG = '[role="dialog"][aria-labelledby="cm-title"]';
const MENU = "Меню сервера Zanvo Лаборатория";
const SETTINGS_ITEM = '[role="menuitem"]:has-text("Настройки сервера")';

let h;
before(async () => {
  h = await startHarness();
  mkdirSync(shots, { recursive: true });
});
after(() => h?.close());
beforeEach(() => h.control("/__fake/reset", {}));

describe("community settings", () => {
  it("the owner creates a role, gives it to the member and makes the member a moderator", async () => {
    const owner = await openAs(h, "mira");
    const member = await openAs(h, "tester");
    try {
      // A plain member has no way into the settings of the server or its channels.
      await member.page.click(label(MENU));
      await member.page.waitForSelector(`[role="menu"] >> text=Скопировать приглашение`);
      assert.equal(await member.page.$(SETTINGS_ITEM), null);
      await member.page.keyboard.press("Escape");
      assert.equal(await member.page.$(label("Настройки канала")), null);

      const { page } = owner;
      await page.click(label(MENU));
      await page.click(SETTINGS_ITEM);
      await page.waitForSelector(DIALOG);
      assert.equal(await page.textContent(`${DIALOG} .zv-dialog-eyebrow`), "НАСТРОЙКИ СООБЩЕСТВА");
      // The overview carries the owner's scene editor.
      await page.waitForSelector(`${DIALOG} :text("4 участников"), ${DIALOG} .cm-figures`);
      writeFileSync(shots + "community-overview.png", await (await page.$(DIALOG)).screenshot());
      await page.click(`${DIALOG} nav ${button("Роли и участники")}`);
      await page.waitForSelector(`${DIALOG} ${label("Изменить роль Игрок")}`);
      await page.fill(`${DIALOG} input[placeholder="Например: Свои люди"]`, "Свои люди");
      await page.check(`${DIALOG} .cm-rights label:has-text("Модерировать сообщения и выдавать тайм-ауты") input`);
      await page.click(`${DIALOG} ${button("Добавить")}`);
      await page.waitForSelector(`${DIALOG} ${label("Изменить роль Свои люди")}`);
      assert.equal(await page.textContent(`${DIALOG} .cs-footer-status`), "Изменения сохранены");

      const roleSelect = `${DIALOG} select${label("Роль @" + TEST_ACCOUNT.user.username)}`;
      await page.waitForSelector(`${roleSelect} option:has-text("Свои люди")`, { state: "attached" });
      await page.selectOption(roleSelect, { label: "Свои люди" });
      await page.waitForFunction((s) => document.querySelector(s)?.selectedOptions[0]?.textContent === "Свои люди", roleSelect);
      const moderatorBox = `${DIALOG} input${label("Модератор @" + TEST_ACCOUNT.user.username)}`;
      assert.equal(await page.isChecked(moderatorBox), false);
      await page.click(moderatorBox);
      await page.waitForFunction((s) => document.querySelector(s)?.checked === true, moderatorBox);
      writeFileSync(shots + "community-settings.png", await (await page.$(DIALOG)).screenshot());
      await page.click(`${DIALOG} ${button("Готово")}`);
      await page.waitForSelector(DIALOG, { state: "detached" });

      // The member now carries the role and, as a moderator, the settings entries.
      await member.page.waitForSelector('.zv-member:has-text("Тестер"):has-text("Свои люди"), .zv-user-panel:has-text("Свои люди")');
      await member.page.waitForSelector(label("Настройки канала"));
      await member.page.click(label(MENU));
      await member.page.click(SETTINGS_ITEM);
      await member.page.waitForSelector(DIALOG);
      const sections = await member.page.$$eval(`${DIALOG} nav button`, (els) => els.map((e) => e.textContent));
      assert.deepEqual(sections, ["Обзор", "Категории", "Эмодзи и звуки"]);
      assert.ok((await member.page.textContent(DIALOG)).includes("Название изменяет только владелец."));
      assert.deepEqual(unexpected(owner.watch.problems), []);
    } finally {
      await owner.close();
      await member.close();
    }
  });
});
