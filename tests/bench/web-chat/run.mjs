#!/usr/bin/env node
// Benchmark of the channel view: a channel with N messages in the built client
// (web-dist/test) against the fake chat server, in Debian's chromium. For each
// history length it prints the time from opening the channel to its first
// rendered messages; the time to page back to the start of its history (every
// older page asked for and painted, the list kept scrolled to its top); the
// median page time of the first and of the last tenth of the pages, their ratio
// and the growth of a page's time with the rows already loaded; the page's
// element count and script heap (after a collection) before and after paging;
// and the time a new message takes to appear with the whole history loaded.
// Nothing is asserted but that the whole history was reached.
//   ZANVO_DEPLOY=test npm run build
//   node tests/bench/web-chat/run.mjs [--messages 100,1000,5000] [--runs 3]
// The last line of each length is its figures as one JSON object.
import { parseArgs } from "node:util";
import { SEED } from "../../fakes/chat-server/routes/community.mjs";
import { startHarness } from "../../browser/chat/harness.mjs";

const { values } = parseArgs({
  options: {
    messages: { type: "string", default: "100,1000,5000" },
    runs: { type: "string", default: "3" },
  },
});
const COUNTS = values.messages.split(",").map(Number);
const RUNS = Number(values.runs);
const CHANNEL = SEED.channels.raids;
if (COUNTS.some((n) => !Number.isInteger(n) || n < 1) || !(RUNS >= 1)) throw new Error("--messages takes counts like 100,1000 and --runs a number");

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
const mean = (list) => list.reduce((a, b) => a + b, 0) / Math.max(1, list.length);

/** Element count and script heap after a full collection. */
async function footprint(page, cdp) {
  await cdp.send("HeapProfiler.collectGarbage");
  const { metrics } = await cdp.send("Performance.getMetrics");
  const heap = metrics.find((m) => m.name === "JSHeapUsedSize")?.value ?? NaN;
  const elements = await page.evaluate(() => document.getElementsByTagName("*").length);
  return { elements, heapMiB: heap / 1_048_576 };
}

async function once(h, count) {
  await h.control("/__fake/reset", {});
  await h.control("/__fake/community/messages", { channel_id: CHANNEL, author: "lev.k", content: "Сообщение", count });
  const { page, close } = await h.openSignedIn({ viewport: { width: 1280, height: 800 } });
  try {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Performance.enable");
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
    await page.waitForSelector(".channel-older");
    const before = await footprint(page, cdp);

    // Back to the start of the history: scroll to the top, ask for the older page,
    // wait until it is in the list and painted.
    const scroll = await page.evaluate(async () => {
      const list = document.querySelector(".channel-messages");
      // A windowed list tells its length; a plain one has every row in the page.
      const rows = () => {
        const counted = list.querySelector("[data-rows]");
        return counted ? Number(counted.getAttribute("data-rows")) : list.querySelectorAll(".message").length;
      };
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
      const started = performance.now();
      const pageMs = [];
      for (;;) {
        list.scrollTop = 0;
        const older = list.querySelector(".channel-older");
        if (!older) break;
        const before = rows();
        const t = performance.now();
        older.click();
        // A full last page still offers more; the empty answer after it ends the history.
        while (rows() === before && list.querySelector(".channel-older")) await frame();
        await frame();
        pageMs.push(performance.now() - t);
      }
      list.scrollTop = 0;
      await frame();
      return { ms: performance.now() - started, pageMs, rows: rows(), start: list.querySelector(".channel-welcome") !== null };
    });
    const after = await footprint(page, cdp);

    // One more message with everything loaded: from the server's frame to the row
    // (the list is scrolled back to its end first, where new rows appear).
    await page.evaluate(async () => {
      const list = document.querySelector(".channel-messages");
      list.scrollTop = list.scrollHeight;
      for (let i = 0; i < 5; i++) await new Promise((r) => requestAnimationFrame(() => r()));
      list.scrollTop = list.scrollHeight;
      window.__bench.arrival = new Promise((resolve) => {
        const observer = new MutationObserver(() => {
          const texts = list.querySelectorAll(".message-text");
          if (texts[texts.length - 1]?.textContent?.includes("Новое сообщение")) {
            observer.disconnect();
            resolve(performance.now());
          }
        });
        observer.observe(list, { childList: true, subtree: true });
      });
    });
    const sentAt = await page.evaluate(() => performance.now());
    await h.control("/__fake/community/messages", { channel_id: CHANNEL, author: "mira", content: "Новое сообщение" });
    const arrival = (await page.evaluate(() => window.__bench.arrival)) - sentAt;
    return { firstRender, scroll, arrival, before, after };
  } finally {
    await close();
  }
}

/**
 * Page times of the first and the last tenth of the pages, pooled over the runs
 * (medians: a loaded machine adds long outliers), and the growth of a page's
 * time per 1,000 rows already loaded (least squares over every page).
 */
function pageFigures(runs) {
  const n = Math.max(1, Math.floor(runs[0].length / 10));
  const first = median(runs.flatMap((r) => r.slice(0, n)));
  const last = median(runs.flatMap((r) => r.slice(-n)));
  const points = runs.flatMap((r) => r.map((ms, i) => [(i + 1) * 50, ms]));
  const mx = mean(points.map(([x]) => x));
  const my = mean(points.map(([, y]) => y));
  const sxy = points.reduce((a, [x, y]) => a + (x - mx) * (y - my), 0);
  const sxx = points.reduce((a, [x]) => a + (x - mx) ** 2, 0);
  return { first, last, ratio: last / first, perThousand: sxx > 0 ? (sxy / sxx) * 1000 : 0 };
}

const h = await startHarness();
try {
  for (const count of COUNTS) {
    const results = [];
    for (let i = 0; i < RUNS; i++) results.push(await once(h, count));
    const last = results.at(-1);
    if (last.scroll.rows !== count || !last.scroll.start) throw new Error(`expected ${count} rows and the start of history, got ${last.scroll.rows} rows`);
    const t = pageFigures(results.map((r) => r.scroll.pageMs));
    const report = {
      messages: count,
      runs: RUNS,
      pages: last.scroll.pageMs.length,
      first_render_ms: Math.round(median(results.map((r) => r.firstRender))),
      scroll_to_top_ms: Math.round(median(results.map((r) => r.scroll.ms))),
      page_first_tenth_ms: +t.first.toFixed(1),
      page_last_tenth_ms: +t.last.toFixed(1),
      page_last_to_first_ratio: +t.ratio.toFixed(2),
      page_growth_ms_per_1000_rows: +t.perThousand.toFixed(1),
      elements_before: median(results.map((r) => r.before.elements)),
      elements_after: median(results.map((r) => r.after.elements)),
      heap_before_mib: +median(results.map((r) => r.before.heapMiB)).toFixed(1),
      heap_after_mib: +median(results.map((r) => r.after.heapMiB)).toFixed(1),
      new_message_with_all_loaded_ms: Math.round(median(results.map((r) => r.arrival))),
    };
    console.log(`channel with ${count} messages (chromium, median of ${RUNS} runs)`);
    console.log(`  time to first render:   ${report.first_render_ms} ms`);
    console.log(`  time to scroll to top:  ${report.scroll_to_top_ms} ms (${report.pages} older pages)`);
    console.log(`  page, first tenth:      ${report.page_first_tenth_ms} ms`);
    console.log(`  page, last tenth:       ${report.page_last_tenth_ms} ms (ratio ${report.page_last_to_first_ratio})`);
    console.log(`  page time growth:       ${report.page_growth_ms_per_1000_rows} ms per 1,000 rows loaded`);
    console.log(`  page elements:          ${report.elements_before} -> ${report.elements_after}`);
    console.log(`  script heap:            ${report.heap_before_mib} -> ${report.heap_after_mib} MiB`);
    console.log(`  new message, all loaded: ${report.new_message_with_all_loaded_ms} ms`);
    console.log(JSON.stringify(report));
  }
} finally {
  await h.close();
}
