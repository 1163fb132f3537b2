// The shell's web engine draws emoji in the page's font stack in colour, not as
// missing-glyph boxes (the screenshot is kept as emoji-shell.png in the build folder).
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, it } from 'node:test';

import { colouredShare, decodePng } from '../../browser/support/png.mjs';
import { Session, localPage } from '../lib/session.mjs';
import { mainWindow, pageReady } from './shell.mjs';

const s = new Session();
let page;

before(async () => {
  const app = await s.launch();
  await mainWindow();
  page = await app.page(localPage);
  await pageReady(page);
});
after(() => s.cleanup());

it('draws emoji in colour with the page fonts', async () => {
  // A line of its own above whatever the page shows, in the page's font stack.
  const rects = await page.evaluate(`(async () => {
    const line = document.createElement('div');
    line.style.cssText = 'position:fixed;left:20px;top:20px;z-index:2147483647;font-size:40px;line-height:60px;color:#fff;background:#000;padding:0 10px';
    line.textContent = 'Zanvo 🎉😀🚀';
    document.body.append(line);
    await document.fonts.ready;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const text = line.firstChild;
    const rect = (from, to) => {
      const range = document.createRange();
      range.setStart(text, from);
      range.setEnd(text, to);
      const { x, y, width, height } = range.getBoundingClientRect();
      return { x, y, width, height };
    };
    return { word: rect(0, 5), emoji: rect(6, text.data.length), scale: devicePixelRatio };
  })()`);
  const { data } = await page.send('Page.captureScreenshot', { format: 'png' });
  const png = Buffer.from(data, 'base64');
  writeFileSync(path.join(process.env.ZANVO_BUILD_DIR ?? '.', 'emoji-shell.png'), png);
  const image = decodePng(png);
  const scaled = (r) => ({ x: r.x * rects.scale, y: r.y * rects.scale, width: r.width * rects.scale, height: r.height * rects.scale });
  const word = colouredShare(image, scaled(rects.word));
  const emoji = colouredShare(image, scaled(rects.emoji));
  assert.ok(word < 0.02, `plain text counted as coloured: ${word}`);
  assert.ok(emoji > 0.15, `emoji not in colour: ${emoji}`);
});
