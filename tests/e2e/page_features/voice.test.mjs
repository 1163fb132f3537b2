// A voice note end to end in the real shell: the page gets the microphone (Chromium's stand-in
// device, granted by the shell to its own origin), a held record button records with the page's
// MediaRecorder, the draft is sent, and the fake chat server holds the note and the message.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { startChatServer, stopFake } from '../lib/fakes.mjs';
import { Session, localPage } from '../lib/session.mjs';
import { sleep, waitFor } from '../lib/wait.mjs';
import { mainWindow, pageReady } from '../shell/shell.mjs';

const CHAT = 'http://127.0.0.1:47810';
const ACCOUNT = { email: 'tester@zanvo.test', password: 'zanvo-test-pass' };
const RECORD = 'button[aria-label="Удерживайте для записи, нажмите — переключить на кружок"]';

describe('voice notes in the shell', () => {
  const s = new Session();
  let server;
  let page;

  const has = (selector) => page.evaluate(`!!document.querySelector(${JSON.stringify(selector)})`);
  const click = (selector) => page.evaluate(`(() => { const el = document.querySelector(${JSON.stringify(selector)}); if (!el) return false; el.click(); return true; })()`);

  before(async () => {
    server = await startChatServer();
    const app = await s.launch();
    await mainWindow();
    page = await app.page(localPage);
    await pageReady(page);
    const res = await fetch(CHAT + '/api/auth/login', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(ACCOUNT),
    });
    const { access_token: token } = await res.json();
    await page.evaluate(`localStorage.setItem('zanvo_chat_token', ${JSON.stringify(token)}); setTimeout(() => location.reload(), 0); true`);
    await waitFor(() => click('.dm-row[aria-label^="Диалог с Мира Соколова"]'), { timeout: 30000, what: 'the conversation list' });
    // The composer records once the conversation's socket is open.
    await waitFor(async () => (await has(`.dm-view textarea[placeholder^="Написать"]`)) && has(`.dm-view ${RECORD}:not([disabled])`), {
      timeout: 10000,
      what: 'the open conversation',
    });
  });
  after(async () => {
    await s.cleanup();
    await stopFake(server);
  });

  it('records while the button is held and sends the voice note', async () => {
    const { x, y } = await page.evaluate(`(() => {
      const r = document.querySelector('.dm-view ${RECORD}').getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
    })()`);
    const mouse = (type) => page.send('Input.dispatchMouseEvent', { type, x, y, button: 'left', buttons: type === 'mouseReleased' ? 0 : 1, clickCount: 1 });
    await mouse('mouseMoved');
    await mouse('mousePressed');
    const recording = await waitFor(
      () => page.evaluate(`document.querySelector('.voice-recorder-status')?.textContent.startsWith('Запись 0:01') || document.querySelector('.voice-recorder-error')?.textContent || false`),
      { timeout: 10000, what: 'the recording to run' },
    ).catch(async (error) => {
      throw new Error(error.message + ': ' + (await page.evaluate(`document.querySelector('.dm-view .voice-recorder')?.outerHTML`)));
    });
    assert.equal(recording, true, `the recorder failed: ${recording}`);
    await sleep(300);
    await mouse('mouseReleased');

    await waitFor(() => click('.composer-voice-draft .composer-voice-send'), { timeout: 10000, what: 'the voice draft' });
    await waitFor(() => has('.dm-messages .voice-note'), { timeout: 15000, what: 'the voice note in the conversation' });
    assert.equal(await page.evaluate(`document.querySelectorAll('.dm-messages .voice-note .voice-bar').length`), 64);

    const { conversations } = await (await fetch(CHAT + '/__fake/social')).json();
    const sent = conversations.flatMap((c) => c.messages ?? []).filter((m) => m.voice_note);
    assert.equal(sent.length, 1, 'the server holds one voice message');
    const [note] = sent.map((m) => m.voice_note);
    assert.ok(note.size > 0 && note.duration_ms > 0, JSON.stringify(note));
    const audio = await fetch(`${CHAT}/api/files/${note.attachment_id}`, { headers: { Authorization: 'Bearer ' + (await page.evaluate(`localStorage.getItem('zanvo_chat_token')`)) } });
    const bytes = Buffer.from(await audio.arrayBuffer());
    // What the page's recorder produced: a WebM (EBML) stream.
    assert.deepEqual([...bytes.subarray(0, 4)], [0x1a, 0x45, 0xdf, 0xa3]);
  });
});
