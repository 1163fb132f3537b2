#!/usr/bin/env node
// Benchmark of the channel view: a channel with 5,000 messages in the built
// client (web-dist/test) against the fake chat server, in Debian's chromium.
// Prints the time from opening the channel to its first rendered messages,
// the time to page back to the start of its history (every older page asked
// for and rendered, the list kept scrolled to its top), and the time a new
// message takes to appear with all of them shown.
//   ZANVO_DEPLOY=test npm run build && node tests/bench/web-chat/run.mjs [--messages N] [--runs R]
import { parseArgs } from "node:util";
import { SEED } from "../../fakes/chat-server/routes/community.mjs";
import { startHarness } from "../../browser/chat/harness.mjs";

const { values } = parseArgs({
  options: { messages: { type: "string", default: "5000" }, runs: { type: "string", default: "3" } },
});
const COUNT = Number(values.messages);
const RUNS = Number(values.runs);
const CHANNEL = SEED.channels.raids;

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

async function once(h) {
  await h.control("/__fake/reset", {});
  await h.control("/__fake/community/messages", { channel_id: CHANNEL, author: "lev.k", content: "Сообщение", count: COUNT });
  const { page, close } = await h.openSignedIn({ viewport: { width: 1280, height: 800 } });
  try {
    await page.click('button[aria-label^="Zanvo Лаборатория"]');
    await page.waitForSelector(".channel-status--open");
    const channel = await page.$("text=рейды");

    // Opening the channel: from the click to the first rows on screen.
    await page.evaluate(() => {
      window.__bench = {};
      const list = () => document.querySelector(".channel-messages");
      const seen = () => list()?.querySelector(".message-text")?.textContent?.startsWith("Сообщение");
      const observer = new MutationObserver(() => {
        if (window.__bench.clicked !== undefined && window.__bench.firstRender === undefined && seen()) {
          window.__bench.firstRender = performance.now() - window.__bench.clicked;
          observer.disconnect();
        }
      });
      observer.observe(document.body, { childList: true, subtree: true });
      document.addEventListener("click", () => (window.__bench.clicked ??= performance.now()), { capture: true, once: true });
    });
    await channel.click();
    await page.waitForFunction(() => window.__bench.firstRender !== undefined);
    const firstRender = await page.evaluate(() => window.__bench.firstRender);

    // Back to the start of the history: scroll to the top, ask for the older page, wait for it.
    const scroll = await page.evaluate(async () => {
      const list = document.querySelector(".channel-messages");
      const rows = () => list.querySelectorAll(".message").length;
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
      const started = performance.now();
      let pages = 0;
      for (;;) {
        list.scrollTop = 0;
        const older = list.querySelector(".channel-older");
        if (!older) break;
        const before = rows();
        older.click();
        pages += 1;
        // A full last page still offers more; the empty answer after it ends the history.
        while (rows() === before && list.querySelector(".channel-older")) await frame();
      }
      list.scrollTop = 0;
      await frame();
      return { ms: performance.now() - started, pages, rows: rows(), start: list.querySelector(".channel-welcome") !== null };
    });

    // One more message with everything shown: from the server's frame to the row.
    await page.evaluate(() => {
      const list = document.querySelector(".channel-rows");
      window.__bench.arrival = new Promise((resolve) => {
        const observer = new MutationObserver(() => {
          if (list.lastElementChild?.textContent?.includes("Новое сообщение")) {
            observer.disconnect();
            resolve(performance.now());
          }
        });
        observer.observe(list, { childList: true });
      });
    });
    const sentAt = await page.evaluate(() => performance.now());
    await h.control("/__fake/community/messages", { channel_id: CHANNEL, author: "mira", content: "Новое сообщение" });
    const arrival = (await page.evaluate(() => window.__bench.arrival)) - sentAt;
    return { firstRender, scroll, arrival };
  } finally {
    await close();
  }
}

const h = await startHarness();
try {
  const results = [];
  for (let i = 0; i < RUNS; i++) results.push(await once(h));
  const last = results.at(-1);
  if (last.scroll.rows !== COUNT || !last.scroll.start) throw new Error(`expected ${COUNT} rows and the start of history, got ${JSON.stringify(last.scroll)}`);
  const report = {
    messages: COUNT,
    runs: RUNS,
    pages: last.scroll.pages,
    first_render_ms: Math.round(median(results.map((r) => r.firstRender))),
    scroll_to_top_ms: Math.round(median(results.map((r) => r.scroll.ms))),
    new_message_with_all_shown_ms: Math.round(median(results.map((r) => r.arrival))),
  };
  console.log(`channel with ${COUNT} messages (median of ${RUNS} runs)`);
  console.log(`  time to first render:  ${report.first_render_ms} ms`);
  console.log(`  time to scroll to top: ${report.scroll_to_top_ms} ms (${report.pages} older pages)`);
  console.log(`  new message, all shown: ${report.new_message_with_all_shown_ms} ms`);
  console.log(JSON.stringify(report));
} finally {
  await h.close();
}
