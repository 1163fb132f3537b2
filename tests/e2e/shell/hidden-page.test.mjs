// The page sees the main window as hidden when it is hidden to the tray or minimised, so the
// seasonal decorations stand still and the snow goes; shown again, they come back.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { Session, localPage } from '../lib/session.mjs';
import { waitFor } from '../lib/wait.mjs';
import * as x11 from '../lib/x11.mjs';
import { mainWindow, pageReady } from './shell.mjs';

describe('a hidden main window', () => {
  const s = new Session();
  let app;
  let page;
  let win;

  const pageState = () =>
    page.evaluate(`(() => {
      const snow = document.querySelector('.zv-snow');
      return [document.visibilityState, document.documentElement.hasAttribute('data-zv-away'),
              snow ? getComputedStyle(snow).display !== 'none' : null].join(' ');
    })()`);
  const waitForPage = (state) => waitFor(async () => (await pageState()) === state, { what: `the page ${state}` });

  before(async () => {
    await s.trayHost();
    app = await s.launch();
    win = await mainWindow();
    page = await app.page(localPage);
    await pageReady(page);
    await page.evaluate(`localStorage.setItem('zv.winter', 'berry'); localStorage.setItem('zv.snow', '1');
      setTimeout(() => location.reload(), 0); true`);
    await waitFor(() => page.evaluate(`!!document.querySelector('.zv-snow')`), { what: 'the snow' });
    await waitForPage('visible false true');
  });
  after(() => s.cleanup());

  it('hidden to the tray, the page is hidden and the snow goes; shown again, it comes back', async () => {
    await x11.requestClose(win);
    await x11.waitForMapState(win, 'unmapped');
    await waitForPage('hidden true false');
    await x11.click(await x11.waitForTrayIcon(), 1);
    await x11.waitForMapState(win, 'viewable');
    await waitForPage('visible false true');
  });

  it('minimised, the page is hidden; restored, it is visible again', async () => {
    await x11.iconify(win);
    await waitForPage('hidden true false');
    await x11.deiconify(win);
    await waitForPage('visible false true');
  });
});
