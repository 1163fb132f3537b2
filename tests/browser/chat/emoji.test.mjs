// Emoji in a message and in a reaction are drawn by the colour emoji font, not
// as missing-glyph boxes; the screenshot goes to test-results/chat/emoji.png.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { after, before, it } from "node:test";
import { SEED } from "../../fakes/chat-server/routes/community.mjs";
import { unexpected } from "../support/chromium.mjs";
import { colouredShare, decodePng } from "../support/png.mjs";
import { repo, startHarness } from "./harness.mjs";

const shots = repo + "test-results/chat/";
const WORD = "Победа";
const EMOJI = "🎉😀🚀";

let h;
before(async () => {
  h = await startHarness();
  mkdirSync(shots, { recursive: true });
});
after(() => h?.close());

/** Rectangles of the emoji and of the plain word in the new message, and of the seeded reaction's emoji. */
function places({ word, emoji }) {
  const text = [...document.querySelectorAll(".channel-messages .message .message-text")].find((e) => e.textContent.includes(emoji));
  const walker = document.createTreeWalker(text, NodeFilter.SHOW_TEXT);
  const rectOf = (needle) => {
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const at = node.data.indexOf(needle);
      if (at < 0) continue;
      const range = document.createRange();
      range.setStart(node, at);
      range.setEnd(node, at + needle.length);
      const { x, y, width, height } = range.getBoundingClientRect();
      return { x, y, width, height };
    }
    return null;
  };
  const plain = rectOf(word);
  walker.currentNode = text;
  const coloured = rectOf(emoji);
  const { x, y, width, height } = document.querySelector(".message-reactions .reaction span").getBoundingClientRect();
  return { plain, coloured, reaction: { x, y, width, height } };
}

it("draws the emoji of a message and of a reaction in colour", async () => {
  const { page, watch, close } = await h.openSignedIn({ viewport: { width: 900, height: 700 } });
  try {
    await page.click('button[aria-label^="Zanvo Лаборатория"]');
    await page.waitForSelector(".channel-status--open");
    await h.control("/__fake/community/messages", { channel_id: SEED.channels.general, author: "lev.k", content: `${WORD} ${EMOJI} ура` });
    await page.waitForSelector(`.message-text:has-text("${EMOJI}")`);
    await page.waitForSelector(".message-reactions .reaction");
    await page.evaluate(() => document.fonts.ready);

    // The interface font first, the colour emoji font right after it.
    const stack = await page.evaluate(() => getComputedStyle(document.body).fontFamily);
    assert.match(stack, /^"Inter Variable", "?Inter"?, "Noto Color Emoji",/);

    // The list may still be scrolling to the new message: take a picture whose places stayed put.
    let png, rects;
    for (let tries = 0; ; tries++) {
      const before = JSON.stringify(await page.evaluate(places, { word: WORD, emoji: EMOJI }));
      png = await page.screenshot();
      rects = await page.evaluate(places, { word: WORD, emoji: EMOJI });
      if (JSON.stringify(rects) === before || tries >= 50) break;
      await page.waitForTimeout(100);
    }
    writeFileSync(shots + "emoji.png", png);
    const image = decodePng(png);
    const share = Object.fromEntries(Object.entries(rects).map(([name, rect]) => [name, colouredShare(image, rect)]));
    // Text is white on grey; colour glyphs fill much of their box, missing-glyph boxes none.
    assert.ok(share.plain < 0.02, `plain text counted as coloured: ${JSON.stringify(share)}`);
    assert.ok(share.coloured > 0.15, `message emoji not in colour: ${JSON.stringify(share)}`);
    assert.ok(share.reaction > 0.15, `reaction emoji not in colour: ${JSON.stringify(share)}`);
    assert.deepEqual(unexpected(watch.problems), []);
  } finally {
    await close();
  }
});
