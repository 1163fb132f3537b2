// The administration panel in the signed-in client against the fake chat
// server: an administrator resets a user's link and copies it, applies access
// with a quota, resolves a report; a malformed answer is refused with its text
// while the rest of the panel stays. Screenshots go to SHOTS_DIR
// (default test-results/chat/admin/).
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { after, before, beforeEach, describe, it } from "node:test";
import { ADMIN_ACCOUNT } from "../../fakes/chat-server/routes/admin.mjs";
import { TEST_ACCOUNT } from "../../fakes/chat-server/routes/auth.mjs";
import { SEED } from "../../fakes/chat-server/routes/community.mjs";
import { unexpected } from "../support/chromium.mjs";
import { repo, startHarness } from "./harness.mjs";

const shots = process.env.SHOTS_DIR ?? repo + "test-results/chat/admin/";

let h;

before(async () => {
  h = await startHarness();
  mkdirSync(shots, { recursive: true });
});
after(() => h?.close());
beforeEach(() => h.control("/__fake/reset", {}));

async function openAsAdmin() {
  const res = await fetch(h.chat.origins.global + "/api/auth/login", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email: ADMIN_ACCOUNT.email, password: ADMIN_ACCOUNT.password }),
  });
  assert.equal(res.status, 200);
  const token = (await res.json()).access_token;
  const opened = await h.open("index.html", {
    viewport: { width: 1280, height: 900 },
    init: (t) => {
      if (!sessionStorage.getItem("zv-test-started")) {
        sessionStorage.setItem("zv-test-started", "1");
        localStorage.setItem("zanvo_chat_token", t);
      }
    },
    arg: token,
  });
  await opened.page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: h.site.origin });
  await opened.page.click('button[aria-label="Админка"]');
  const panel = opened.page.getByRole("dialog", { name: "Управление Zanvo" });
  await panel.getByText("Зарегистрировано").waitFor();
  return { ...opened, panel };
}

describe("administration panel", () => {
  it("an administrator resets a link and copies it, applies access and resolves a report", async () => {
    await h.control("/__fake/admin/reports", { target_id: SEED.users.lev.id, reporter_id: TEST_ACCOUNT.user.id, reason: "Спам ссылками в канале", message_id: null });
    const { page, panel, watch, close } = await openAsAdmin();
    try {
      const tester = panel.locator('tr[data-user="tester"]');
      await tester.waitFor();
      await panel.getByText("Голосовой сервис отвечает").waitFor();
      await panel.locator(".zv-admin-report").waitFor();
      await page.screenshot({ path: shots + "panel.png" });
      await page.emulateMedia({ colorScheme: "dark" });
      await panel.getByRole("img", { name: "Количество сообщений по дням" }).scrollIntoViewIfNeeded();
      assert.equal(await panel.locator(".zv-admin-bar").count(), 14);
      assert.equal(await panel.locator('polyline[data-series="cpu"]').getAttribute("points").then((p) => p.split(" ").length), 23);
      await page.screenshot({ path: shots + "panel-charts.png" });
      await panel.locator(".zv-admin-report").scrollIntoViewIfNeeded();
      await page.screenshot({ path: shots + "panel-reports.png" });

      // Reset: the link carries the token and opens the reset page.
      await tester.getByRole("button", { name: "Восстановить пароль" }).click();
      const reset = panel.locator(".zv-admin-reset");
      await reset.getByText("Восстановить доступ: @tester").waitFor();
      await reset.getByLabel("Ваш текущий пароль администратора").fill(ADMIN_ACCOUNT.password);
      await reset.getByRole("button", { name: "Создать ссылку на 15 минут" }).click();
      const linkField = reset.getByLabel("Отправьте лично владельцу аккаунта");
      await linkField.waitFor();
      const link = await linkField.inputValue();
      assert.match(link, new RegExp("^" + h.chat.origins.global.replace(/[.]/g, "\\.") + "/#reset-password=[A-Za-z0-9_-]+$"));
      assert.equal(await reset.getByLabel("Ваш текущий пароль администратора").inputValue(), "");
      await reset.getByRole("button", { name: "Скопировать" }).click();
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), link);
      await panel.getByText("Создана ссылка восстановления").waitFor();
      await page.screenshot({ path: shots + "reset-link.png" });
      const token = decodeURIComponent(link.split("#reset-password=")[1]);
      const used = await fetch(h.chat.origins.global + "/api/auth/reset-password", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ token, new_password: "fresh-password-1" }),
      });
      assert.equal(used.status, 204);

      // Access: a quota of 0 and the banned box; an administrator's box is locked.
      const access = panel.locator("section", { has: page.getByRole("heading", { name: "Доступ к аккаунтам и лимиты" }) });
      const select = access.getByLabel("Пользователь");
      await select.selectOption({ label: "@admin" });
      assert.equal(await access.getByLabel("Заблокировать вход в аккаунт").isDisabled(), true);
      await select.selectOption({ label: "@nika" });
      await access.getByLabel("Лимит файлов, МБ").fill("0");
      await access.getByLabel("Заблокировать вход в аккаунт").check();
      await access.getByLabel("Ваш пароль администратора").fill(ADMIN_ACCOUNT.password);
      await access.getByRole("button", { name: "Применить к @nika" }).click();
      await access.getByText("Изменения сохранены").waitFor();
      const state = await h.control("/__fake/admin");
      assert.deepEqual(state.access[SEED.users.nika.id], { is_banned: true, upload_quota_bytes: 0 });
      await select.locator("option", { hasText: "@nika · заблокирован" }).waitFor({ state: "attached" });
      assert.equal(await access.getByLabel("Ваш пароль администратора").inputValue(), "");

      // The report: target and reporter by nickname; resolving removes its buttons.
      const report = panel.locator(".zv-admin-report");
      assert.match(await report.innerText(), /@lev\.k[\s\S]*Открыта[\s\S]*Спам ссылками в канале[\s\S]*От @tester/);
      await report.getByRole("button", { name: "Решена" }).click();
      await report.locator(".zv-admin-state", { hasText: "Решена" }).waitFor();
      assert.equal(await report.getByRole("button").count(), 0);
      assert.equal((await h.control("/__fake/admin")).reports[0].status, "resolved");

      await panel.getByRole("button", { name: "Закрыть админку" }).click();
      await panel.waitFor({ state: "detached" });
      assert.deepEqual(unexpected(watch.problems), []);
    } finally {
      await close();
    }
  });

  it("a malformed diagnostics answer is refused with its text; a wrong password keeps the form", async () => {
    await h.control("/__fake/admin/diagnostics", { samples: [{ username: "x", session_id: "s", quality: "good" }] });
    const { page, panel, watch, close } = await openAsAdmin();
    try {
      await panel.getByText("Некорректные данные администрирования").waitFor();
      // The rest of the panel is there.
      await panel.locator('tr[data-user="tester"]').waitFor();
      await panel.locator('tr[data-user="tester"]').getByRole("button", { name: "Восстановить пароль" }).click();
      const reset = panel.locator(".zv-admin-reset");
      await reset.getByLabel("Ваш текущий пароль администратора").fill("not-my-password");
      await reset.getByRole("button", { name: "Создать ссылку на 15 минут" }).click();
      await reset.getByText("Неверный пароль администратора").waitFor();
      assert.equal(await reset.getByLabel("Ваш текущий пароль администратора").inputValue(), "not-my-password");
      // Total 0: the range reads 0–0 / 0 and both paging buttons are off.
      await panel.getByLabel("Поиск пользователей").fill("  nobody-here  ");
      await panel.getByRole("button", { name: "Найти" }).click();
      await panel.locator(".zv-admin-range", { hasText: "0–0 / 0" }).waitFor();
      assert.equal(await panel.getByRole("button", { name: "Назад" }).isDisabled(), true);
      assert.equal(await panel.getByRole("button", { name: "Далее" }).isDisabled(), true);
      const queries = (await h.control("/__fake/log?path=/api/admin/users")).map((e) => new URLSearchParams(e.query).get("q"));
      assert.equal(queries.at(-1), "nobody-here");
      await page.screenshot({ path: shots + "refused.png" });
      assert.deepEqual(unexpected(watch.problems), []);
    } finally {
      await close();
    }
  });
});
