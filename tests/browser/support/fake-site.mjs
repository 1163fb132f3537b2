// A static site, a fake chat server that allows its origin, and chromium, for
// browser tests: `prepare` writes the site's files once the fake's origins are
// known. The site's folder is removed on close.
import assert from "node:assert/strict";
import { rm } from "node:fs/promises";
import { startChatServer } from "../../fakes/chat-server/lib/app.mjs";
import { TEST_ACCOUNT } from "../../fakes/chat-server/routes/auth.mjs";
import { launchChromium } from "./chromium.mjs";
import { startStaticServer } from "./static-server.mjs";

export async function startFakeSite(dir, prepare, { chromiumArgs = [] } = {}) {
  const closers = [() => rm(dir, { recursive: true, force: true })];
  const close = async () => {
    for (const closer of closers.splice(0).reverse()) await closer();
  };
  try {
    const site = await startStaticServer(dir);
    closers.push(site.close);
    const chat = await startChatServer({ allowOrigins: [site.origin] });
    closers.push(chat.close);
    await prepare(chat.origins);
    const browser = await launchChromium(chromiumArgs);
    closers.push(() => browser.close());

    /** A call to the fake's control routes: GET without a body, POST with one. */
    const control = async (path, body) => {
      const res = await fetch(chat.origins.global + path, {
        method: body === undefined ? "GET" : "POST",
        headers: { "Content-Type": "application/json" },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      assert.ok(res.ok, `${path}: ${res.status} ${await res.clone().text()}`);
      return res.status === 204 ? null : res.json();
    };

    /** A fresh token of the fake's test account. */
    const signIn = async () => {
      const res = await fetch(chat.origins.global + "/api/auth/login", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ email: TEST_ACCOUNT.email, password: TEST_ACCOUNT.password }),
      });
      assert.equal(res.status, 200);
      return (await res.json()).access_token;
    };

    return { site, chat, browser, control, signIn, close };
  } catch (error) {
    await close();
    throw error;
  }
}
