// The built client in chromium against a fake chat server on free ports: the
// test build names fixed loopback ports that the shell's end-to-end tests may
// hold, so a copy of it is served with its chat origins pointed at the fake.
import assert from "node:assert/strict";
import { cpSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { startChatServer } from "../../fakes/chat-server/lib/app.mjs";
import { TEST_ACCOUNT } from "../../fakes/chat-server/routes/auth.mjs";
import { launchChromium, watchPage } from "../support/chromium.mjs";
import { startStaticServer } from "../support/static-server.mjs";

export const repo = fileURLToPath(new URL("../../../", import.meta.url));
const dist = repo + "web-dist/test";
const deploy = JSON.parse(readFileSync(repo + "deploy/test.json", "utf8"));

function pointAt(dir, origins) {
  const host = (o) => new URL(o).host;
  const swaps = [
    [host(deploy.chat_origins.global), host(origins.global)],
    [host(deploy.chat_origins.ru), host(origins.ru)],
  ];
  const files = ["index.html", ...readdirSync(join(dir, "assets")).filter((f) => f.endsWith(".js")).map((f) => "assets/" + f)];
  for (const file of files) {
    let text = readFileSync(join(dir, file), "utf8");
    for (const [from, to] of swaps) text = text.split(from).join(to);
    writeFileSync(join(dir, file), text);
  }
}

export async function startHarness() {
  assert.ok(existsSync(dist + "/index.html"), "build first: ZANVO_DEPLOY=test npm run build");
  const copy = mkdtempSync(join(tmpdir(), "zanvo-chat-"));
  cpSync(dist, copy, { recursive: true });
  const site = await startStaticServer(copy);
  const chat = await startChatServer({ allowOrigins: [site.origin] });
  pointAt(copy, chat.origins);
  const browser = await launchChromium();

  const control = async (path, body) => {
    const res = await fetch(chat.origins.global + path, {
      method: body === undefined ? "GET" : "POST",
      headers: { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    assert.ok(res.ok, `${path}: ${res.status} ${await res.clone().text()}`);
    return res.status === 204 ? null : res.json();
  };

  /** A signed-in page: the token is stored before the client starts. */
  const openSignedIn = async ({ viewport = { width: 1280, height: 800 } } = {}) => {
    const res = await fetch(chat.origins.global + "/api/auth/login", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ email: TEST_ACCOUNT.email, password: TEST_ACCOUNT.password }),
    });
    const { access_token: token } = await res.json();
    const context = await browser.newContext({ viewport, locale: "ru-RU" });
    const page = await context.newPage();
    const watch = await watchPage(page);
    await page.addInitScript((t) => {
      if (!sessionStorage.getItem("zv-test-started")) {
        sessionStorage.setItem("zv-test-started", "1");
        localStorage.setItem("zanvo_chat_token", t);
      }
    }, token);
    await page.goto(site.base + "index.html");
    return { page, watch, token, close: () => context.close() };
  };

  return {
    chat,
    site,
    browser,
    control,
    openSignedIn,
    async close() {
      await browser.close();
      await chat.close();
      await site.close();
      rmSync(copy, { recursive: true, force: true });
    },
  };
}

/** Chromium reports every refused or failed fetch as a console error; faults injected on purpose show up there. */
export const unexpected = (problems) => problems.filter((p) => !/Failed to load resource|net::ERR_/.test(p));
