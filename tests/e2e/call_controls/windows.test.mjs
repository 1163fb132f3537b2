// The mini call window and the in-game overlay of the real shell: their window settings as the
// X server sees them, the mini page's buttons reaching the main page, the overlay letting clicks
// through, and both closing with the call.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { listTargets } from '../lib/cdp.mjs';
import { Session } from '../lib/session.mjs';
import { sleep, waitFor } from '../lib/wait.mjs';
import * as x11 from '../lib/x11.mjs';
import {
  acceptsFocus, geometry, invoke, keysink, miniPages, motifDecorations, netWmState, normalHints, room, startShell,
  words, xdotool,
} from './calls.mjs';

const miniTitle = 'Zanvo · Звонок';
const overlayTitle = 'Zanvo · В эфире';

async function onlyWindow(title) {
  const [id, ...more] = await waitFor(async () => {
    const ids = await x11.windowsNamed(title, { visibleOnly: true });
    return ids.length ? ids : null;
  }, { what: `the window "${title}"` });
  assert.deepEqual(more, [], `one window "${title}"`);
  return id;
}

async function gone(title) {
  await waitFor(async () => (await x11.windowsNamed(title)).length === 0, { what: `"${title}" to close` });
}

describe('mini call window and in-game overlay', () => {
  const s = new Session();
  const sinks = [];
  let app;
  let page;

  before(async () => {
    ({ app, page } = await startShell(s));
  });
  after(async () => {
    for (const k of sinks) k.stop();
    await s.cleanup();
  });

  it('opens the mini window only during a call, with its settings', async () => {
    assert.deepEqual(await invoke(page, 'mini_open'), { ok: false, error: 'No call' });
    assert.deepEqual(await invoke(page, 'mini_update', { value: room }), { ok: true, value: null });
    assert.deepEqual(await invoke(page, 'mini_open'), { ok: true, value: null });
    const mini = await onlyWindow(miniTitle);

    const state = await netWmState(mini);
    assert.ok(state.includes('_NET_WM_STATE_ABOVE'), state.join());
    assert.ok(state.includes('_NET_WM_STATE_SKIP_TASKBAR'), state.join());
    assert.notEqual(await motifDecorations(mini), 0, 'framed');
    assert.equal(await acceptsFocus(mini), true);
    assert.deepEqual(await normalHints(mini), { min: [328, 142], max: [328, 142] });
    const g = await geometry(mini);
    assert.deepEqual([g.width, g.height], [328, 142]);
    await waitFor(async () => (await x11.focusedWindow()) === mini, { what: 'the mini window to take the focus' });

    // A second open focuses the same window.
    assert.deepEqual(await invoke(page, 'mini_open'), { ok: true, value: null });
    await sleep(300);
    assert.equal(await onlyWindow(miniTitle), mini);
  });

  it('shows the call, refreshes it and passes its buttons to the main page', async () => {
    const { mini } = await miniPages(app.port);
    const shown = () => mini.evaluate("document.querySelector('#restore strong').textContent + ' | ' + document.querySelector('p').textContent");
    await waitFor(async () => (await shown()) === 'Room | В звонке · 3', { what: 'the call in the mini page' });

    await invoke(page, 'mini_update', { value: { name: 'Sprint', muted: true, speaking: 'Ann', count: 2 } });
    await waitFor(async () => (await shown()) === 'Sprint | Ann', { what: 'the refreshed call' });

    // A real click on "Завершить" goes through the mini page to the main page as "hangup".
    const id = await onlyWindow(miniTitle);
    const box = await mini.evaluate(
      "(() => { const r = document.getElementById('hangup').getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]; })()",
    );
    await x11.click(id, 1, { x: box[0], y: box[1] });
    await waitFor(async () => (await words(page)).includes('hangup'), { what: '"hangup" in the main page' });

    const answer = await mini.settle("window.zanvoHost.core.invoke('mini_action', { action: 'mute' })");
    assert.deepEqual(answer, { ok: true, value: { name: 'Sprint', muted: true, speaking: 'Ann', count: 2 } });
    await waitFor(async () => (await words(page)).length === 2, { what: '"mute" in the main page' });
    assert.deepEqual(await words(page), ['hangup', 'mute']);
    assert.deepEqual(await mini.settle("window.zanvoHost.core.invoke('mini_action', { action: 'Mute' })"), {
      ok: false,
      error: 'Invalid action',
    });
    // The main window's own commands stay closed to it.
    assert.deepEqual(await mini.settle("window.zanvoHost.core.invoke('mini_open', {})"), {
      ok: false,
      error: 'Not a local chat window',
    });
  });

  it('keeps the mini window on its page and opens no other window', async () => {
    const { mini } = await miniPages(app.port);
    const before = (await listTargets(app.port)).length;
    await mini.evaluate('window.__stay = 1');
    for (const target of ['quelt://localhost/index.html', 'https://example.invalid/', 'quelt://localhost/mini.htm']) {
      await mini.evaluate(`location.href = ${JSON.stringify(target)}`);
      await sleep(600);
      assert.equal(await mini.evaluate("location.href + ' ' + window.__stay"), 'quelt://localhost/mini.html 1', target);
    }
    await mini.evaluate("void window.open('https://messenger.zanvo.example/zanvo_support', '_blank')");
    await mini.evaluate("void window.open('quelt://localhost/mini.html')");
    await sleep(800);
    assert.equal((await listTargets(app.port)).length, before);
    assert.deepEqual(app.openerCalls(), []);
  });

  it('lets the user close the mini window, and the call outlives it', async () => {
    await x11.requestClose(await onlyWindow(miniTitle));
    await gone(miniTitle);
    assert.deepEqual(await invoke(page, 'mini_open'), { ok: true, value: null });
    await onlyWindow(miniTitle);
  });

  it('closes the mini window when the call ends', async () => {
    assert.deepEqual(await invoke(page, 'mini_update', { value: null }), { ok: true, value: null });
    await gone(miniTitle);
    assert.deepEqual(await invoke(page, 'mini_open'), { ok: false, error: 'No call' });
  });

  it('shows the overlay above the game without focus and lets clicks through', async () => {
    // The "game": another program's window under the overlay's corner, with the keyboard focus.
    const game = await keysink({ geometry: [0, 0, 400, 300] });
    sinks.push(game);
    await waitFor(async () => (await x11.focusedWindow()) === game.window, { what: 'the game to have the focus' });

    assert.deepEqual(await invoke(page, 'game_overlay', { enabled: true }), { ok: false, error: 'No call' });
    await invoke(page, 'mini_update', { value: { ...room, muted: true } });
    assert.deepEqual(await invoke(page, 'game_overlay', { enabled: true }), { ok: true, value: null });
    const overlay = await onlyWindow(overlayTitle);

    const state = await netWmState(overlay);
    assert.ok(state.includes('_NET_WM_STATE_ABOVE'), state.join());
    assert.ok(state.includes('_NET_WM_STATE_SKIP_TASKBAR'), state.join());
    assert.equal(await motifDecorations(overlay), 0, 'frameless');
    assert.equal(await acceptsFocus(overlay), false);
    assert.deepEqual(await geometry(overlay), { x: 24, y: 48, width: 262, height: 66 });
    assert.equal(await x11.focusedWindow(), game.window);

    const { overlay: view } = await miniPages(app.port);
    await waitFor(
      async () => (await view.evaluate("document.body.className + ' | ' + document.body.innerText.replace(/\\s+/g, ' ').trim()")) ===
        'game | Zanvo · микрофон выкл. ↗ В голосе · 3',
      { what: 'the overlay layout' },
    );
    assert.deepEqual(await view.settle("window.zanvoHost.core.invoke('mini_action', { action: 'mute' })"), {
      ok: false,
      error: 'Mini window only',
    });

    await view.evaluate("window.__pointer = 0; document.addEventListener('mousedown', () => window.__pointer++)");
    await xdotool('mousemove', '100', '80');
    await sleep(100);
    await xdotool('click', '1');
    await waitFor(() => game.lines.includes('button 100 80'), { what: 'the click in the window beneath' });
    assert.equal(await view.evaluate('window.__pointer'), 0);
    assert.equal(await x11.focusedWindow(), game.window);

    // Asked again while it is open: still the one overlay.
    assert.deepEqual(await invoke(page, 'game_overlay', { enabled: true }), { ok: true, value: null });
    assert.equal(await onlyWindow(overlayTitle), overlay);
  });

  it('closes the overlay on request and with the call', async () => {
    assert.deepEqual(await invoke(page, 'game_overlay', { enabled: false }), { ok: true, value: null });
    await gone(overlayTitle);
    assert.deepEqual(await invoke(page, 'game_overlay', { enabled: false }), { ok: true, value: null });

    assert.deepEqual(await invoke(page, 'game_overlay', { enabled: true }), { ok: true, value: null });
    await onlyWindow(overlayTitle);
    await invoke(page, 'mini_update', { value: null });
    await gone(overlayTitle);
  });
});
