// The client's start in chromium against the fake chat server: signing in,
// registering, resetting a password from a link, a session that loses the
// server and gets it back, the boot under a desktop shell, and screenshots of
// the sign-in page (written to test-results/start/).
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { after, before, beforeEach, describe, it } from "node:test";
import { TEST_ACCOUNT } from "../../fakes/chat-server/routes/auth.mjs";
import { LINK_INVALID } from "../../fakes/chat-server/routes/password-reset.mjs";
import { repo, startHarness } from "../chat/harness.mjs";
import { unexpected } from "../support/chromium.mjs";

const shots = repo + "test-results/start/";

let h;

before(async () => {
  h = await startHarness();
  mkdirSync(shots, { recursive: true });
});
after(() => h?.close());
beforeEach(() => h.control("/__fake/reset", {}));

const openApp = (path = "index.html", { init } = {}) => h.open(path, { init, viewport: { width: 1200, height: 780 } });

async function signIn(page, email = TEST_ACCOUNT.email, password = TEST_ACCOUNT.password) {
  await page.waitForSelector(".zv-auth-form");
  await page.fill('input[name="email"]', email);
  await page.fill('input[name="password"]', password);
  await page.click('button[type="submit"]');
}

const workspaceName = (page) => page.waitForSelector(".zv-wp-name").then((el) => el.textContent());

describe("signing in", () => {
  it("signs in, keeps the session over a reload, and signs out", async () => {
    const { page, watch, close } = await openApp();
    try {
      await signIn(page, TEST_ACCOUNT.email, "wrong-password");
      await page.waitForSelector(".zv-auth-error");
      assert.equal(await page.textContent(".zv-auth-error"), "Неверный email или пароль");
      assert.equal(await page.inputValue('input[name="email"]'), TEST_ACCOUNT.email);

      await page.fill('input[name="password"]', TEST_ACCOUNT.password);
      await page.click('button[type="submit"]');
      assert.equal(await workspaceName(page), TEST_ACCOUNT.user.display_name);
      assert.ok(await page.evaluate(() => localStorage.getItem("zanvo_chat_token")));

      await page.reload();
      assert.equal(await workspaceName(page), TEST_ACCOUNT.user.display_name);

      await page.click('button[aria-label="Открыть карточку профиля"]');
      await page.click("text=Выйти из аккаунта");
      await page.waitForSelector(".zv-auth-form");
      assert.equal(await page.evaluate(() => localStorage.getItem("zanvo_chat_token")), null);
      assert.deepEqual(unexpected(watch.problems), []);
      assert.deepEqual(await watch.violations(), []);
    } finally {
      await close();
    }
  });

  it("registers a new account; the server's rules come back in Russian", async () => {
    const { page, watch, close } = await openApp();
    try {
      await page.waitForSelector(".zv-auth-form");
      await page.click('[role="tab"]:has-text("Регистрация")');
      await page.fill('input[name="displayName"]', "Новый Друг");
      // Passes the field's pattern, but the server allows lower case only.
      await page.fill('input[name="username"]', "New-Friend");
      await page.fill('input[name="email"]', "friend@zanvo.test");
      await page.fill('input[name="password"]', "friend-pass-1");
      await page.click('button[type="submit"]');
      await page.waitForSelector(".zv-auth-error");
      assert.equal(await page.textContent(".zv-auth-error"), "Никнейм: использованы недопустимые символы");

      // A nickname the field refuses is never sent.
      await page.fill('input[name="username"]', "no spaces");
      await page.click('button[type="submit"]');
      assert.equal(await page.$eval('input[name="username"]', (i) => i.validity.patternMismatch), true);

      await page.fill('input[name="username"]', "new_friend");
      await page.click('button[type="submit"]');
      assert.equal(await workspaceName(page), "Новый Друг");
      const registers = (await h.control("/__fake/log?path=/api/auth/register")).filter(
        (e) => e.method === "POST",
      );
      assert.equal(registers.length, 2);
      assert.deepEqual(JSON.parse(registers[1].body), {
        email: "friend@zanvo.test",
        username: "new_friend",
        display_name: "Новый Друг",
        password: "friend-pass-1",
      });
      assert.deepEqual(unexpected(watch.problems), []);
    } finally {
      await close();
    }
  });
});

describe("password reset", () => {
  it("takes the token out of the address at once, signs out, and works only once", async () => {
    const { token } = await h.control("/__fake/auth/reset-link", { email: TEST_ACCOUNT.email });
    const { page, watch, close } = await openApp();
    try {
      // Someone is signed in on this page when the link is opened.
      await signIn(page);
      await workspaceName(page);
      await page.goto(h.site.base + "index.html?from=mail#reset-password=" + token);
      assert.equal(await page.evaluate(() => location.hash), "");
      assert.equal(await page.evaluate(() => location.search), "?from=mail");
      await page.waitForSelector("text=Восстановление доступа");

      await page.fill('input[name="password"]', "brand-new-pass");
      await page.fill('input[name="confirmation"]', "brand-new-pasS");
      await page.click('button[type="submit"]');
      assert.equal(await page.textContent('[role="alert"]'), "Пароли не совпадают");

      await page.fill('input[name="confirmation"]', "brand-new-pass");
      await page.click('button[type="submit"]');
      await page.waitForSelector("text=Пароль изменён");
      assert.equal(await page.evaluate(() => localStorage.getItem("zanvo_chat_token")), null);
      await page.click("text=Перейти ко входу");

      await signIn(page, TEST_ACCOUNT.email, TEST_ACCOUNT.password);
      await page.waitForSelector(".zv-auth-error");
      await page.fill('input[name="password"]', "brand-new-pass");
      await page.click('button[type="submit"]');
      assert.equal(await workspaceName(page), TEST_ACCOUNT.user.display_name);

      // A reload finds no token in the address; a used link is refused by the server.
      await page.reload();
      await workspaceName(page);
      await page.goto(h.site.base + "index.html#reset-password=" + token);
      await page.waitForSelector("text=Восстановление доступа");
      await page.fill('input[name="password"]', "another-pass-1");
      await page.fill('input[name="confirmation"]', "another-pass-1");
      await page.click('button[type="submit"]');
      await page.waitForSelector(`text=${LINK_INVALID}`);
      assert.deepEqual(unexpected(watch.problems), []);
    } finally {
      await close();
    }
  });
});

describe("a session that loses the server", () => {
  it("shows the server unavailable while it retries, then opens the workspace", async () => {
    const { page, watch, close } = await openApp();
    try {
      await signIn(page);
      await workspaceName(page);
      await h.control("/__fake/fault", { path: "/api/auth/me", mode: "status", status: 503, times: 2, body: { detail: "Сервер перегружен" } });
      await page.reload();
      await page.waitForSelector("text=Сервер пока недоступен");
      assert.equal(await page.textContent('[role="alert"]'), "Сервер перегружен");
      assert.equal(await page.textContent(".zv-status-note"), "Вход сохранён — повторная авторизация не нужна.");
      // The retries after 1 s and 2 s bring the workspace back by themselves.
      assert.equal(await workspaceName(page), TEST_ACCOUNT.user.display_name);
      assert.ok(await page.evaluate(() => localStorage.getItem("zanvo_chat_token")));
      assert.deepEqual(unexpected(watch.problems), []);
    } finally {
      await close();
    }
  });

  it("a lost connection and a final refusal wait for the button", async () => {
    const { page, close } = await openApp();
    try {
      await signIn(page);
      await workspaceName(page);
      // Cut after the head: the browser cannot quietly retry that.
      await h.control("/__fake/fault", { path: "/api/auth/me", mode: "drop", at: "body", times: 1 });
      await page.reload();
      await page.waitForSelector("text=Сервер пока недоступен");
      assert.match(await page.textContent('[role="alert"]'), /^Не удалось связаться с сервером чата\./);
      await workspaceName(page);

      await h.control("/__fake/fault", { path: "/api/auth/me", mode: "status", status: 403, times: 1, body: { detail: "Доступ ограничен" } });
      await page.reload();
      await page.waitForSelector("text=Доступ ограничен");
      await page.waitForTimeout(1_500);
      assert.equal(await page.isVisible(".zv-wp-name"), false);
      await page.click("text=Попробовать снова");
      assert.equal(await workspaceName(page), TEST_ACCOUNT.user.display_name);
    } finally {
      await close();
    }
  });
});

describe("under the desktop shell", () => {
  it("reports idle and imports the old profile before the route is chosen", async () => {
    const access_token = await h.signIn();
    const profile = [
      ["zanvo_chat_token", access_token],
      ["zv.winter", "berry"],
      ["zanvo.theme", "oled"],
    ];
    const init = `
      window.zanvoShell = "desktop";
      window.zanvoWindowsPreview = "0.18.2";
      window.__zvCalls = [];
      window.zanvoHost = { core: { invoke: (cmd, args) => {
        window.__zvCalls.push([cmd, args ?? null, performance.getEntriesByType("resource").some((r) => r.name.includes("/api/health"))]);
        if (cmd === "take_upgrade") return Promise.resolve(${JSON.stringify(profile)});
        if (cmd === "check_preview") return new Promise(() => {});
        return Promise.resolve(null);
      } } };`;
    const { page, watch, close } = await openApp("index.html", { init });
    try {
      assert.equal(await workspaceName(page), TEST_ACCOUNT.user.display_name);
      const calls = await page.evaluate(() => window.__zvCalls);
      assert.deepEqual(calls.slice(0, 3), [
        ["set_idle", { idle: false }, false],
        ["take_upgrade", null, false],
        ["finish_upgrade", null, false],
      ]);
      assert.deepEqual(
        calls.filter(([c]) => c === "indicator").map(([, a]) => a.status),
        ["normal"],
      );
      assert.equal(await page.getAttribute("html", "data-winter"), "berry");
      assert.equal(await page.evaluate(() => localStorage.getItem("zv.native-upgrade.1")), "done");
      assert.equal(await page.getAttribute(".desktop-update-trigger", "title"), "Проверить обновления · версия 0.18.2");
      // No manifest under a shell.
      assert.equal(await page.$('link[rel="manifest"]'), null);
      assert.deepEqual(unexpected(watch.problems), []);
    } finally {
      await close();
    }
  });
});

describe("the sign-in page", () => {
  for (const [name, winter] of [
    ["plain", "off"],
    ["fir", "fir"],
    ["berry", "berry"],
  ]) {
    it(`looks right ${winter === "off" ? "without a season" : "in the " + name + " season"}`, async () => {
      const init = `localStorage.setItem("zv.winter", ${JSON.stringify(winter)}); localStorage.setItem("zv.snow", "0");`;
      const { page, watch, close } = await openApp("index.html", { init });
      try {
        await page.waitForSelector(".zv-auth-card");
        await page.evaluate(() => document.fonts.ready);
        const greeting = await page.$(".zv-auth-greeting");
        const scene = await page.$(".zv-auth-scene svg");
        if (winter === "off") {
          assert.equal(greeting, null);
          assert.equal(scene, null);
        } else {
          assert.match(await greeting.textContent(), /^✦ С (наступающим \d{4}!|Новым годом!)$/);
          assert.equal(await scene.getAttribute("data-scene"), winter === "fir" ? "pines" : "city");
        }
        await page.screenshot({ path: `${shots}sign-in-${name}.png` });
        await page.setViewportSize({ width: 480, height: 860 });
        await page.screenshot({ path: `${shots}sign-in-${name}-narrow.png`, fullPage: true });
        // Nothing of the page may stick out sideways on a narrow window.
        assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= innerWidth), true);
        assert.deepEqual(unexpected(watch.problems), []);
      } finally {
        await close();
      }
    });
  }
});
