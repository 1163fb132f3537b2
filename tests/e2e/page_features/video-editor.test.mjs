// The video editor in the shell's own engine, whose codecs have no "dequeue" event: a trim
// with sound re-encodes into the container the codec rule picks, removing the sound copies.
// The test's videos are written by Debian's chromium with the media library.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { launchChromium } from '../../browser/support/chromium.mjs';
import { bundlePage } from '../../browser/support/page-bundle.mjs';
import { startChatServer, stopFake } from '../lib/fakes.mjs';
import { Session, localPage } from '../lib/session.mjs';
import { waitFor } from '../lib/wait.mjs';
import { mainWindow, pageReady } from '../shell/shell.mjs';

const CHAT = 'http://127.0.0.1:47810';
const ACCOUNT = { email: 'tester@zanvo.test', password: 'zanvo-test-pass' };

async function writeVideos(dir) {
  const server = http.createServer((_q, r) => r.writeHead(200, { 'Content-Type': 'text/html' }).end('<!doctype html>'));
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const browser = await launchChromium();
  try {
    const maker = await bundlePage(new URL('../../browser/chat/video-maker.mjs', import.meta.url).pathname, 'zvVideoMaker');
    const page = await browser.newPage();
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    await page.addScriptTag({ content: maker.js });
    const files = {};
    for (const kind of ['mp4', 'webm']) {
      files[kind] = path.join(dir, `поход.${kind}`);
      writeFileSync(files[kind], Buffer.from(await page.evaluate((k) => window.zvVideoMaker.makeVideo({ kind: k }), kind)));
    }
    return files;
  } finally {
    await browser.close();
    server.close();
  }
}

describe('video editor in the shell', () => {
  const s = new Session();
  let server;
  let page;
  let files;

  const until = (expr, what, timeout = 30000) => waitFor(() => page.evaluate(expr), { timeout, what });
  const click = (selector) => page.evaluate(`document.querySelector(${JSON.stringify(selector)}).click(), true`);

  before(async () => {
    files = await writeVideos(s.tempDir('zanvo-videos-'));
    server = await startChatServer();
    const app = await s.launch();
    await mainWindow();
    page = await app.page(localPage);
    await pageReady(page);
    const res = await fetch(CHAT + '/api/auth/login', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(ACCOUNT) });
    const token = (await res.json()).access_token;
    await page.evaluate(`localStorage.setItem('zanvo_chat_token', ${JSON.stringify(token)}), location.reload(), true`);
    await until(`!!document.querySelector('button[aria-label^="Zanvo Лаборатория"]')`, 'the signed-in workspace');
    await click('button[aria-label^="Zanvo Лаборатория"]');
    await until(`!!document.querySelector('.channel-status--open')`, 'the general channel');
  });
  after(async () => {
    await s.cleanup();
    await stopFake(server);
  });

  // Stages `file`, edits it and gives the staged entry's name and details.
  async function edit(file, { start, end, mute }) {
    const { root } = await page.send('DOM.getDocument', { depth: -1 });
    const { nodeId } = await page.send('DOM.querySelector', { nodeId: root.nodeId, selector: 'input[aria-label="Выбор файлов"]' });
    await page.send('DOM.setFileInputFiles', { nodeId, files: [file] });
    await until(`!!document.querySelector('button[aria-label="Редактировать видео"]')`, 'the editor button');
    await click('button[aria-label="Редактировать видео"]');
    await until(
      `(() => { const f = document.querySelectorAll('.video-editor-fields input'); return !!document.querySelector('.video-editor-player video') && f.length === 2 && f[1].value !== '0'; })()`,
      'the editor with its preview',
    );
    await page.evaluate(`(() => {
      const [first, last] = document.querySelectorAll('.video-editor-fields input');
      const set = (el, v) => { el.value = v; el.dispatchEvent(new Event('input', { bubbles: true })); };
      ${start === undefined ? '' : `set(first, ${JSON.stringify(String(start))});`}
      ${end === undefined ? '' : `set(last, ${JSON.stringify(String(end))});`}
      ${mute ? "document.querySelector('.video-editor-mute input').click();" : ''}
      return true;
    })()`);
    await until(`!document.querySelector('.video-editor-save').disabled`, 'the save button');
    await click('.video-editor-save');
    await until(`!document.querySelector('[aria-label="Редактор видео"]') || !!document.querySelector('.video-editor-error')`, 'the edit', 90000);
    const result = await page.evaluate(`({
      error: document.querySelector('.video-editor-error')?.textContent ?? '',
      name: document.querySelector('.staging-details input').value,
      meta: document.querySelector('.staging-meta').textContent,
    })`);
    if (result.error) await click('.video-editor-cancel');
    await click('.staging-clear');
    await click('button[aria-label="Закрыть вложения"]');
    return result;
  }

  it('a trim with sound re-encodes, H.264 with Opus into WebM when AAC cannot be encoded', async () => {
    const aac = await page.settle(`typeof AudioEncoder === 'undefined' ? false : AudioEncoder.isConfigSupported({ codec: 'mp4a.40.2', sampleRate: 48000, numberOfChannels: 1, bitrate: 128000 }).then((r) => r.supported, () => false)`);
    const avc = await page.settle(`VideoEncoder.isConfigSupported({ codec: 'avc1.42001f', width: 320, height: 240, bitrate: 1000000 }).then((r) => r.supported, () => false)`);
    const ext = aac.value && avc.value ? 'mp4' : 'webm';
    const mp4 = await edit(files.mp4, { start: 0.5, end: 2 });
    assert.deepEqual([mp4.error, mp4.name], ['', `поход-edited.${ext}`]);
    assert.match(mp4.meta, new RegExp(` · video/${ext}$`));
    const webm = await edit(files.webm, { start: 1, end: 2.5 });
    assert.deepEqual([webm.error, webm.name], ['', 'поход-edited.webm']);
  });

  it('removing the sound without a trim keeps the MP4', async () => {
    const muted = await edit(files.mp4, { mute: true });
    assert.deepEqual([muted.error, muted.name], ['', 'поход-edited.mp4']);
    assert.match(muted.meta, / · video\/mp4$/);
  });
});
