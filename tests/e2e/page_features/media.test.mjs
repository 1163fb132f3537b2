// The application page may use the microphone and the camera (voice notes, calls): the shell
// grants them to its own origin. Chromium's stand-in devices make them present on the test
// display; the permission itself still goes through the shell.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { Session, localPage } from '../lib/session.mjs';
import { mainWindow, pageReady } from '../shell/shell.mjs';

describe('capture devices for the page', () => {
  const s = new Session();
  let page;

  before(async () => {
    const app = await s.launch();
    await mainWindow();
    page = await app.page(localPage);
    await pageReady(page);
  });
  after(() => s.cleanup());

  it('getUserMedia for the microphone, and for microphone and camera, is granted', async () => {
    for (const constraints of [{ audio: true }, { audio: true, video: true }]) {
      const r = await page.settle(`navigator.mediaDevices.getUserMedia(${JSON.stringify(constraints)}).then((stream) => {
        const kinds = stream.getTracks().map((t) => t.kind + ':' + t.readyState).sort();
        stream.getTracks().forEach((t) => t.stop());
        return kinds;
      }, (e) => Promise.reject(e.name + ': ' + e.message))`);
      assert.ok(r.ok, `${JSON.stringify(constraints)}: ${r.error}`);
      assert.deepEqual(r.value, constraints.video ? ['audio:live', 'video:live'] : ['audio:live']);
    }
  });
});
