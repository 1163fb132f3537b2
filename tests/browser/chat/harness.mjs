// The built client in chromium against a fake chat server on free ports: the
// test build names fixed loopback ports that the shell's end-to-end tests may
// hold, so a copy of it is served with its chat origins pointed at the fake.
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { startChatServer } from "../../fakes/chat-server/lib/app.mjs";
import { TEST_ACCOUNT } from "../../fakes/chat-server/routes/auth.mjs";
import { launchChromium, watchPage } from "../support/chromium.mjs";
import { startStaticServer } from "../support/static-server.mjs";
import { copyTestBuild, pointAt } from "../support/test-build.mjs";

export const repo = fileURLToPath(new URL("../../../", import.meta.url));

export async function startHarness() {
  const copy = copyTestBuild("zanvo-chat-");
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
