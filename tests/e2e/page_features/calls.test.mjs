// A call in the real shell with the fake chat server and the test build's fake conference:
// joining a voice channel from the channel list fills the mini window, whose mute button
// mutes the call in the page; the tray icon shows the call; with push-to-talk on F13 the
// shell's global key (X11) talks and releases while another program has the focus.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { miniPages, keysink, mapFunctionKeys, xdotool } from '../call_controls/calls.mjs';
import { startChatServer, stopFake } from '../lib/fakes.mjs';
import { Session, localPage } from '../lib/session.mjs';
import { sleep, waitFor } from '../lib/wait.mjs';
import * as x11 from '../lib/x11.mjs';
import { mainWindow, pageReady } from '../shell/shell.mjs';

const CHAT = 'http://127.0.0.1:47810';
const ACCOUNT = { email: 'tester@zanvo.test', password: 'zanvo-test-pass' };
// The tray's call badge (kCallTint of the shell's indicator).
const CALL_TINT = '31edb1';
const LIVE = '.call-connection-text strong.live';

describe('a call in the shell', () => {
  const s = new Session();
  let server;
  let app;
  let page;
  let icon;
  let game;

  const has = (selector) => page.evaluate(`!!document.querySelector(${JSON.stringify(selector)})`);
  const click = (selector) =>
    page.evaluate(`(() => { const el = document.querySelector(${JSON.stringify(selector)}); if (!el) return false; el.click(); return true; })()`);
  const clickText = (selector, text) =>
    page.evaluate(`(() => {
      const el = [...document.querySelectorAll(${JSON.stringify(selector)})].find((e) => e.textContent.trim() === ${JSON.stringify(text)});
      if (!el) return false; el.click(); return true;
    })()`);
  const muted = () => page.evaluate(`document.querySelector('.call-mic')?.getAttribute('aria-pressed')`);

  async function signIn(settings = {}) {
    const res = await fetch(CHAT + '/api/auth/login', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(ACCOUNT) });
    const { access_token: token } = await res.json();
    const entries = { zanvo_chat_token: token, ...settings };
    await page.evaluate(`(() => {
      for (const [k, v] of Object.entries(${JSON.stringify(entries)})) localStorage.setItem(k, v);
      window.__zvBeforeReload = true;
      setTimeout(() => location.reload(), 0);
      return true;
    })()`);
    // The old document still shows the rail until the reload is done.
    await waitFor(() => page.evaluate("!window.__zvBeforeReload && document.readyState === 'complete'").catch(() => false), { what: 'the reload' });
    await waitFor(() => click('button[aria-label^="Zanvo Лаборатория"]'), { timeout: 30000, what: 'the space on the rail' });
  }

  async function join() {
    await waitFor(() => clickText('.zv-channel', 'Голосовая'), { timeout: 10000, what: 'the voice channel in the list' });
    await waitFor(() => has(LIVE), { timeout: 20000, what: 'the call to connect' }).catch(async (error) => {
      throw new Error(error.message + ': ' + (await page.evaluate(`document.querySelector('.call-dock')?.textContent ?? document.querySelector('.zv-toasts')?.textContent`)));
    });
  }

  const badge = async () => (await x11.tintedPixels(icon, CALL_TINT)).near;

  before(async () => {
    await mapFunctionKeys();
    server = await startChatServer();
    await s.trayHost();
    app = await s.launch();
    await mainWindow();
    page = await app.page(localPage);
    await pageReady(page);
    icon = await x11.waitForTrayIcon();
  });
  after(async () => {
    game?.stop();
    await s.cleanup();
    await stopFake(server);
  });

  it('joining fills the mini window, its mute button mutes the call, and the tray shows the call', async () => {
    await signIn();
    const before = await badge();
    await join();
    await waitFor(async () => (await badge()) > before, { timeout: 10000, what: 'the call badge on the tray icon' });

    await waitFor(() => click('button[aria-label="Мини-окно"]'), { what: 'the rail\'s mini window button' });
    const { mini } = await waitFor(async () => {
      const found = await miniPages(app.port);
      return found.mini ? found : null;
    }, { timeout: 10000, what: 'the mini window' });
    const shown = () => mini.evaluate("document.querySelector('#restore strong').textContent + ' | ' + document.querySelector('p').textContent");
    await waitFor(async () => (await shown()) === 'Голосовая | В звонке · 1', { what: 'the call in the mini window' });

    assert.equal(await muted(), 'false');
    await mini.evaluate("document.querySelector('#mute').click(); true");
    await waitFor(async () => (await muted()) === 'true', { what: 'the page to mute the call' });
    await waitFor(async () => (await mini.evaluate("document.querySelector('#mute').getAttribute('aria-pressed')")) === 'true', {
      what: 'the mini window to show the muted microphone',
    });

    await click('button[aria-label="Завершить голосовое соединение"]');
    await waitFor(async () => !(await has('.call-dock')), { what: 'the call to end' });
    await waitFor(async () => (await badge()) <= before, { timeout: 10000, what: 'the tray icon without the call badge' });
  });

  it('the global push-to-talk key talks and releases while another program has the focus', async () => {
    await signIn({ 'zanvo.audio.input-mode': 'push-to-talk', 'zanvo.audio.push-to-talk-key': 'F13' });
    await join();
    assert.equal(await muted(), 'true');
    game = await keysink({ geometry: [600, 600, 300, 200] });
    await waitFor(async () => (await x11.focusedWindow()) === game.window, { what: 'the game to have the focus' });
    // The shell owns F13 once the page registered it.
    await sleep(500);
    await xdotool('keydown', 'F13');
    await waitFor(async () => (await muted()) === 'false', { what: 'talking on F13' });
    await sleep(300);
    await xdotool('keyup', 'F13');
    await waitFor(async () => (await muted()) === 'true', { what: 'released on F13' });
    assert.ok(!game.lines.includes('press F13'), game.lines.join(', '));
    await click('button[aria-label="Завершить голосовое соединение"]');
  });
});
