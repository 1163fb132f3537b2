// The screen-share viewer in the real shell: a second account in Debian's chromium shares
// its screen in a voice call, the shell's page shows it in the viewer, whose full-screen
// button makes the main window cover the screen, and Escape brings it back. (The web
// engine of this shell offers no screen capture of its own.)
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';

import { FAKE_MEDIA_FLAGS, launchChromium } from '../../browser/support/chromium.mjs';
import { SEED } from '../../fakes/chat-server/routes/community.mjs';
import { startChatServer, stopFake } from '../lib/fakes.mjs';
import { Session, localPage, repoRoot } from '../lib/session.mjs';
import { waitFor } from '../lib/wait.mjs';
import * as x11 from '../lib/x11.mjs';
import { mainWindow, pageReady } from '../shell/shell.mjs';

const run = promisify(execFile);
const CHAT = 'http://127.0.0.1:47810';
const ACCOUNT = { email: 'tester@zanvo.test', password: 'zanvo-test-pass' };
const SCREEN = { width: 1600, height: 1000 }; // x-session.sh
const LIVE = '.call-connection-text strong.live';
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.png': 'image/png', '.svg': 'image/svg+xml', '.json': 'application/json' };

/** The test build on a loopback port, for the other account's browser. */
async function serveTestBuild() {
  const root = path.join(repoRoot, 'web-dist/test');
  const server = createServer(async (req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '') || 'index.html';
    const file = path.join(root, path.normalize(name));
    if (!file.startsWith(root)) return res.writeHead(404).end();
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream' }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, origin: `http://127.0.0.1:${server.address().port}` };
}

async function geometry(id) {
  const { stdout } = await run('xwininfo', ['-id', String(id)]);
  const field = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(stdout)[1]);
  return { x: field('Absolute upper-left X'), y: field('Absolute upper-left Y'), width: field('Width'), height: field('Height') };
}

describe('the viewer in full screen', () => {
  const s = new Session();
  let server;
  let site;
  let browser;
  let manager;
  let page;
  let win;

  const has = (selector) => page.evaluate(`!!document.querySelector(${JSON.stringify(selector)})`);
  const clickText = (selector, text) =>
    page.evaluate(`(() => {
      const el = [...document.querySelectorAll(${JSON.stringify(selector)})].find((e) => e.textContent.trim() === ${JSON.stringify(text)});
      if (!el) return false; el.click(); return true;
    })()`);
  // A real click: capture and full screen both want a user gesture.
  const press = async (selector) => {
    const box = await page.evaluate(`(() => {
      const r = document.querySelector(${JSON.stringify(selector)})?.getBoundingClientRect();
      return r ? { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) } : null;
    })()`);
    assert.ok(box, `${selector} on the page`);
    await x11.click(win, 1, box);
  };
  const covering = async () => {
    const g = await geometry(win);
    return g.x === 0 && g.y === 0 && g.width === SCREEN.width && g.height === SCREEN.height;
  };

  before(async () => {
    manager = await x11.startFullScreenManager();
    site = await serveTestBuild();
    server = await startChatServer({ allowOrigins: [site.origin] });
    browser = await launchChromium([...FAKE_MEDIA_FLAGS, '--autoplay-policy=no-user-gesture-required']);
    const app = await s.launch();
    win = await mainWindow();
    page = await app.page(localPage);
    await pageReady(page);
  });
  after(async () => {
    await browser?.close();
    site?.server.close();
    await s.cleanup();
    await stopFake(server);
    manager?.kill();
  });

  it('the full-screen button covers the screen with the window, Escape brings it back', async () => {
    const res = await fetch(CHAT + '/api/auth/login', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(ACCOUNT) });
    const { access_token: token } = await res.json();
    await page.evaluate(`(() => { localStorage.setItem('zanvo_chat_token', ${JSON.stringify(token)}); window.__zvBeforeReload = true; setTimeout(() => location.reload(), 0); return true; })()`);
    await waitFor(() => page.evaluate("!window.__zvBeforeReload && document.readyState === 'complete'").catch(() => false), { what: 'the reload' });
    await waitFor(() => page.evaluate(`(() => { const b = document.querySelector('button[aria-label^="Zanvo Лаборатория"]'); b?.click(); return !!b; })()`), {
      timeout: 30000,
      what: 'the space on the rail',
    });
    await waitFor(() => clickText('.zv-channel', 'Голосовая'), { timeout: 10000, what: 'the voice channel' });
    await waitFor(() => has(LIVE), { timeout: 20000, what: 'the call to connect' });

    // Мира joins from chromium and shares her screen.
    const session = await fetch(CHAT + '/__fake/people/session', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ user_id: SEED.users.mira.id }) });
    const { access_token: mira } = await session.json();
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'ru-RU' });
    const other = await context.newPage();
    await other.addInitScript((t) => localStorage.setItem('zanvo_chat_token', t), mira);
    await other.goto(site.origin + '/index.html');
    await other.click('button[aria-label^="Zanvo Лаборатория"]', { timeout: 30000 });
    await other.locator('.zv-channel', { hasText: 'Голосовая' }).click();
    await other.waitForSelector(LIVE, { timeout: 20000 });
    await other.click('.call-dock .call-share');
    await waitFor(() => has('.sv-viewer'), { timeout: 30000, what: 'the shared screen in the viewer' });
    assert.equal(await page.evaluate(`document.querySelector('.sv-name').textContent`), 'Мира Соколова показывает экран');

    const normal = await geometry(win);
    assert.ok(!(await covering()), 'the window starts smaller than the screen');
    await press('.sv-viewer button[aria-label="На весь экран"]');
    await waitFor(() => page.evaluate(`document.fullscreenElement?.classList.contains('sv-tile') === true`), { what: 'the tile in full screen' });
    await waitFor(covering, { what: 'the window to cover the screen' });
    await waitFor(() => has('.sv-viewer button[aria-label="Выйти из полноэкранного режима"]'), { what: 'the leave button' });

    await x11.key('Escape');
    await waitFor(() => page.evaluate('document.fullscreenElement === null'), { what: 'the page out of full screen' });
    await waitFor(async () => JSON.stringify(await geometry(win)) === JSON.stringify(normal), { what: 'the window back at its size' });
    assert.ok(await has('.sv-viewer button[aria-label="На весь экран"]'));
    await page.evaluate(`document.querySelector('button[aria-label="Завершить голосовое соединение"]').click(); true`);
  });
});
