// A call in the real shell with the fake chat server and the test build's fake conference:
// joining a voice channel from the channel list fills the mini window, whose mute button
// mutes the call in the page; the tray icon shows the call; with push-to-talk on F13 the
// shell's global key (X11) talks and releases while another program has the focus; the rail's
// overlay button shows and hides the overlay, the stage's soundboard plays a room sound in the
// shell, and the mini window's hang-up ends the call.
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

  it('the overlay button toggles the overlay, the soundboard plays in the shell, the mini window hangs up', async () => {
    const wav = Buffer.alloc(44 + 800, 128);
    wav.write('RIFF', 0);
    wav.writeUInt32LE(36 + 800, 4);
    wav.write('WAVEfmt ', 8);
    wav.writeUInt32LE(16, 16);
    wav.writeUInt16LE(1, 20);
    wav.writeUInt16LE(1, 22);
    wav.writeUInt32LE(8000, 24);
    wav.writeUInt32LE(8000, 28);
    wav.writeUInt16LE(1, 32);
    wav.writeUInt16LE(8, 34);
    wav.write('data', 36);
    wav.writeUInt32LE(800, 40);
    const res = await fetch(CHAT + '/__fake/assets', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ kind: 'sound', name: 'horn', content_type: 'audio/wav', base64: wav.toString('base64') }),
    });
    const sound = await res.json();
    await signIn();
    await join();

    await waitFor(() => click('button[aria-label="Оверлей"]'), { what: "the rail's overlay button" });
    await waitFor(() => has('button[aria-label="Скрыть оверлей"]'), { timeout: 10000, what: 'the overlay to be shown' });
    const { overlay } = await waitFor(async () => {
      const found = await miniPages(app.port);
      return found.overlay ? found : null;
    }, { timeout: 10000, what: 'the overlay page' });
    await waitFor(async () => (await overlay.evaluate("document.querySelector('p').textContent")) === 'В голосе · 1', { what: 'the call in the overlay' });
    await click('button[aria-label="Скрыть оверлей"]');
    await waitFor(() => has('button[aria-label="Оверлей"]'), { timeout: 10000, what: 'the overlay to be hidden' });

    // The room sound comes back over the social socket and plays here too.
    await page.evaluate(`(() => {
      window.__plays = [];
      const play = HTMLMediaElement.prototype.play;
      HTMLMediaElement.prototype.play = function (...a) { if (this.dataset.soundboard) window.__plays.push(this.dataset.soundboard); return play.apply(this, a); };
      return true;
    })()`);
    await waitFor(() => clickText('.soundboard > button', 'Саундборд'), { what: 'the soundboard button' });
    await waitFor(() => clickText('.soundboard-panel button', '▶ horn'), { timeout: 10000, what: 'the room sound' });
    await waitFor(() => page.evaluate(`window.__plays.includes(${JSON.stringify(sound.id)})`), { timeout: 10000, what: 'the sound to play' });

    await waitFor(() => click('button[aria-label="Мини-окно"]'), { what: "the rail's mini window button" });
    const { mini } = await waitFor(async () => {
      const found = await miniPages(app.port);
      return found.mini ? found : null;
    }, { timeout: 10000, what: 'the mini window' });
    await waitFor(async () => (await mini.evaluate("document.querySelector('#restore strong').textContent")) === 'Голосовая', { what: 'the call in the mini window' });
    await mini.evaluate("document.querySelector('#hangup').click(); true");
    await waitFor(async () => !(await has('.call-dock')), { timeout: 10000, what: 'the mini window to end the call' });
    assert.equal(await has('button[aria-label="Оверлей"]'), false);
  });
});
