// The background notifications section in chromium: a page with the binding
// hook and the section, a fake shell host injected before the page's scripts,
// and the fake chat server's push API. Screenshots go to test-results/push/.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { mkdtemp, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, beforeEach, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { TEST_ACCOUNT } from "../../fakes/chat-server/routes/auth.mjs";
import { SEED } from "../../fakes/chat-server/routes/community.mjs";
import { TEST_TOKEN } from "../../fakes/chat-server/routes/push.mjs";
import { watchPage } from "../support/chromium.mjs";
import { startFakeSite } from "../support/fake-site.mjs";
import { bundlePage, testDeployment } from "../support/page-bundle.mjs";
import { repo } from "../support/test-build.mjs";

const shots = repo + "test-results/push/";
const PAGE = fileURLToPath(new URL("./page/push-page.tsx", import.meta.url));
const FAKE_SHELL = fileURLToPath(new URL("./page/fake-shell.ts", import.meta.url));

const TURN_ON = "Включить фоновые уведомления";
const TURN_OFF = "Выключить фоновые уведомления";
const CONNECTED = "Фоновый получатель подключён. Содержимое переписки в push не передаётся.";
const TURNED_OFF = "Фоновые уведомления выключены.";
const DESKTOP_FIRST_HINT = "Сначала включите «Системные уведомления» выше, затем отдельно разрешите фоновый получатель.";

let h;
let chat;
let control;
let fakeShell;

async function buildPage(dir, origins) {
  const page = await bundlePage(PAGE, "zvPushPage", { __ZANVO_DEPLOY__: JSON.stringify(testDeployment("browser-push", origins)) });
  fakeShell = (await bundlePage(FAKE_SHELL, "zvFakeShell")).js;
  const csp = `default-src 'self'; script-src 'self'; style-src 'self'; connect-src ${origins.global} ${origins.ru}`;
  await writeFile(join(dir, "push-page.js"), page.js);
  await writeFile(join(dir, "push-page.css"), page.css + "\nbody { background: #141a2b; color: #eef1ff; font-family: sans-serif; padding: 24px; width: 520px; }\n");
  await writeFile(
    join(dir, "index.html"),
    `<!doctype html><html lang="ru"><head><meta charset="utf-8"><link rel="icon" href="data:,">` +
      `<meta http-equiv="Content-Security-Policy" content="${csp}"><link rel="stylesheet" href="./push-page.css">` +
      `</head><body><script src="./push-page.js"></script></body></html>`,
  );
}

async function openPage() {
  const token = await h.signIn();
  const context = await h.browser.newContext({ viewport: { width: 600, height: 420 }, locale: "ru-RU" });
  const page = await context.newPage();
  const watch = await watchPage(page);
  await page.addInitScript(
    ({ origins, token }) => {
      window.zvFakeShellOrigins = origins;
      localStorage.setItem("zanvo_chat_token", token);
    },
    { origins: [chat.origins.global, chat.origins.ru], token },
  );
  await page.addInitScript({ content: fakeShell });
  await page.goto(h.site.base + "index.html");
  await page.waitForSelector("section[aria-label='Фоновые уведомления компьютера']");
  const shell = (expression) => page.evaluate(`(() => { const shell = window.zvFakeShell; return ${expression}; })()`);
  const notice = () => page.textContent("[role=status]");
  const waitFor = async (what, check) => {
    for (let i = 0; i < 200; i++) {
      if (await check()) return;
      await new Promise((r) => setTimeout(r, 20));
    }
    assert.fail(`timed out waiting for ${what}`);
  };
  return { page, watch, shell, notice, waitFor, close: () => context.close() };
}

before(async () => {
  const dir = await mkdtemp(join(tmpdir(), "zanvo-push-page-"));
  h = await startFakeSite(dir, (origins) => buildPage(dir, origins));
  ({ chat, control } = h);
  mkdirSync(shots, { recursive: true });
});
after(() => h?.close());
beforeEach(() => control("/__fake/reset", {}));

describe("background notifications section", () => {
  it("turns the receiver on and off, and follows the desktop preference", async () => {
    const { page, watch, shell, notice, waitFor, close } = await openPage();
    try {
      await waitFor("the first refresh", async () => (await notice()) === TURNED_OFF);
      await page.screenshot({ path: shots + "off.png" });

      await page.click(`button:text-is("${TURN_ON}")`);
      await waitFor("the receiver", async () => (await notice()) === CONNECTED);
      await page.screenshot({ path: shots + "connected.png" });
      assert.equal(await page.textContent(".channel-quiet-button"), TURN_OFF);

      const receiver = await shell("shell.receiver");
      const installation = await shell("shell.consent.installation");
      assert.equal(receiver.running, true);
      assert.deepEqual(receiver.binding, {
        accountId: TEST_ACCOUNT.user.id,
        installationId: installation,
        receiverToken: TEST_TOKEN,
        apiOrigin: chat.origins.global,
      });
      const registered = await control("/__fake/push-devices");
      assert.deepEqual(
        registered.devices.map((d) => [d.installation, d.user_id, d.preferences]),
        [[installation, TEST_ACCOUNT.user.id, { desktop: true, scopes: {} }]],
      );
      const put = (await control("/__fake/log")).find((e) => e.method === "PUT");
      assert.equal(put.headers["content-type"], "application/json");
      assert.match(put.headers.authorization, /^Bearer [\w-]{43}$/);

      // Switching system notifications off turns the receiver off and explains why it cannot come back.
      await page.click("input[type=checkbox]");
      await waitFor("the receiver to stop", async () => (await shell("shell.running")) === false && (await notice()) === TURNED_OFF);
      await page.waitForSelector(`text=${DESKTOP_FIRST_HINT}`);
      assert.equal(await page.isDisabled(".channel-quiet-button"), true);
      await waitFor("the server registration to go", async () => (await control("/__fake/push-devices")).devices.length === 0);
      await page.screenshot({ path: shots + "desktop-off.png" });
      assert.deepEqual(watch.problems, []);
      assert.deepEqual(await watch.violations(), []);
    } finally {
      await close();
    }
  });

  it("opens the channel of a clicked notification after the shell hands it over", async () => {
    const { page, shell, notice, waitFor, close } = await openPage();
    try {
      await waitFor("the first refresh", async () => (await notice()) === TURNED_OFF);
      await page.click(`button:text-is("${TURN_ON}")`);
      await waitFor("the receiver", async () => (await notice()) === CONNECTED);

      const event = {
        kind: "channel_message",
        event_id: "9d0f6e2a-4b1c-4c3d-8e5f-6a7b8c9d0e1f",
        account_id: TEST_ACCOUNT.user.id,
        installation_id: await shell("shell.consent.installation"),
        expires_at: String(Math.floor(Date.now() / 1000) + 300),
        channel_id: SEED.channels.news,
      };
      await page.evaluate((e) => {
        window.zvFakeShell.click(e);
        window.dispatchEvent(new CustomEvent("zanvo:push-refresh"));
      }, event);
      await waitFor("the target", async () => (await page.evaluate(() => window.zvPushTest.opened.length)) > 0);
      assert.deepEqual(await page.evaluate(() => window.zvPushTest.opened), [
        { channelId: SEED.channels.news, spaceId: SEED.space, messageId: null },
      ]);
      assert.equal(await shell("shell.openJson"), null);
    } finally {
      await close();
    }
  });

  it("shows the server's refusal and recovers on a manual refresh", async () => {
    const { page, notice, waitFor, close } = await openPage();
    try {
      await waitFor("the first refresh", async () => (await notice()) === TURNED_OFF);
      const device = await page.evaluate(() => window.zvFakeShell.consent.installation);
      await control("/__fake/fault", { path: `/api/push/desktop/devices/${device}`, method: "PUT", mode: "status", status: 502, times: 1 });
      await page.click(`button:text-is("${TURN_ON}")`);
      await waitFor("the failure", async () => (await notice()) === "Не удалось обновить фоновые уведомления. Проверьте сеть и повторите обновление.");
      await page.click("button:text-is('Обновить подключение')");
      await waitFor("the receiver", async () => (await notice()) === CONNECTED);
    } finally {
      await close();
    }
  });
});
