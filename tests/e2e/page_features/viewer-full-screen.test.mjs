// The screen-share viewer in the real shell: the local screen shared in a call shows in
// the viewer, whose full-screen button makes the main window cover the screen, and
// Escape brings it back.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';

import { startChatServer, stopFake } from '../lib/fakes.mjs';
import { Session, localPage } from '../lib/session.mjs';
import { waitFor } from '../lib/wait.mjs';
import * as x11 from '../lib/x11.mjs';
import { mainWindow, pageReady } from '../shell/shell.mjs';

const run = promisify(execFile);
const CHAT = 'http://127.0.0.1:47810';
const ACCOUNT = { email: 'tester@zanvo.test', password: 'zanvo-test-pass' };
const SCREEN = { width: 1600, height: 1000 }; // x-session.sh
const LIVE = '.call-connection-text strong.live';

async function geometry(id) {
  const { stdout } = await run('xwininfo', ['-id', String(id)]);
  const field = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(stdout)[1]);
  return { x: field('Absolute upper-left X'), y: field('Absolute upper-left Y'), width: field('Width'), height: field('Height') };
}

describe('the viewer in full screen', () => {
  const s = new Session();
  let server;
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
    server = await startChatServer();
    const app = await s.launch();
    win = await mainWindow();
    page = await app.page(localPage);
    await pageReady(page);
  });
  after(async () => {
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

    const normal = await geometry(win);
    assert.ok(!(await covering()), 'the window starts smaller than the screen');
    await press('.call-dock .call-share');
    await waitFor(() => has('.sv-viewer'), { timeout: 20000, what: 'the shared screen in the viewer' }).catch(async (e) => {
      throw new Error(`${e.message}: ${await page.evaluate(`document.querySelector('.call-dock')?.textContent ?? ''`)}`);
    });
    assert.equal(await page.evaluate(`document.querySelector('.sv-name').textContent`), 'Ваша демонстрация');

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
