// The main window without a tray host: its page, start-up scripts, command bridge, navigation
// and new-window rules, and a close that ends the application.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { listTargets } from '../lib/cdp.mjs';
import { Session, localPage } from '../lib/session.mjs';
import { sleep, waitFor } from '../lib/wait.mjs';
import * as x11 from '../lib/x11.mjs';
import { mainWindow, pageReady } from './shell.mjs';

describe('main window', () => {
  const s = new Session();
  let app;
  let page;
  let win;

  before(async () => {
    // "--notification" with no instance running is an ordinary start.
    app = await s.launch({ args: ['--notification'] });
    win = await mainWindow();
    page = await app.page(localPage);
    await pageReady(page);
  });
  after(() => s.cleanup());

  it('opens "Zanvo Chat" on the embedded page', async () => {
    assert.equal(await x11.mapState(win), 'viewable');
    assert.equal(await page.evaluate('location.href'), 'quelt://localhost/index.html');
    assert.equal(await page.evaluate('document.title'), 'Zanvo Chat');
    // Served from the asset table: the page's own module script ran.
    assert.ok(await page.evaluate("[...document.scripts].some((s) => s.src.startsWith('quelt://localhost/'))"));
  });

  it('runs both start-up scripts before the page scripts, in the top-level document only', async () => {
    const pauses = [];
    await page.send('Debugger.enable');
    const { breakpointId } = await page.send('Debugger.setInstrumentationBreakpoint', {
      instrumentation: 'beforeScriptExecution',
    });
    const off = page.onEvent(async (method, params) => {
      if (method !== 'Debugger.paused') return;
      const r = await page
        .send('Runtime.evaluate', {
          expression: '[window.zanvoShell, window.zanvoWindowsPreview, typeof window.zanvoHost]',
          returnByValue: true,
        })
        .catch((e) => ({ result: { value: String(e) } }));
      pauses.push({ url: params.data?.url ?? '', seen: r.result.value });
      await page.send('Debugger.resume').catch(() => {});
    });
    try {
      await page.send('Page.reload');
      await waitFor(() => pauses.some((p) => p.url.startsWith('quelt://localhost/')), { what: 'the page script' });
    } finally {
      off();
      await page.send('Debugger.removeBreakpoint', { breakpointId });
      await page.send('Debugger.disable');
    }
    const first = pauses.find((p) => p.url.startsWith('quelt://localhost/'));
    assert.deepEqual(first.seen, ['desktop', '0.18.2', 'object'], JSON.stringify(pauses));
    await pageReady(page);

    // A frame of the page gets neither script nor the bridge.
    const framed = await page.evaluate(`new Promise((resolve) => {
      const f = document.createElement('iframe');
      f.srcdoc = '<p>frame</p>';
      f.onload = () => resolve([typeof f.contentWindow.zanvoShell, typeof f.contentWindow.zanvoWindowsPreview,
                                typeof f.contentWindow.zanvoHost, f.contentDocument.body.textContent]);
      document.body.append(f);
    })`);
    assert.deepEqual(framed, ['undefined', 'undefined', 'undefined', 'frame']);
    await page.evaluate("document.querySelectorAll('iframe').forEach((f) => f.remove())");
  });

  it('round-trips page calls through window.zanvoHost.core.invoke', async () => {
    const invoke = (cmd, args) => page.settle(`window.zanvoHost.core.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`);
    assert.deepEqual(await invoke('nope', {}), { ok: false, error: 'Command nope not found' });
    assert.deepEqual(await invoke('Set_idle', { idle: true }), { ok: false, error: 'Command Set_idle not found' });
    assert.deepEqual(await invoke('set_idle', {}), {
      ok: false,
      error: 'invalid args `idle` for command `set_idle`: command set_idle missing required key idle',
    });
    assert.deepEqual(await invoke('notify_chat', { title: 't', body: 'b', ticket: -1 }), {
      ok: false,
      error: 'invalid args `ticket` for command `notify_chat`: invalid type: integer `-1`, expected u32',
    });
    // A name that is none of the commands.
    assert.deepEqual(await invoke('no_such_command', {}), { ok: false, error: 'Command no_such_command not found' });
    // Many calls at once each get their own answer.
    const answers = await page.evaluate(
      "Promise.all(Array.from({ length: 25 }, (_, i) => window.zanvoHost.core.invoke('c' + i, { i }).catch((e) => e)))",
    );
    assert.deepEqual(answers, Array.from({ length: 25 }, (_, i) => `Command c${i} not found`));
    // The page cannot replace the host object.
    assert.equal(await page.evaluate("(() => { try { window.zanvoHost = null; } catch {} return typeof window.zanvoHost.core.invoke; })()"), 'function');
  });

  it('follows navigations to the application page only', async () => {
    await page.evaluate('window.__stay = 1');
    for (const target of ['http://127.0.0.1:47810/', 'https://example.invalid/', 'quelt://localhost/mini.html']) {
      await page.evaluate(`location.href = ${JSON.stringify(target)}`);
      await sleep(700);
      assert.equal(await page.evaluate('location.href + " " + window.__stay'), 'quelt://localhost/index.html 1', target);
    }
    // A plain link to a remote page too.
    await page.evaluate(`(() => { const a = document.createElement('a'); a.href = 'https://example.invalid/x'; document.body.append(a); a.click(); a.remove(); })()`);
    await sleep(700);
    assert.equal(await page.evaluate('window.__stay'), 1);

    // The root path is the same page, and the guard accepts it with a query.
    await page.evaluate("location.href = 'quelt://localhost/?from=test'");
    await waitFor(async () => (await page.evaluate('location.href')) === 'quelt://localhost/?from=test', { what: 'the root page' });
    await pageReady(page);
    assert.equal(await page.evaluate('window.__stay'), undefined);
    assert.equal(await page.evaluate('document.title'), 'Zanvo Chat');
    assert.deepEqual(await page.settle("window.zanvoHost.core.invoke('set_idle', { idle: true })"), {
      ok: true,
      value: null,
    });
  });

  it('opens no window for the page and hands only allowed links to the opener, once each', async () => {
    const before = (await listTargets(app.port)).length;
    for (const url of ['https://example.invalid/', 'http://127.0.0.1:47810/x', 'http://127.0.0.1:47810', 'https://messenger.zanvo.example/zanvo_support']) {
      await page.evaluate(`void window.open(${JSON.stringify(url)}, '_blank')`);
    }
    await waitFor(() => app.openerCalls().length >= 2, { what: 'the opener' });
    await sleep(800);
    assert.deepEqual(app.openerCalls(), [['http://127.0.0.1:47810/'], ['https://messenger.zanvo.example/zanvo_support']]);
    assert.equal((await listTargets(app.port)).length, before);
    assert.deepEqual(await x11.windowsOfClass('zanvo-chat', { visibleOnly: true }), [win]);
  });

  it('ends the application when the window closes and no tray was built', async () => {
    await x11.requestClose(win);
    const exit = await app.waitExit(15000);
    assert.deepEqual(exit, { code: 0, signal: null });
  });
});

describe('main window closed while the mini window and the overlay are open, no tray', () => {
  const s = new Session();
  after(() => s.cleanup());

  it('ends the application and takes both windows with it', async () => {
    const app = await s.launch();
    const win = await mainWindow();
    const page = await app.page(localPage);
    await pageReady(page);
    const invoke = (cmd, args) => page.settle(`window.zanvoHost.core.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`);
    const room = { name: 'Room', muted: false, speaking: '', count: 3 };
    assert.deepEqual(await invoke('mini_update', { value: room }), { ok: true, value: null });
    assert.deepEqual(await invoke('mini_open', {}), { ok: true, value: null });
    assert.deepEqual(await invoke('game_overlay', { enabled: true }), { ok: true, value: null });
    for (const title of ['Zanvo · Звонок', 'Zanvo · В эфире'])
      await waitFor(async () => (await x11.windowsNamed(title, { visibleOnly: true })).length === 1, { what: title });

    await x11.requestClose(win);
    assert.deepEqual(await app.waitExit(15000), { code: 0, signal: null });
    assert.deepEqual(await x11.windowsOfClass('zanvo-chat'), []);
  });
});
