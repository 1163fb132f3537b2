// The community channel list with two accounts on the fake chat server: the
// owner reorders channels and categories by dragging and by the row menu, the
// member sees the new order and gets no tools to change it. Screenshots go to
// $ZANVO_SHOTS (or /work/shots/chanlist/).
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { after, before, beforeEach, describe, it } from "node:test";
import { SEED } from "../../fakes/chat-server/routes/community.mjs";
import { unexpected } from "../support/chromium.mjs";
import { startHarness } from "./harness.mjs";

const shots = (process.env.ZANVO_SHOTS ?? "/work/shots/chanlist") + "/";
const LAYOUT = `/api/spaces/${SEED.space}/layout`;

let h;

before(async () => {
  h = await startHarness();
  mkdirSync(shots, { recursive: true });
});
after(() => h?.close());
beforeEach(() => h.control("/__fake/reset", {}));

async function openAs(userId) {
  const { access_token } = await h.control("/__fake/people/session", { user_id: userId });
  const init = (t) => {
    if (!sessionStorage.getItem("zv-test-started")) {
      sessionStorage.setItem("zv-test-started", "1");
      localStorage.setItem("zanvo_chat_token", t);
    }
  };
  const opened = await h.open("index.html", { init, arg: access_token });
  await opened.page.click('button[aria-label^="Zanvo Лаборатория"]');
  await opened.page.waitForSelector(".zv-channel-item");
  return opened;
}

const openMember = async () => {
  const opened = await h.openSignedIn();
  await opened.page.click('button[aria-label^="Zanvo Лаборатория"]');
  await opened.page.waitForSelector(".zv-channel-item");
  return opened;
};

/** "Общее: общий новости | Игры: рейды Голосовая" as the side bar shows it. */
const order = (page) =>
  page.$$eval(".zv-channel-section", (sections) =>
    sections
      .map((s) => `${s.querySelector(".zv-section-header span").textContent}: ${[...s.querySelectorAll(".zv-channel-name")].map((n) => n.textContent).join(" ")}`)
      .join(" | "),
  );

async function waitForOrder(page, expected, timeout = 8_000) {
  const end = Date.now() + timeout;
  let seen;
  while ((seen = await order(page)) !== expected) {
    if (Date.now() > end) assert.fail(`order stayed ${seen}, wanted ${expected}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const row = (id) => `[data-channel="${id}"] .zv-channel-line`;
const SERVER_ORDER = "Общее: общий новости | Игры: рейды Голосовая";
const { channels: ch } = SEED;

describe("channel list with an owner and a member", () => {
  it("the owner drags a channel and a category, uses the row menu, and the member sees each new order", async () => {
    const owner = await openAs(SEED.users.mira.id);
    const member = await openMember();
    try {
      await waitForOrder(owner.page, SERVER_ORDER);
      await waitForOrder(member.page, SERVER_ORDER);

      await owner.page.click('button[aria-label="Меню сервера Zanvo Лаборатория"]');
      const serverMenu = owner.page.getByRole("menu", { name: "Меню сервера Zanvo Лаборатория" });
      assert.deepEqual((await serverMenu.getByRole("menuitem").allTextContents()).map((t) => t.trim()), [
        "Скопировать приглашение",
        "Создать текстовый канал",
        "Создать форумный канал",
        "Создать голосовой канал",
        "Категории каналов",
        "Настройки сервера",
        "Эмодзи и звуки",
        "Роли и участники",
      ]);
      await owner.page.screenshot({ path: shots + "community-menu.png" });
      await owner.page.keyboard.press("Escape");
      await serverMenu.waitFor({ state: "detached" });

      // onto a row of another category: before that row
      await owner.page.dragAndDrop(row(ch.raids), `[data-channel="${ch.general}"]`);
      await waitForOrder(owner.page, "Общее: рейды общий новости | Игры: Голосовая");
      await waitForOrder(member.page, "Общее: рейды общий новости | Игры: Голосовая");

      // onto a section: the end of its category
      await owner.page.dragAndDrop(row(ch.general), '[data-section="' + SEED.categories.games + '"] .zv-section-header');
      await waitForOrder(member.page, "Общее: рейды новости | Игры: Голосовая общий");

      // a category header onto another category
      await owner.page.dragAndDrop('[data-section="' + SEED.categories.games + '"] .zv-section-row', '[data-section="' + SEED.categories.general + '"]');
      await waitForOrder(member.page, "Игры: Голосовая общий | Общее: рейды новости");

      // the row menu: Выше is not offered at the top; Ниже, Выше and another category
      await owner.page.click('button[aria-label="Меню канала рейды"]');
      const menu = owner.page.getByRole("menu", { name: "Меню канала рейды" });
      await menu.getByText("#рейды").waitFor();
      assert.equal(await menu.getByRole("menuitem", { name: "Выше" }).isDisabled(), true);
      await owner.page.screenshot({ path: shots + "channel-menu.png" });
      await menu.getByRole("menuitem", { name: "Ниже" }).click();
      await waitForOrder(member.page, "Игры: Голосовая общий | Общее: новости рейды");
      await owner.page.click('button[aria-label="Меню канала общий"]');
      await owner.page.getByRole("menu", { name: "Меню канала общий" }).getByRole("menuitem", { name: "Выше" }).click();
      await waitForOrder(member.page, "Игры: общий Голосовая | Общее: новости рейды");
      await owner.page.click('button[aria-label="Меню канала новости"]');
      await owner.page.getByRole("menu", { name: "Меню канала новости" }).getByRole("menuitemradio", { name: "Без категории" }).click();
      await waitForOrder(member.page, "Игры: общий Голосовая | Общее: рейды | Текстовые каналы: новости");

      // Escape closes the menu and hands focus back to its button
      await owner.page.click('button[aria-label="Меню канала рейды"]');
      // The menu listens for keys once it is open and has the focus.
      await owner.page.waitForFunction(() => document.activeElement?.closest('[role="menu"]'));
      await owner.page.keyboard.press("Escape");
      await owner.page.getByRole("menu", { name: "Меню канала рейды" }).waitFor({ state: "detached" });
      assert.equal(await owner.page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Меню канала рейды");

      const puts = (await h.control("/__fake/log")).filter((e) => e.method === "PUT" && e.path === LAYOUT).map((e) => JSON.parse(e.body));
      assert.equal(puts.length, 6);
      assert.deepEqual(puts.at(-1), {
        channels: [
          { id: ch.general, category_id: SEED.categories.games },
          { id: ch.voice, category_id: SEED.categories.games },
          { id: ch.raids, category_id: SEED.categories.general },
          { id: ch.news, category_id: null },
        ],
        categories: [SEED.categories.games, SEED.categories.general],
      });
      await owner.page.screenshot({ path: shots + "channel-list-owner.png" });
      await member.page.screenshot({ path: shots + "channel-list-member.png" });
      assert.deepEqual(unexpected(owner.watch.problems), []);
      assert.deepEqual(unexpected(member.watch.problems), []);
    } finally {
      await owner.close();
      await member.close();
    }
  });

  it("a member gets no tools to reorder, and the server refuses the member's layout", async () => {
    const member = await openMember();
    try {
      await waitForOrder(member.page, SERVER_ORDER);
      assert.equal(await member.page.locator('[aria-label^="Меню канала"]').count(), 0);
      assert.equal(await member.page.locator('[draggable="true"]').count(), 0);
      assert.equal(await member.page.locator('[aria-label^="Добавить канал"]').count(), 0);
      await member.page.click('button[aria-label="Меню сервера Zanvo Лаборатория"]');
      const items = await member.page.getByRole("menu", { name: "Меню сервера Zanvo Лаборатория" }).getByRole("menuitem").allTextContents();
      assert.deepEqual(items.map((t) => t.trim()), ["Скопировать приглашение"]);
      // The server refuses the member's layout whatever the page offers.
      const res = await fetch(h.chat.origins.global + LAYOUT, {
        method: "PUT",
        headers: { Authorization: "Bearer " + member.token, "Content-Type": "application/json" },
        body: JSON.stringify({ channels: [ch.raids, ch.general, ch.news, ch.voice].map((id) => ({ id, category_id: null })), categories: [] }),
      });
      assert.equal(res.status, 403);
      await member.page.reload();
      await member.page.click('button[aria-label^="Zanvo Лаборатория"]');
      await waitForOrder(member.page, SERVER_ORDER);
    } finally {
      await member.close();
    }
  });

  it("a refused save shows its error and the list returns to the server's order", async () => {
    const owner = await openAs(SEED.users.mira.id);
    try {
      await waitForOrder(owner.page, SERVER_ORDER);
      await h.control("/__fake/fault", { path: LAYOUT, method: "PUT", mode: "status", status: 409, body: { detail: "Список каналов устарел" }, times: 1 });
      await owner.page.click('button[aria-label="Меню канала рейды"]');
      await owner.page.getByRole("menu", { name: "Меню канала рейды" }).getByRole("menuitemradio", { name: "Общее" }).click();
      await owner.page.getByRole("alert").filter({ hasText: "Список каналов устарел" }).waitFor();
      await waitForOrder(owner.page, SERVER_ORDER);
      assert.deepEqual(unexpected(owner.watch.problems).filter((p) => !/409/.test(p)), []);
    } finally {
      await owner.close();
    }
  });
});
