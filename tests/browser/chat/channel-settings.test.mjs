// Channel settings in chromium with the owner (Мира) and a member (the tester)
// on the fake server: saving name, description and slow mode, which the member
// sees in the header; a channel made private to a role disappears for the
// member; pinning and unpinning through the pins panel. Screenshots:
// /work/shots/commset/channel-settings.png and pins.png.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { after, before, beforeEach, describe, it } from "node:test";
import { SEED } from "../../fakes/chat-server/routes/community.mjs";
import { unexpected } from "../support/chromium.mjs";
import { startHarness } from "./harness.mjs";
import { button, label, openAs, waitFor } from "./settings-support.mjs";

const shots = process.env.ZANVO_SHOTS ?? "/work/shots/commset/";
const DIALOG = '[role="dialog"][aria-labelledby="cs-title"]';

let h;
before(async () => {
  h = await startHarness();
  mkdirSync(shots, { recursive: true });
});
after(() => h?.close());
beforeEach(() => h.control("/__fake/reset", {}));

const channels = (page) => page.$$eval(".zv-channel-name", (els) => els.map((e) => e.textContent.trim()));

describe("channel settings", () => {
  it("the owner saves description and slow mode; the member sees the badge and has no settings", async () => {
    const owner = await openAs(h, "mira");
    const member = await openAs(h, "tester");
    try {
      assert.equal(await member.page.$(label("Настройки канала")), null);
      const { page } = owner;
      await page.click(label("Настройки канала"));
      await page.waitForSelector(DIALOG);
      assert.equal(await page.textContent(`${DIALOG} .zv-dialog-eyebrow`), "НАСТРОЙКИ КАНАЛА");
      assert.equal(await page.isDisabled(`${DIALOG} ${button("Сохранить")}`), true);
      await page.fill(`${DIALOG} textarea`, "Планы на вечер и новости сборок");
      await page.click(`${DIALOG} ${button("Свой интервал")}`);
      await page.fill(`${DIALOG} input[type="number"]`, "45");
      assert.equal(await page.textContent(`${DIALOG} .cs-counter`), "31 / 300");
      // Roles load into the access editor before the picture is taken.
      await page.waitForSelector(`${DIALOG} .cs-access:not([disabled])`);
      writeFileSync(shots + "channel-settings.png", await (await page.$(DIALOG)).screenshot());
      await page.click(`${DIALOG} ${button("Сохранить")}`);
      await page.waitForSelector(`${DIALOG} .cs-footer-status:text-is("Изменения сохранены")`);
      assert.equal(await page.textContent(".channel-header-topic"), "Планы на вечер и новости сборок");
      await page.keyboard.press("Escape");
      await page.waitForSelector(DIALOG, { state: "detached" });
      assert.equal(await page.textContent(".channel-slowmode"), " 45 сек");
      // The member's header follows the channel's socket.
      await member.page.waitForSelector('.channel-slowmode[title="Медленный режим: 45 сек."]');
      assert.equal(await member.page.textContent(".channel-header-topic"), "Планы на вечер и новости сборок");
      assert.deepEqual(unexpected(owner.watch.problems), []);
    } finally {
      await owner.close();
      await member.close();
    }
  });

  it("a channel made private to the founders disappears for the member", async () => {
    const owner = await openAs(h, "mira");
    const member = await openAs(h, "tester");
    try {
      const { page } = owner;
      assert.ok((await channels(member.page)).includes("новости"));
      // Opened from the channel list's row menu, without selecting the channel.
      await page.hover('.zv-channel:has-text("новости")');
      await page.click(label("Меню канала новости"));
      await page.click('[role="menuitem"]:has-text("Настройки канала")');
      await page.waitForSelector(`${DIALOG} .cs-access:not([disabled])`);
      assert.equal(await page.textContent("#cs-title"), "#новости");
      await page.check(`${DIALOG} .cs-access label:has-text("Приватный канал") input`);
      await page.check(`${DIALOG} .cs-roles label:has-text("Основатель") input`);
      await page.click(`${DIALOG} ${button("Сохранить доступ")}`);
      await page.waitForSelector(`${DIALOG} :text("Права сохранены. Подключения чата перепроверены.")`);
      const access = (await h.control("/__fake/community")).channels.find((c) => c.id === SEED.channels.news);
      assert.deepEqual([access.is_private, access.access_role_ids], [true, [SEED.roles.founder]]);
      await waitFor(async () => !(await channels(member.page)).includes("новости"), "the private channel to leave the member's list");
      assert.ok((await channels(page)).includes("новости"));
    } finally {
      await owner.close();
      await member.close();
    }
  });

  it("a pinned message shows in both pins panels; the owner unpins it and it leaves the member's", async () => {
    await h.control("/__fake/community/messages", { channel_id: SEED.channels.general, content: "Сбор в 20:00 у портала", author: "lev.k" });
    const owner = await openAs(h, "mira");
    const member = await openAs(h, "tester");
    try {
      const { page } = owner;
      await page.click(label("Закреплённые сообщения"));
      await page.waitForSelector(".pins-empty");
      const row = page.locator('.message:has-text("Сбор в 20:00 у портала")');
      await row.hover();
      await row.locator(label("Закрепить")).click();
      // The open panel reads again at once, not only on its 10 s round.
      await page.waitForSelector('.pins-card:has-text("Сбор в 20:00 у портала")', { timeout: 4_000 });
      await member.page.click(label("Закреплённые сообщения"));
      await member.page.waitForSelector('.pins-card:has-text("Сбор в 20:00 у портала")');
      assert.equal(await member.page.$(label("Открепить сообщение @lev.k")), null);
      writeFileSync(shots + "pins.png", await page.screenshot());
      await page.click(label("Открепить сообщение @lev.k"));
      await page.waitForSelector(".pins-empty");
      assert.equal(await page.textContent(".pins-empty h3"), "Важное — под рукой");
      // The member's panel reads again every 10 s.
      await member.page.waitForSelector(".pins-empty", { timeout: 15_000 });
      await page.click(label("Закрыть закрепы"));
      await page.waitForSelector(".pins-panel", { state: "detached" });
    } finally {
      await owner.close();
      await member.close();
    }
  });
});
