// Shared steps of the settings browser tests: a page signed in as the
// community's owner (Мира) or as the tester, a plain member.
import assert from "node:assert/strict";
import { SEED } from "../../fakes/chat-server/routes/community.mjs";

export async function openAs(h, who, { viewport = { width: 1400, height: 860 } } = {}) {
  const token = who === "tester" ? await h.signIn() : (await h.control("/__fake/people/session", { user_id: SEED.users.mira.id })).access_token;
  const init = (t) => {
    if (!sessionStorage.getItem("zv-test-started")) {
      sessionStorage.setItem("zv-test-started", "1");
      localStorage.setItem("zanvo_chat_token", t);
    }
  };
  const opened = await h.open("index.html", { viewport, init, arg: token });
  await opened.page.click('button[aria-label^="Zanvo Лаборатория"]');
  await opened.page.waitForSelector(".channel-status--open");
  return opened;
}

export async function waitFor(check, what, timeout = 8_000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) assert.fail("timed out waiting for " + what);
    await new Promise((r) => setTimeout(r, 60));
  }
}

export const label = (text) => `[aria-label="${text}"]`;
export const button = (text) => `button:text-is("${text}")`;
