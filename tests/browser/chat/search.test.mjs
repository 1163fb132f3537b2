// Message search in chromium against the fake chat server: a word searched over
// the community pages on with "Показать ещё" and a result far back in another
// channel's history opens there; a conversation's search jumps inside the
// conversation. Screenshot: /work/shots/finding/search.png.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { after, before, beforeEach, describe, it } from "node:test";
import { SEED } from "../../fakes/chat-server/routes/community.mjs";
import { SOCIAL_SEED } from "../../fakes/chat-server/routes/conversations.mjs";
import { unexpected } from "../support/chromium.mjs";
import { startHarness } from "./harness.mjs";

const shots = "/work/shots/finding/";
const DIALOG = '[role="dialog"][aria-labelledby="ms-title"]';

let h;
before(async () => {
  h = await startHarness();
  mkdirSync(shots, { recursive: true });
});
after(() => h?.close());
beforeEach(() => h.control("/__fake/reset", {}));

async function waitFor(check, what, timeout = 5_000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) assert.fail("timed out waiting for " + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const results = (page) => page.$$eval(DIALOG + " .ms-result", (els) => els.length);

describe("message search", () => {
  it("pages through a community search and jumps to a result in another channel", async () => {
    // 35 hits in "рейды", the oldest far back behind 150 later messages.
    const { ids } = await h.control("/__fake/community/messages", { channel_id: SEED.channels.raids, author: "lev.k", content: "Сбор рейда", count: 35 });
    await h.control("/__fake/community/messages", { channel_id: SEED.channels.raids, author: "mira", content: "Болтовня", count: 150 });
    const { page, watch, close } = await h.openSignedIn();
    try {
      await page.click('button[aria-label^="Zanvo Лаборатория"]');
      await page.waitForSelector(".channel-status--open");
      await page.click('.channel-header button[aria-label="Поиск по сообщениям"]');
      await page.waitForSelector(DIALOG);
      assert.match(await page.textContent(DIALOG), /Поиск только в доступных вам сообщениях/);
      await page.fill(DIALOG + ' input[type="search"]', "сбор рейда");
      await page.click(DIALOG + " button:has-text('Найти')");
      await waitFor(async () => (await results(page)) === 30, "the first page");
      assert.match(await page.textContent(DIALOG + " .ms-result-place"), /^#рейды · /);
      await page.screenshot({ path: shots + "search.png" });
      await page.click(DIALOG + " button:has-text('Показать ещё')");
      await waitFor(async () => (await results(page)) === 35, "the second page");
      assert.equal(await page.$(DIALOG + " button:has-text('Показать ещё')"), null);
      const asked = (await h.control("/__fake/log")).filter((e) => e.method === "GET" && e.path === "/api/messages/search").map((e) => new URLSearchParams(e.query));
      assert.deepEqual(asked.map((q) => [q.get("q"), q.get("offset"), q.get("limit"), q.get("space_id")]), [
        ["сбор рейда", "0", "30", SEED.space],
        ["сбор рейда", "30", "30", SEED.space],
      ]);

      // The oldest hit is the last result.
      await page.click(DIALOG + " .ms-result >> nth=34");
      await page.waitForSelector(DIALOG, { state: "detached" });
      await page.waitForSelector(`#message-${ids[0]}`);
      assert.equal(await page.textContent(".channel-header-name"), "рейды");
      await page.waitForSelector(".channel-banner--fragment");
      assert.deepEqual(unexpected(watch.problems), []);
    } finally {
      await close();
    }
  });

  it("searches the open conversation and jumps inside it; typing clears the results", async () => {
    const { page, close } = await h.openSignedIn();
    try {
      await page.click(`.dm-row[aria-label^="Диалог с Мира"]`);
      await page.click('.dm-header button[aria-label="Поиск по сообщениям"]');
      await page.waitForSelector(DIALOG);
      assert.equal(await page.$(DIALOG + " select >> nth=1"), null, "no channel filter in a conversation");
      await page.fill(DIALOG + ' input[type="search"]', "сборка");
      await page.click(DIALOG + " button:has-text('Найти')");
      await waitFor(async () => (await results(page)) === 1, "one hit");
      assert.match(await page.textContent(DIALOG + " .ms-result-place"), /^Личная переписка · /);
      const asked = (await h.control("/__fake/log")).filter((e) => e.method === "GET" && e.path === "/api/messages/search").map((e) => new URLSearchParams(e.query));
      assert.equal(asked[0].get("conversation_id"), SOCIAL_SEED.conversations.mira);
      assert.equal(asked[0].get("channel_id"), null);
      await page.type(DIALOG + ' input[type="search"]', "!");
      assert.equal(await results(page), 0);
      await page.fill(DIALOG + ' input[type="search"]', "сборка");
      await page.click(DIALOG + " button:has-text('Найти')");
      await waitFor(async () => (await results(page)) === 1, "the hit again");
      await page.click(DIALOG + " .ms-result");
      await page.waitForSelector(DIALOG, { state: "detached" });
      await page.waitForSelector(`#dm-message-${SOCIAL_SEED.messages[0]}`);
      await page.waitForSelector(".dm-view .channel-banner--fragment");
    } finally {
      await close();
    }
  });
});
