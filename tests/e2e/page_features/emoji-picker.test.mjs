// The emoji picker in the shell's web engine: its chunk loads on the custom
// scheme, the bundled Russian data reaches the picker through a blob URL the
// page made (the page cannot fetch its own files), and a picked emoji and a
// community emoji land in the draft.
import assert from 'node:assert/strict';
import { after, before, it } from 'node:test';

import { startChatServer, stopFake } from '../lib/fakes.mjs';
import { Session, localPage } from '../lib/session.mjs';
import { waitFor } from '../lib/wait.mjs';
import { mainWindow, pageReady } from '../shell/shell.mjs';

const CHAT = 'http://127.0.0.1:47810';
const ACCOUNT = { email: 'tester@zanvo.test', password: 'zanvo-test-pass' };

const s = new Session();
let server;
let page;

const press = (label) =>
  page.evaluate(`(() => {
    const b = [...document.querySelectorAll('button')].find((e) => (e.getAttribute('aria-label') ?? '').startsWith(${JSON.stringify(label)}));
    if (!b) return false;
    b.click();
    return true;
  })()`);

before(async () => {
  server = await startChatServer();
  const app = await s.launch();
  await mainWindow();
  page = await app.page(localPage);
  await pageReady(page);
  const res = await fetch(CHAT + '/api/auth/login', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(ACCOUNT) });
  const { access_token: token } = await res.json();
  await page.evaluate(`localStorage.setItem('zanvo_chat_token', ${JSON.stringify(token)}); setTimeout(() => location.reload(), 0); true`);
  await waitFor(() => press('Zanvo Лаборатория'), { timeout: 30000, what: 'the signed-in workspace' });
  await waitFor(() => page.evaluate(`!!document.querySelector('.channel-status--open')`), { timeout: 20000, what: 'the open channel' });
});
after(async () => {
  await s.cleanup();
  await stopFake(server);
});

it('loads the picker with its Russian data and puts the picked emoji and community emoji into the draft', async () => {
  assert.ok(await press('Выбрать эмодзи'));
  const firstEmoji = `document.querySelector('emoji-picker')?.shadowRoot?.querySelector('.tabpanel button.emoji')`;
  await waitFor(() => page.evaluate(`!!${firstEmoji}`), { timeout: 20000, what: 'the picker with its emoji' });
  // Russian data: the search label and an emoji's Russian name.
  const label = await page.evaluate(`${firstEmoji}.getAttribute('aria-label')`);
  assert.match(label, /[а-яё]/i, label);
  const picked = await page.evaluate(`(() => { const b = ${firstEmoji}; b.click(); return b.textContent; })()`);
  const draft = `document.querySelector('textarea[aria-label="Сообщение"]').value`;
  await waitFor(async () => (await page.evaluate(draft)) === picked, { timeout: 10000, what: 'the picked emoji in the draft' });
  await waitFor(() => press('Эмодзи party'), { timeout: 10000, what: 'the community emoji' });
  const value = await page.evaluate(draft);
  assert.equal(value, `${picked}[e:7a1d3f20-0000-4000-8000-000000000001:a55e7000-0000-4000-8000-000000000001:party]`);
  // The community emoji's PNG passed its check and is drawn.
  await waitFor(() => page.evaluate(`!!document.querySelector('.community-emoji-button img.server-inline-emoji')?.naturalWidth`), {
    what: 'the community emoji picture',
  });
});
