// The page's own full-screen request (a video in the viewer, a shared screen) makes the main
// window cover the screen; leaving full screen, by the page or by Escape, brings it back.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';

import { Session, localPage } from '../lib/session.mjs';
import { waitFor } from '../lib/wait.mjs';
import * as x11 from '../lib/x11.mjs';
import { mainWindow, pageReady } from '../shell/shell.mjs';

const run = promisify(execFile);
const SCREEN = { width: 1600, height: 1000 }; // x-session.sh

async function geometry(id) {
  const { stdout } = await run('xwininfo', ['-id', String(id)]);
  const field = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(stdout)[1]);
  return { x: field('Absolute upper-left X'), y: field('Absolute upper-left Y'), width: field('Width'), height: field('Height') };
}

async function netWmState(id) {
  const { stdout } = await run('xprop', ['-id', String(id), '_NET_WM_STATE']);
  return stdout.trim();
}

describe('full screen requested by the page', () => {
  const s = new Session();
  let page;
  let win;
  let normal;
  let manager;

  const fullScreenElement = () => page.evaluate('document.fullscreenElement?.id ?? null');
  const covering = async () => {
    const g = await geometry(win);
    return g.x === 0 && g.y === 0 && g.width === SCREEN.width && g.height === SCREEN.height;
  };
  const waitForNormal = async () => {
    await waitFor(async () => (await fullScreenElement()) === null, { what: 'the page out of full screen' });
    await waitFor(async () => JSON.stringify(await geometry(win)) === JSON.stringify(normal), {
      what: 'the window back at its size',
    });
    assert.doesNotMatch(await netWmState(win), /_NET_WM_STATE_FULLSCREEN/);
  };
  // A real click on a stage the page puts in its top left corner: full screen wants a user gesture.
  const enter = async () => {
    await x11.click(win, 1, { x: 60, y: 50 });
    await waitFor(async () => (await fullScreenElement()) === 'zv-test-stage', { what: 'the stage in full screen' });
    await waitFor(covering, { what: 'the window to cover the screen' });
    assert.match(await netWmState(win), /_NET_WM_STATE_FULLSCREEN/);
  };

  before(async () => {
    manager = await x11.startFullScreenManager();
    const app = await s.launch();
    win = await mainWindow();
    page = await app.page(localPage);
    await pageReady(page);
    await page.evaluate(`(() => {
      const stage = document.createElement('div');
      stage.id = 'zv-test-stage';
      stage.style.cssText = 'position:fixed;left:0;top:0;width:200px;height:120px;z-index:2147483647;background:#123';
      stage.addEventListener('click', () => { if (!document.fullscreenElement) stage.requestFullscreen(); });
      document.body.append(stage);
      return true;
    })()`);
    normal = await geometry(win);
    assert.ok(!(await covering()), 'the window starts smaller than the screen');
  });
  after(async () => {
    await s.cleanup();
    manager?.kill();
  });

  it('without a user gesture the page is refused full screen', async () => {
    const r = await page.settle(`document.getElementById('zv-test-stage').requestFullscreen()`);
    assert.equal(r.ok, false);
    assert.equal(await fullScreenElement(), null);
    assert.deepEqual(await geometry(win), normal);
  });

  it('entered after a click and left by the page, the window covers the screen and comes back', async () => {
    await enter();
    await page.evaluate('document.exitFullscreen().then(() => true)');
    await waitForNormal();
  });

  it('Escape leaves full screen; out of full screen the page gets Escape itself', async () => {
    await enter();
    await x11.key('Escape');
    await waitForNormal();
    await page.evaluate(`window.zvKeys = []; addEventListener('keydown', (e) => zvKeys.push(e.key)); true`);
    await x11.key('Escape');
    await waitFor(() => page.evaluate(`zvKeys.join() === 'Escape'`), { what: 'the page to see Escape' });
  });
});
