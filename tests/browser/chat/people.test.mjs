// Presence, the profile card with blocks and the profile dialog in the
// signed-in client, with two accounts on the fake chat server. Screenshots of
// the card and the dialog go to $ZANVO_SHOTS (or test-results/chat/).
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { after, before, beforeEach, describe, it } from "node:test";
import { TEST_ACCOUNT } from "../../fakes/chat-server/routes/auth.mjs";
import { SEED } from "../../fakes/chat-server/routes/community.mjs";
import { unexpected } from "../support/chromium.mjs";
import { repo, startHarness } from "./harness.mjs";

const shots = (process.env.ZANVO_SHOTS ?? repo + "test-results/chat") + "/";

let h;

before(async () => {
  h = await startHarness();
  mkdirSync(shots, { recursive: true });
});
after(() => h?.close());
beforeEach(() => h.control("/__fake/reset", {}));

async function waitFor(check, what, timeout = 8_000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) assert.fail("timed out waiting for " + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** A page signed in as a seed user other than the test account. */
async function openAs(userId, options) {
  const { access_token } = await h.control("/__fake/people/session", { user_id: userId });
  const init = (t) => {
    if (!sessionStorage.getItem("zv-test-started")) {
      sessionStorage.setItem("zv-test-started", "1");
      localStorage.setItem("zanvo_chat_token", t);
    }
  };
  return h.open("index.html", { ...options, init, arg: access_token });
}

async function openSpace(page) {
  await page.click('button[aria-label^="Zanvo Лаборатория"]');
  await page.waitForSelector(".zv-members .zv-member");
}

const member = (page, name) => page.locator(".zv-member", { hasText: name });
const card = (page) => page.getByRole("dialog", { name: "Профиль пользователя" });
const settings = (page) => page.getByRole("dialog", { name: "Настройки профиля" });

describe("people", () => {
  it("blocks a user from the card and the blocked list follows every change", async () => {
    const { page, watch, close } = await h.openSignedIn({ viewport: { width: 1280, height: 860 } });
    try {
      await openSpace(page);
      // A name in a message row opens the card for that message.
      await page.locator(".message-author", { hasText: "Мира Соколова" }).first().click();
      await card(page).getByText("Пожаловаться на сообщение").waitFor();
      await card(page).getByRole("button", { name: "Закрыть профиль" }).click();
      await card(page).waitFor({ state: "detached" });
      await member(page, "Лев Котов").click();
      await card(page).getByText("ИГРАЕТ В").waitFor();
      await card(page).getByText("Factorio").waitFor();
      await page.screenshot({ path: shots + "profile-card.png" });
      await card(page).getByRole("button", { name: "Заблокировать" }).click();
      await card(page).getByRole("button", { name: "Разблокировать" }).waitFor();
      // A blocked user's game is not shown.
      assert.equal(await card(page).getByText("ИГРАЕТ В").count(), 0);
      const blocks = await h.control("/__fake/people");
      assert.deepEqual(blocks.blocks[TEST_ACCOUNT.user.id], [SEED.users.lev.id]);
      await page.keyboard.press("Escape");
      await card(page).waitFor({ state: "detached" });

      await page.click('button[aria-label="Настройки профиля"]');
      const list = settings(page).locator(".zv-blocked");
      await list.locator(".zv-blocked-list", { hasText: "Лев Котов" }).waitFor();
      assert.equal(await list.locator(".zv-blocked-count").innerText(), "1");
      await page.screenshot({ path: shots + "profile-dialog.png" });

      // The name in the list opens the card over the dialog; unblocking there refreshes the list beneath.
      await list.getByRole("button", { name: "Лев Котов" }).click();
      await card(page).getByRole("button", { name: "Разблокировать" }).click();
      await card(page).getByText("Готово").waitFor();
      await list.getByText("Список пуст").waitFor();
      await page.keyboard.press("Escape");
      await card(page).waitFor({ state: "detached" });
      assert.equal(await settings(page).count(), 1, "Escape closed only the card");
      assert.deepEqual(unexpected(watch.problems), []);
    } finally {
      await close();
    }
  });

  it("a presence change on one account shows on the other", async () => {
    const a = await h.openSignedIn();
    const b = await openAs(SEED.users.mira.id);
    try {
      await openSpace(b.page);
      const tester = member(b.page, "Тестер");
      await tester.locator('.zv-avatar-dot[data-status="online"]').waitFor();

      await a.page.click('button[aria-label="Открыть карточку профиля"]');
      const own = a.page.getByRole("region", { name: "Ваш профиль" });
      await own.getByRole("button", { name: /Не беспокоить/ }).click();
      await own.getByRole("button", { name: /Не беспокоить/, pressed: true }).waitFor();
      await a.page.screenshot({ path: shots + "own-card.png" });
      await tester.locator('.zv-avatar-dot[data-status="dnd"]').waitFor();

      await own.getByPlaceholder("Что у вас нового?").fill("  Пишу тесты ");
      await own.getByRole("button", { name: "Сохранить статус" }).click();
      await tester.locator(".zv-member-line", { hasText: "Пишу тесты" }).waitFor();
      await a.page.locator(".zv-user-detail", { hasText: "Пишу тесты" }).waitFor();
      // The status form kept the mode.
      await tester.locator('.zv-avatar-dot[data-status="dnd"]').waitFor();

      await own.getByRole("button", { name: /Невидимый/ }).click();
      await b.page.locator(".zv-member-group", { hasText: "Не в сети" }).locator(".zv-member", { hasText: "Тестер" }).waitFor();
      const patches = (await h.control("/__fake/log")).filter((e) => e.method === "PATCH" && e.path === "/api/social/presence").map((e) => JSON.parse(e.body));
      assert.deepEqual(patches, [
        { mode: "dnd", custom_status: null },
        { mode: "dnd", custom_status: "Пишу тесты" },
        { mode: "invisible", custom_status: "Пишу тесты" },
      ]);
      assert.deepEqual(unexpected(a.watch.problems), []);
      assert.deepEqual(unexpected(b.watch.problems), []);
    } finally {
      await a.close();
      await b.close();
    }
  });

  it("saves the profile and then the presence; without presence on the server only the profile", async () => {
    const { page, watch, close } = await h.openSignedIn();
    try {
      await page.click('button[aria-label="Настройки профиля"]');
      const dialog = settings(page);
      await dialog.getByLabel("Имя").fill("Тестер Второй");
      await dialog.getByLabel("О себе").fill("Проверяю профиль");
      await dialog.getByRole("tab", { name: "Картинки" }).click();
      await dialog.getByText("Нет баннера").waitFor();
      await page.screenshot({ path: shots + "profile-pictures.png" });
      await dialog.getByRole("tab", { name: "Статус" }).click();
      await dialog.getByText("Отошёл").click();
      await dialog.getByText("Вы временно не у компьютера").waitFor();
      await page.screenshot({ path: shots + "profile-status.png" });
      await dialog.getByRole("button", { name: "Сохранить" }).click();
      await dialog.waitFor({ state: "detached" });
      await page.locator(".zv-wp-name", { hasText: "Тестер Второй" }).waitFor();
      const writes = (await h.control("/__fake/log")).filter((e) => e.method === "PATCH").map((e) => e.path);
      assert.deepEqual(writes, ["/api/auth/me", "/api/social/presence"]);
      const me = (await h.control("/__fake/log")).find((e) => e.method === "PATCH" && e.path === "/api/auth/me");
      assert.deepEqual(JSON.parse(me.body), {
        display_name: "Тестер Второй",
        username: "tester",
        avatar_color: "#5ae1c2",
        bio: "Проверяю профиль",
        favorite_games: "",
        banner_color: "#6554c0",
      });
      assert.deepEqual(unexpected(watch.problems), []);
    } finally {
      await close();
    }

    await h.control("/__fake/reset", {});
    await h.control("/__fake/fault", { path: "/api/social/presence", mode: "status", status: 404 });
    const second = await h.openSignedIn();
    try {
      await second.page.click('button[aria-label="Настройки профиля"]');
      const dialog = settings(second.page);
      await dialog.getByRole("tab", { name: "Статус" }).click();
      await dialog.getByText("Сервер пока не поддерживает статусы.").waitFor();
      assert.equal(await dialog.locator('input[name="mode"]').first().isDisabled(), true);
      assert.equal(await dialog.getByPlaceholder("Например: работаю над релизом").isDisabled(), true);
      await dialog.getByRole("tab", { name: "Профиль" }).click();
      await dialog.getByLabel("Имя").fill("Без статусов");
      await dialog.getByRole("button", { name: "Сохранить" }).click();
      await dialog.waitFor({ state: "detached" });
      const writes = (await h.control("/__fake/log")).filter((e) => e.method === "PATCH").map((e) => e.path);
      assert.deepEqual(writes, ["/api/auth/me"]);
    } finally {
      await second.close();
    }
  });
});
