// The call metrics from real WebRTC statistics: two peer connections in one chromium
// page, joined on loopback, send the fake camera and microphone; two samples a few seconds apart give
// a round-trip time, upload and download rates and a loss figure.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { createServer } from "node:http";
import { fileURLToPath } from "node:url";
import { FAKE_MEDIA_FLAGS, launchChromium, unexpected, watchPage } from "../support/chromium.mjs";
import { bundlePage } from "../support/page-bundle.mjs";

const ENTRY = fileURLToPath(new URL("./page/stats-page.ts", import.meta.url));
let browser;
let server;
let base;

before(async () => {
  const script = (await bundlePage(ENTRY, "zvStatsPage")).js;
  // Served from loopback: capture needs a secure origin.
  server = createServer((req, res) => {
    if (req.url === "/stats.js") res.writeHead(200, { "Content-Type": "text/javascript" }).end(script);
    else res.writeHead(200, { "Content-Type": "text/html" }).end('<!doctype html><html><head><link rel="icon" href="data:,"><script src="/stats.js"></script></head><body></body></html>');
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  base = `http://127.0.0.1:${server.address().port}/`;
  browser = await launchChromium([...FAKE_MEDIA_FLAGS, "--disable-features=WebRtcHideLocalIpsWithMdns"]);
});
after(async () => {
  await browser?.close();
  server?.close();
});

describe("metrics from real statistics", () => {
  it("a loopback pair gives ping, both rates and loss from the second sample on", { timeout: 60_000 }, async (t) => {
    const page = await browser.newPage();
    const watch = await watchPage(page);
    try {
      await page.goto(base);
      await page.evaluate(() => window.zvStats.connect());
      await page.waitForTimeout(1_500);
      const first = await page.evaluate(() => window.zvStats.sample(performance.now()));
      assert.deepEqual([first.metrics.upload_kbps, first.metrics.download_kbps, first.metrics.loss_percent], [null, null, null]);
      assert.ok(first.types.includes("out:outbound-rtp") && first.types.includes("in:inbound-rtp"), first.types.join(" "));
      assert.ok(first.counters.some((k) => k.startsWith("out:")) && first.counters.some((k) => k.startsWith("in:")), first.counters.join(" "));
      await page.waitForTimeout(3_000);
      const second = await page.evaluate(() => window.zvStats.sample(performance.now()));
      const m = second.metrics;
      t.diagnostic(`metrics: ${JSON.stringify(m)}`);
      assert.ok(typeof m.ping_ms === "number" && m.ping_ms >= 0 && m.ping_ms < 1_000, `ping ${m.ping_ms}`);
      assert.ok(m.upload_kbps > 10, `upload ${m.upload_kbps}`);
      assert.ok(m.download_kbps > 10, `download ${m.download_kbps}`);
      assert.ok(typeof m.loss_percent === "number" && m.loss_percent >= 0 && m.loss_percent < 5, `loss ${m.loss_percent}`);
      // What goes out on loopback comes in: the two rates are of one size.
      assert.ok(m.download_kbps > m.upload_kbps / 3 && m.download_kbps < m.upload_kbps * 3, JSON.stringify(m));
      assert.deepEqual(unexpected(watch.problems), []);
    } finally {
      await page.close();
    }
  });
});
