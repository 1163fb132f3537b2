// A configuration without a window fails the start: exit code 101 and the setup's message, with
// neither a window nor a tray icon.
import assert from 'node:assert/strict';
import { after, it } from 'node:test';

import { Session } from '../lib/session.mjs';
import * as x11 from '../lib/x11.mjs';

const s = new Session();
after(() => s.cleanup());

it('ends with 101 and "Failed to setup app: Missing main window"', async () => {
  await s.trayHost();
  const app = await s.launch({ bin: process.env.ZANVO_NO_WINDOW_BIN });
  const exit = await app.waitExit(20000);
  assert.deepEqual(exit, { code: 101, signal: null });
  assert.match(app.stderr, /^Failed to setup app: Missing main window$/m);
  assert.deepEqual(await x11.windowsNamed('Zanvo Chat'), []);
  assert.deepEqual(await x11.trayIcons(), []);
});
