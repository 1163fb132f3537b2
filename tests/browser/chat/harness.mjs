// The built client in chromium against a fake chat server on free ports: the
// test build names fixed loopback ports that the shell's end-to-end tests may
// hold, so a copy of it is served with its chat origins pointed at the fake.
import { watchPage } from "../support/chromium.mjs";
import { startFakeSite } from "../support/fake-site.mjs";
import { copyTestBuild, pointAt } from "../support/test-build.mjs";

export { repo } from "../support/test-build.mjs";

export async function startHarness({ chromiumArgs } = {}) {
  const copy = copyTestBuild("zanvo-chat-");
  const h = await startFakeSite(copy, (origins) => pointAt(copy, origins), { chromiumArgs });

  /** A page of the copy; `init` (with its `arg`) runs before the client's scripts. */
  const open = async (path = "index.html", { viewport = { width: 1280, height: 800 }, init, arg } = {}) => {
    const context = await h.browser.newContext({ viewport, locale: "ru-RU" });
    const page = await context.newPage();
    const watch = await watchPage(page);
    if (init) await page.addInitScript(init, arg);
    await page.goto(h.site.base + path);
    return { page, watch, close: () => context.close() };
  };

  /** A signed-in page: the token is stored before the client starts. */
  const openSignedIn = async ({ viewport } = {}) => {
    const token = await h.signIn();
    const init = (t) => {
      if (!sessionStorage.getItem("zv-test-started")) {
        sessionStorage.setItem("zv-test-started", "1");
        localStorage.setItem("zanvo_chat_token", t);
      }
    };
    return { ...(await open("index.html", { viewport, init, arg: token })), token };
  };

  return { ...h, open, openSignedIn };
}
