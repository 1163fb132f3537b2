// A display that is named but cannot be reached fails the start like a missing one: the shell's
// own message and exit code 101, not the toolkit's abort.
import assert from 'node:assert/strict';
import { after, it } from 'node:test';

import { Session } from '../lib/session.mjs';

const s = new Session();
after(() => s.cleanup());

it('ends with 101 and "Zanvo failed to start: …" for a display that leads nowhere', async () => {
  for (const env of [{ DISPLAY: ':123' }, { DISPLAY: undefined }]) {
    const app = await s.launch({ env: { ...env, WAYLAND_DISPLAY: undefined, QT_QPA_PLATFORM: undefined }, debug: false });
    const exit = await app.waitExit(20000);
    assert.deepEqual(exit, { code: 101, signal: null }, `${JSON.stringify(env)}: ${app.stderr}`);
    assert.match(app.stderr, /^Zanvo failed to start: \S.*$/m, JSON.stringify(env));
    assert.doesNotMatch(app.stderr, /qt\.qpa|Aborted|core dumped/i);
  }
});
