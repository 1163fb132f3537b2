// With a notification area: close to the tray, the tray's click and menu, second starts.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { Session, localPage } from '../lib/session.mjs';
import { sleep } from '../lib/wait.mjs';
import * as x11 from '../lib/x11.mjs';
import { mainWindow, pageReady, sendToGuard } from './shell.mjs';

describe('tray and second start', () => {
  const s = new Session();
  let app;
  let page;
  let win;
  let icon;

  const hide = async () => {
    await x11.requestClose(win);
    await x11.waitForMapState(win, 'unmapped');
  };
  const secondStart = async (args = []) => {
    const second = await s.launch({ dataDir: app.dataDir, debug: false, args });
    return second.waitExit(20000);
  };

  before(async () => {
    await s.trayHost();
    app = await s.launch();
    win = await mainWindow();
    icon = await x11.waitForTrayIcon();
    page = await app.page(localPage);
    await pageReady(page);
    await page.evaluate(`window.__refresh = 0;
      window.addEventListener('zanvo:push-refresh', () => window.__refresh++);
      window.__ticks = 0; setInterval(() => window.__ticks++, 20);`);
  });
  after(() => s.cleanup());

  it('hides the window on close while the page lives on, and "Открыть Zanvo" shows it again', async () => {
    await hide();
    assert.ok(app.running);
    const ticks = await page.evaluate('window.__ticks');
    await sleep(1500);
    assert.ok((await page.evaluate('window.__ticks')) > ticks, 'the hidden page keeps running');
    await x11.chooseTrayMenuItem(icon, 0);
    await x11.waitForMapState(win, 'viewable');
    assert.equal(await page.evaluate('typeof window.__ticks'), 'number');
  });

  it('brings the hidden window back on a left click of the tray icon', async () => {
    await hide();
    await x11.click(icon, 1);
    await x11.waitForMapState(win, 'viewable');
  });

  it('a second start exits 0 and brings the running window forward', async () => {
    await hide();
    assert.deepEqual(await secondStart(), { code: 0, signal: null });
    await x11.waitForMapState(win, 'viewable');
    assert.equal(await page.evaluate('window.__refresh'), 0);
    assert.ok(app.running);
  });

  it('a second start with "--notification" dispatches "zanvo:push-refresh" once', async () => {
    assert.deepEqual(await secondStart(['--notification', '--notification']), { code: 0, signal: null });
    assert.deepEqual(await secondStart(['--Notification']), { code: 0, signal: null });
    await sleep(500);
    assert.equal(await page.evaluate('window.__refresh'), 1);
  });

  it('drops a malformed forwarded message without effect', async () => {
    await hide();
    for (const bytes of ['garbage\n', '{"argv":["--notification"]}\n', '{"argv":["--notification"],"cwd":"/","x":1}\n', '{"argv":["--notification"],"cwd":"/"}']) {
      await sendToGuard(app.dataDir, bytes);
    }
    await sleep(700);
    assert.equal(await x11.mapState(win), 'unmapped');
    assert.equal(await page.evaluate('window.__refresh'), 1);
    // The same road with a well-formed message does reach the instance.
    await sendToGuard(app.dataDir, '{"argv":["zanvo-chat","--notification"],"cwd":"/"}\n');
    await x11.waitForMapState(win, 'viewable');
    assert.equal(await page.evaluate('window.__refresh'), 2);
    assert.ok(app.running);
  });

  it('"Выйти" ends the application with exit code 0', async () => {
    await x11.chooseTrayMenuItem(icon, 1);
    assert.deepEqual(await app.waitExit(15000), { code: 0, signal: null });
  });
});
