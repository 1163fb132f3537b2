// The background notifications section in chromium: a page with the binding
// hook and the section, a fake shell host injected before the page's scripts,
// and the fake chat server's push API. Screenshots go to test-results/push/.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, beforeEach, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import preact from "@preact/preset-vite";
import { build } from "vite";
import { startChatServer } from "../../fakes/chat-server/lib/app.mjs";
import { TEST_ACCOUNT } from "../../fakes/chat-server/routes/auth.mjs";
import { SEED } from "../../fakes/chat-server/routes/community.mjs";
import { TEST_TOKEN } from "../../fakes/chat-server/routes/push.mjs";
import { launchChromium, watchPage } from "../support/chromium.mjs";
import { startStaticServer } from "../support/static-server.mjs";

const repo = fileURLToPath(new URL("../../../", import.meta.url));
const shots = repo + "test-results/push/";
const PAGE = fileURLToPath(new URL("./page/push-page.tsx", import.meta.url));
const FAKE_SHELL = fileURLToPath(new URL("./page/fake-shell.ts", import.meta.url));

const TURN_ON = "Включить фоновые уведомления";
const TURN_OFF = "Выключить фоновые уведомления";
const CONNECTED = "Фоновый получатель подключён. Содержимое переписки в push не передаётся.";
const TURNED_OFF = "Фоновые уведомления выключены.";
const DESKTOP_FIRST_HINT = "Сначала включите «Системные уведомления» выше, затем отдельно разрешите фоновый получатель.";

let browser;
let site;
let chat;
let dir;
let fakeShell;

async function bundle(entry, name, define = {}) {
  const out = await build({
    configFile: false,
    logLevel: "warn",
    publicDir: false,
    plugins: [preact({ prefreshEnabled: false, devToolsEnabled: false })],
    define,
    build: {
      write: false,
      target: "chrome102",
      minify: false,
      cssCodeSplit: false,
      lib: { entry, formats: ["iife"], name, fileName: () => `${name}.js` },
    },
  });
  const files = (Array.isArray(out) ? out : [out]).flatMap((o) => o.output);
  const chunks = files.filter((c) => c.type === "chunk");
  assert.equal(chunks.length, 1);
  const css = files.filter((f) => f.type === "asset" && f.fileName.endsWith(".css")).map((f) => String(f.source));
  return { js: chunks[0].code, css: css.join("\n") };
}

async function buildPage(origins) {
  const deploy = {
    name: "browser-push",
    chatOrigins: origins,
    mediaOrigins: { global: "http://127.0.0.1:9", ru: "http://127.0.0.1:9" },
    supportLink: "https://messenger.zanvo.example/zanvo_support",
    loopbackHttp: true,
  };
  const page = await bundle(PAGE, "zvPushPage", { __ZANVO_DEPLOY__: JSON.stringify(deploy) });
  fakeShell = (await bundle(FAKE_SHELL, "zvFakeShell")).js;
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

async function control(path, body) {
  const res = await fetch(chat.origins.global + path, {
    method: body === undefined ? "GET" : "POST",
    headers: { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  assert.ok(res.ok, `${path}: ${res.status}`);
  return res.status === 204 ? null : res.json();
}

async function signIn() {
  const res = await fetch(chat.origins.global + "/api/auth/login", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ email: TEST_ACCOUNT.email, password: TEST_ACCOUNT.password }),
  });
  assert.equal(res.status, 200);
  return (await res.json()).access_token;
}

async function openPage() {
  const token = await signIn();
  const context = await browser.newContext({ viewport: { width: 600, height: 420 }, locale: "ru-RU" });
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
  await page.goto(site.base + "index.html");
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
  dir = await mkdtemp(join(tmpdir(), "zanvo-push-page-"));
  site = await startStaticServer(dir);
  chat = await startChatServer({ allowOrigins: [site.origin] });
  await buildPage(chat.origins);
  browser = await launchChromium();
  mkdirSync(shots, { recursive: true });
});

after(async () => {
  await browser?.close();
  await chat?.close();
  await site?.close();
  if (dir) await rm(dir, { recursive: true, force: true });
});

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
