// Global voice shortcuts of the real shell on X11, pressed with xdotool while another program
// (keysink, standing in for a game) has the keyboard focus.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { Session } from '../lib/session.mjs';
import { sleep, waitFor } from '../lib/wait.mjs';
import * as x11 from '../lib/x11.mjs';
import { invoke, keysink, mapFunctionKeys, startShell, words, xdotool } from './calls.mjs';

describe('global voice shortcuts', () => {
  const s = new Session();
  const sinks = [];
  let page;
  let game;

  // The words that arrive after seen ones, once quiet for a moment.
  async function newWords(seen, { expect }) {
    await waitFor(async () => (await words(page)).length >= seen + expect, { what: `${expect} more control words` });
    await sleep(400);
    return (await words(page)).slice(seen);
  }

  async function holdKey(key, ms) {
    await xdotool('keydown', key);
    await sleep(ms);
    await xdotool('keyup', key);
  }

  before(async () => {
    // The test display's keyboard has no F13 to F24 of its own.
    await mapFunctionKeys();
    ({ page } = await startShell(s));
    game = await keysink({ geometry: [600, 600, 300, 200] });
    sinks.push(game);
    await waitFor(async () => (await x11.focusedWindow()) === game.window, { what: 'the game to have the focus' });
  });
  after(async () => {
    for (const k of sinks) k.stop();
    await s.cleanup();
  });

  it('sends exactly "talk" and "release" for a held push-to-talk key, and the game keeps its keys', async () => {
    assert.deepEqual(await invoke(page, 'voice_keys', { connected: true, key: 'F13' }), { ok: true, value: true });
    const seen = (await words(page)).length;
    const before = game.lines.length;
    await xdotool('keydown', 'F13');
    await waitFor(async () => (await words(page)).includes('talk'), { what: '"talk"' });
    // Held past the keyboard's auto-repeat delay, and typing meanwhile.
    await sleep(1200);
    await xdotool('key', 'w');
    await sleep(300);
    await xdotool('keyup', 'F13');
    assert.deepEqual(await newWords(seen, { expect: 2 }), ['talk', 'release']);
    const got = game.lines.slice(before);
    assert.ok(got.includes('press w') && got.includes('release w'), got.join(', '));
    assert.ok(!got.includes('press F13'), got.join(', '));
    assert.equal(await x11.focusedWindow(), game.window);
  });

  it('gives one "mic" for Ctrl+Shift+M, held or tapped, and "deafen" for Ctrl+Shift+D', async () => {
    let seen = (await words(page)).length;
    await xdotool('key', 'ctrl+shift+m');
    assert.deepEqual(await newWords(seen, { expect: 1 }), ['mic']);

    seen = (await words(page)).length;
    await holdKey('ctrl+shift+m', 1200);
    assert.deepEqual(await newWords(seen, { expect: 1 }), ['mic']);

    seen = (await words(page)).length;
    await xdotool('key', 'ctrl+shift+d');
    assert.deepEqual(await newWords(seen, { expect: 1 }), ['deafen']);
  });

  it('reports a push-to-talk release before a shortcut pressed right after it', async () => {
    for (let i = 0; i < 5; i++) {
      const seen = (await words(page)).length;
      // One xdotool run without delays: the shortcut comes sooner than the next look at the keys.
      await xdotool('keydown', '--delay', '0', 'F13', 'keyup', '--delay', '0', 'F13', 'key', '--delay', '0', 'ctrl+shift+m');
      assert.deepEqual(await newWords(seen, { expect: 3 }), ['talk', 'release', 'mic'], `round ${i + 1}`);
    }
  });

  it('works with Num Lock and Caps Lock on', async () => {
    await xdotool('key', 'Num_Lock', 'Caps_Lock');
    try {
      const seen = (await words(page)).length;
      await holdKey('F13', 200);
      await xdotool('key', 'ctrl+shift+m');
      assert.deepEqual(await newWords(seen, { expect: 3 }), ['talk', 'release', 'mic']);
    } finally {
      await xdotool('key', 'Num_Lock', 'Caps_Lock');
    }
  });

  it('holds no push-to-talk key for a name that is no function key', async () => {
    for (const key of ['f13', 'F013', 'F25', 'Space', null]) {
      assert.deepEqual(await invoke(page, 'voice_keys', { connected: true, key }), { ok: true, value: false }, String(key));
    }
    const seen = (await words(page)).length;
    const before = game.lines.length;
    await holdKey('F13', 100);
    await xdotool('key', 'ctrl+shift+m');
    assert.deepEqual(await newWords(seen, { expect: 1 }), ['mic']);
    assert.ok(game.lines.slice(before).includes('press F13'));
  });

  it('goes on without what another program holds', async () => {
    assert.deepEqual(await invoke(page, 'voice_keys', { connected: false, key: null }), { ok: true, value: false });
    const other = await keysink({ geometry: [0, 900, 50, 50], grabs: ['ctrl+shift+m', 'F14'] });
    sinks.push(other);
    assert.deepEqual(other.lines.slice(0, 2), ['grabbed ctrl+shift+m', 'grabbed F14']);
    await xdotool('windowfocus', String(game.window));

    assert.deepEqual(await invoke(page, 'voice_keys', { connected: true, key: 'F13' }), { ok: true, value: true });
    let seen = (await words(page)).length;
    await xdotool('key', 'ctrl+shift+m');
    await waitFor(() => other.lines.includes('press m'), { what: 'the other program to get Ctrl+Shift+M' });
    await holdKey('F13', 100);
    assert.deepEqual(await newWords(seen, { expect: 2 }), ['talk', 'release']);

    assert.deepEqual(await invoke(page, 'voice_keys', { connected: true, key: 'F14' }), { ok: true, value: false });
    seen = (await words(page)).length;
    await xdotool('key', 'ctrl+shift+d');
    assert.deepEqual(await newWords(seen, { expect: 1 }), ['deafen']);
    other.stop();
  });

  it('releases every shortcut when the call is over', async () => {
    assert.deepEqual(await invoke(page, 'voice_keys', { connected: true, key: 'F13' }), { ok: true, value: true });
    assert.deepEqual(await invoke(page, 'voice_keys', { connected: false, key: 'F13' }), { ok: true, value: false });
    await xdotool('windowfocus', String(game.window));
    const seen = (await words(page)).length;
    const before = game.lines.length;
    await holdKey('F13', 100);
    await xdotool('key', 'ctrl+shift+m', 'ctrl+shift+d');
    await waitFor(() => game.lines.slice(before).includes('press d'), { what: 'the keys in the game' });
    await sleep(400);
    assert.deepEqual((await words(page)).slice(seen), []);
    assert.ok(game.lines.slice(before).includes('press F13'));
  });
});
