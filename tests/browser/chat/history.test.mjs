// A long channel history in chromium against the fake chat server: only rows
// near the viewport are in the page, yet a jump far back lands on its message,
// the first-unread banner leads there and back, paging, rows above that grow and
// new messages never move what the user is reading, and the end of the list
// follows new messages.
import assert from "node:assert/strict";
import { after, before, beforeEach, describe, it } from "node:test";
import { SEED } from "../../fakes/chat-server/routes/community.mjs";
import { unexpected } from "../support/chromium.mjs";
import { startHarness } from "./harness.mjs";

const RAIDS = SEED.channels.raids;

let h;

before(async () => {
  h = await startHarness();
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

const history = (count) => h.control("/__fake/community/messages", { channel_id: RAIDS, author: "lev.k", content: "Сообщение", count });

async function openRaids(page) {
  await page.click('button[aria-label^="Zanvo Лаборатория"]');
  await page.waitForSelector(".channel-status--open");
  await page.click("text=рейды");
  await page.waitForSelector(".channel-status--open");
}

/** Where a row is, relative to the list's viewport (null when it is not in the page). */
const placeOf = (page, id) =>
  page.evaluate((id) => {
    const row = document.getElementById("message-" + id);
    if (!row) return null;
    const list = document.querySelector(".channel-messages").getBoundingClientRect();
    const r = row.getBoundingClientRect();
    return { top: r.top - list.top, middle: r.top + r.height / 2 - list.top, height: list.height };
  }, id);

const listed = (page) => page.$eval(".channel-rows", (el) => Number(el.dataset.rows));
const elements = (page) => page.evaluate(() => document.getElementsByTagName("*").length);
const frames = (page, n = 3) =>
  page.evaluate(async (n) => {
    for (let i = 0; i < n; i++) await new Promise((r) => requestAnimationFrame(r));
  }, n);

/** The first row whose top is inside the list's viewport. */
const firstInView = (page) =>
  page.evaluate(() => {
    const list = document.querySelector(".channel-messages").getBoundingClientRect();
    for (const row of document.querySelectorAll(".channel-rows .message")) {
      const r = row.getBoundingClientRect();
      if (r.top >= list.top) return { id: row.id.slice("message-".length), top: r.top - list.top };
    }
    return null;
  });

describe("a long channel history", () => {
  it("the first-unread banner jumps far back to its message, centred, and returns to the latest", async () => {
    const { ids } = await history(3000);
    // Read up to the 300th: the first unread one is 2,700 messages before the end.
    await h.control("/__fake/community/read", { channel_id: RAIDS, message_id: ids[299] });
    const { page, watch, close } = await h.openSignedIn();
    try {
      await openRaids(page);
      await page.click("text=Перейти к первому непрочитанному");
      await page.waitForSelector("text=Показан фрагмент истории · к последним сообщениям ↓");
      const target = await waitFor(async () => {
        const at = await placeOf(page, ids[300]);
        return at && Math.abs(at.middle - at.height / 2) < 40 && at;
      }, "the first unread message in the middle of the list");
      assert.ok(target);
      assert.equal(await page.textContent(`#message-${ids[300]} .message-text`), "Сообщение 301");
      // The fragment is the page around the message; the composer waits.
      assert.equal(await listed(page), 50);
      assert.equal(await page.getAttribute(".composer-send", "disabled"), "");

      await page.click("text=Показан фрагмент истории · к последним сообщениям ↓");
      await page.waitForSelector(".channel-banner--fragment", { state: "detached" });
      await waitFor(async () => {
        const at = await placeOf(page, ids[2999]);
        return at && at.top < at.height && at.top > 0;
      }, "the newest message at the bottom");
      assert.deepEqual(unexpected(watch.problems), []);
    } finally {
      await close();
    }
  });

  it("with hundreds of rows held, few are in the page, and a jump still lands on a row out of it", async () => {
    const { ids } = await history(1000);
    await h.control("/__fake/community/read", { channel_id: RAIDS, message_id: ids[509] });
    const { page, watch, close } = await h.openSignedIn();
    try {
      await openRaids(page);
      for (let loaded = 50; loaded < 500; loaded += 50) {
        await page.evaluate(() => (document.querySelector(".channel-messages").scrollTop = 0));
        await page.click("text=Показать более ранние сообщения", { noWaitAfter: true });
        await waitFor(async () => (await listed(page)) === loaded + 50, `${loaded + 50} rows`);
      }
      // Back at the end with 500 messages held: the first unread one is far out of the page.
      await page.evaluate(() => {
        const list = document.querySelector(".channel-messages");
        list.scrollTop = list.scrollHeight;
      });
      await frames(page);
      const far = ids[510];
      assert.equal(await placeOf(page, far), null);
      assert.ok((await elements(page)) < 2_000, "only rows near the viewport are in the page");

      await page.click("text=Перейти к первому непрочитанному");
      await waitFor(async () => {
        const at = await placeOf(page, far);
        return at && Math.abs(at.middle - at.height / 2) < 40;
      }, "the first unread message in the middle of the list");
      assert.deepEqual(unexpected(watch.problems), []);
    } finally {
      await close();
    }
  });

  it("older pages, a row above that grows and new messages never move the row being read; at the end new messages scroll in", async () => {
    await history(400);
    const { page, watch, close, token } = await h.openSignedIn();
    try {
      await openRaids(page);
      await page.evaluate(() => (document.querySelector(".channel-messages").scrollTop = 0));
      // The list renders the rows of the new position once its scroll event has run.
      const before = await waitFor(async () => {
        const row = await firstInView(page);
        return row && row.top < 200 ? row : null;
      }, "the rows at the top of the list");
      await page.click("text=Показать более ранние сообщения", { noWaitAfter: true });
      await waitFor(async () => (await listed(page)) === 100, "100 rows");
      await frames(page);
      // It stays where it was; only its own header goes (the message before it is by the same author).
      const after = await placeOf(page, before.id);
      assert.ok(after && Math.abs(after.top - before.top) <= 12, `the row moved from ${before.top} to ${after?.top}`);

      // Scrolled up in the middle of the history: a new message changes nothing on screen.
      await page.evaluate(() => {
        const list = document.querySelector(".channel-messages");
        list.scrollTop = list.scrollHeight / 2;
      });
      await frames(page);
      const reading = await firstInView(page);

      // A message just above the viewport grows (an edit makes it many lines long).
      const above = await page.evaluate((id) => document.getElementById("message-" + id).previousElementSibling.previousElementSibling.id.slice(8), reading.id);
      const res = await fetch(`${h.chat.origins.global}/api/channels/${RAIDS}/messages?limit=1&around=${above}`, { headers: { Authorization: `Bearer ${token}` } });
      const [record] = await res.json();
      const longer = { ...record, content: Array.from({ length: 12 }, (_, i) => `строка ${i + 1}`).join("\n") };
      await h.control("/__fake/sockets/send", { scope: "channel", resource_id: RAIDS, frame: { type: "message_updated", message: longer } });
      await page.waitForSelector(`#message-${above} .message-text:has-text("строка 12")`);
      await frames(page);
      const kept = await placeOf(page, reading.id);
      assert.ok(Math.abs(kept.top - reading.top) <= 1, `the row moved from ${reading.top} to ${kept.top} when one above grew`);

      await h.control("/__fake/community/messages", { channel_id: RAIDS, author: "mira", content: "Новое сверху не видно" });
      await waitFor(async () => (await listed(page)) === 101, "the new message in the list");
      await frames(page);
      const still = await firstInView(page);
      assert.equal(still.id, reading.id);
      assert.ok(Math.abs(still.top - reading.top) <= 1, `the row moved from ${reading.top} to ${still.top}`);
      const newest = await page.evaluate(() => {
        const rows = document.querySelectorAll(".channel-rows .message");
        const list = document.querySelector(".channel-messages").getBoundingClientRect();
        return rows[rows.length - 1].getBoundingClientRect().top - list.bottom;
      });
      assert.ok(newest > 0, "the new message is below the viewport, not scrolled to");

      // At the end, the next one scrolls into view.
      await page.evaluate(() => {
        const list = document.querySelector(".channel-messages");
        list.scrollTop = list.scrollHeight;
      });
      await frames(page);
      await h.control("/__fake/community/messages", { channel_id: RAIDS, author: "mira", content: "Новое внизу" });
      await waitFor(async () => {
        const box = await page.$('.message-text:text-is("Новое внизу")');
        if (!box) return false;
        return page.evaluate((el) => {
          const list = document.querySelector(".channel-messages").getBoundingClientRect();
          const r = el.getBoundingClientRect();
          return r.bottom <= list.bottom + 1 && r.top >= list.top;
        }, box);
      }, "the newest message in view");
      assert.deepEqual(unexpected(watch.problems), []);
    } finally {
      await close();
    }
  });
});
