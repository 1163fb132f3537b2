// Downloads the page starts land in the user's download folder byte for byte, under a unique,
// clean name; nothing else is written, and nothing outside the folder.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { existsSync, lstatSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startChatServer, stopFake } from '../lib/fakes.mjs';
import { Session, localPage } from '../lib/session.mjs';
import { sleep, waitFor } from '../lib/wait.mjs';
import { mainWindow, pageReady } from '../shell/shell.mjs';

const CHAT = 'http://127.0.0.1:47810';
const ACCOUNT = { email: 'tester@zanvo.test', password: 'zanvo-test-pass' };
// The seeded space's general channel.
const GENERAL = '7a1d3f20-0000-4000-8000-000000000101';

describe('downloads started by the page', () => {
  const s = new Session();
  let server;
  let page;
  let home;
  let folder;

  // The page saves `base64` as `name` through a temporary anchor, as the viewer does.
  const saveBlob = (base64, name) =>
    page.evaluate(`(() => {
      const bytes = Uint8Array.from(atob(${JSON.stringify(base64)}), (c) => c.charCodeAt(0));
      const a = document.createElement('a');
      a.href = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
      a.download = ${JSON.stringify(name)};
      a.rel = 'noopener';
      document.body.append(a);
      a.click();
      a.remove();
      return true;
    })()`);

  const entries = () => (existsSync(folder) ? readdirSync(folder).sort() : []);
  // The folder once it holds `names` and nothing still being written.
  const waitForFiles = (names) =>
    waitFor(() => JSON.stringify(entries()) === JSON.stringify([...names].sort()), {
      timeout: 15000,
      what: `the download folder to hold ${JSON.stringify(names)} (has ${JSON.stringify(entries())})`,
    });

  before(async () => {
    server = await startChatServer();
    home = s.tempDir('zanvo-home-');
    folder = path.join(home, 'Загрузки');
    // The XDG user folder, which does not exist yet.
    mkdirSync(path.join(home, '.config'));
    writeFileSync(path.join(home, '.config/user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Загрузки"\n');
    const app = await s.launch({ env: { HOME: home, XDG_CONFIG_HOME: path.join(home, '.config') } });
    await mainWindow();
    page = await app.page(localPage);
    await pageReady(page);
  });
  after(async () => {
    await s.cleanup();
    await stopFake(server);
  });

  it('a blob the page made lands byte for byte in the created folder; the same name again gets a number', async () => {
    const first = randomBytes(300 * 1024);
    const second = randomBytes(1000);
    await saveBlob(first.toString('base64'), 'report.bin');
    await waitForFiles(['report.bin']);
    await saveBlob(second.toString('base64'), 'report.bin');
    await waitForFiles(['report.bin', 'report (1).bin']);
    assert.deepEqual(readFileSync(path.join(folder, 'report.bin')), first);
    assert.deepEqual(readFileSync(path.join(folder, 'report (1).bin')), second);
  });

  it('two downloads of one name at the same time get two names', async () => {
    const a = randomBytes(2 * 1024 * 1024);
    const b = randomBytes(2 * 1024 * 1024);
    await Promise.all([saveBlob(a.toString('base64'), 'twin.bin'), saveBlob(b.toString('base64'), 'twin.bin')]);
    await waitForFiles(['report.bin', 'report (1).bin', 'twin.bin', 'twin (1).bin']);
    const got = [readFileSync(path.join(folder, 'twin.bin')), readFileSync(path.join(folder, 'twin (1).bin'))];
    assert.ok((got[0].equals(a) && got[1].equals(b)) || (got[0].equals(b) && got[1].equals(a)));
  });

  it('a file fetched from the chat server lands byte for byte', async () => {
    const bytes = randomBytes(200 * 1024);
    const put = await fetch(`${CHAT}/__fake/files`, {
      method: 'POST',
      body: JSON.stringify({ base64: bytes.toString('base64'), type: 'text/html' }),
    });
    const { id } = await put.json();
    const base64 = await page.evaluate(`(async () => {
      const login = await fetch(${JSON.stringify(`${CHAT}/api/auth/login`)}, {
        method: 'POST', headers: { 'Content-Type': 'application/json' }, body: ${JSON.stringify(JSON.stringify(ACCOUNT))},
      });
      const { access_token } = await login.json();
      const file = await fetch(${JSON.stringify(`${CHAT}/api/files/`)} + ${JSON.stringify(id)}, {
        headers: { Authorization: 'Bearer ' + access_token }, credentials: 'omit', redirect: 'error',
      });
      const bytes = new Uint8Array(await file.arrayBuffer());
      let text = '';
      for (const b of bytes) text += String.fromCharCode(b);
      return btoa(text);
    })()`);
    await saveBlob(base64, 'Отчёт за май.html');
    await waitForFiles(['report.bin', 'report (1).bin', 'twin.bin', 'twin (1).bin', 'Отчёт за май.html']);
    assert.deepEqual(readFileSync(path.join(folder, 'Отчёт за май.html')), bytes);
  });

  it('hostile names stay plain files inside the folder', async () => {
    const before = new Set(entries());
    for (const name of ['../../x', 'a/b', '..', '.hidden']) await saveBlob(Buffer.from(name).toString('base64'), name);
    const added = await waitFor(
      () => {
        const now = entries().filter((e) => !before.has(e));
        return now.length === 4 && now.every((e) => !e.endsWith('.download')) ? now : null;
      },
      { timeout: 15000, what: 'four more downloads' },
    );
    for (const name of added) assert.ok(lstatSync(path.join(folder, name)).isFile(), name);
    const saved = Object.fromEntries(added.map((name) => [readFileSync(path.join(folder, name), 'utf8'), name]));
    assert.deepEqual(saved, { '../../x': '_.._x', 'a/b': 'a_b', '..': 'download', '.hidden': 'hidden' });
    for (const outside of [path.join(home, 'x'), path.join(path.dirname(home), 'x'), path.join(folder, 'a')]) {
      assert.ok(!existsSync(outside), outside);
    }
  });

  it('downloads the page did not make are refused and write nothing', async () => {
    const before = entries();
    await page.evaluate(`(() => {
      for (const href of ['data:application/octet-stream;base64,QUJD', 'quelt://localhost/index.html']) {
        const a = document.createElement('a');
        a.href = href;
        a.download = 'refused.bin';
        document.body.append(a);
        a.click();
        a.remove();
      }
      return true;
    })()`);
    // A refused download leaves no trace to wait for; give a written one time to appear.
    await sleep(1500);
    assert.deepEqual(entries(), before);
  });

  it('"Скачать" in the viewer of a sent file saves it byte for byte', async () => {
    const until = async (expr, what) => {
      try {
        await waitFor(() => page.evaluate(expr), { timeout: 20000, what });
      } catch (error) {
        const shown = await page.evaluate('document.body.innerText.slice(-500)').catch(() => '?');
        throw new Error(`${error.message}; the page shows: ${shown}`);
      }
    };
    await until(`!!document.querySelector('input[name="email"]')`, 'the sign-in form');
    await page.evaluate(`(() => {
      const set = (name, value) => {
        const input = document.querySelector('input[name="' + name + '"]');
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
        input.dispatchEvent(new Event('input', { bubbles: true }));
      };
      set('email', ${JSON.stringify(ACCOUNT.email)});
      set('password', ${JSON.stringify(ACCOUNT.password)});
      return true;
    })()`);
    // The form submits what it rendered: let it render the typed values first.
    await until(`document.querySelector('input[name="password"]').value !== '' && new Promise((r) => setTimeout(() => r(true), 100))`, 'the typed values');
    await page.evaluate(`(document.querySelector('form.zv-auth-form button[type="submit"]').click(), true)`);
    await until(`!!document.querySelector('button[aria-label^="Zanvo Лаборатория"]')`, 'the workspace');
    await page.evaluate(`(document.querySelector('button[aria-label^="Zanvo Лаборатория"]').click(), true)`);
    await until(`!!document.querySelector('.channel-status--open')`, 'the channel to open');

    // The same account sends the file from another session; the open channel shows it.
    const { access_token: token } = await (
      await fetch(`${CHAT}/api/auth/login`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(ACCOUNT) })
    ).json();
    const auth = { Authorization: `Bearer ${token}` };
    const bytes = randomBytes(700 * 1024);
    const upload = await fetch(`${CHAT}/api/files/upload?channel_id=${GENERAL}`, {
      method: 'POST',
      headers: { ...auth, 'Content-Type': 'application/octet-stream', 'X-File-Name': encodeURIComponent('смета.pdf') },
      body: bytes,
    });
    assert.equal(upload.status, 200, await upload.clone().text());
    const file = await upload.json();
    const sent = await fetch(`${CHAT}/api/channels/${GENERAL}/messages`, {
      method: 'POST',
      headers: { ...auth, 'Content-Type': 'application/json' },
      body: JSON.stringify({ content: 'Смета во вложении', attachment_ids: [file.id] }),
    });
    assert.ok(sent.ok, `the message was refused: ${sent.status}`);

    const card = '.message-gallery button[aria-label="Открыть смета.pdf"]';
    await until(`!!document.querySelector(${JSON.stringify(card)})`, 'the sent file in the gallery');
    await page.evaluate(`(document.querySelector(${JSON.stringify(card)}).click(), true)`);
    const save = '[role="dialog"][aria-label="Просмотр вложений"] .viewer-download';
    await until(`!!document.querySelector(${JSON.stringify(save)})`, 'the viewer');
    const before = entries();
    await page.evaluate(`(document.querySelector(${JSON.stringify(save)}).click(), true)`);
    await waitForFiles([...before, 'смета.pdf']);
    assert.deepEqual(readFileSync(path.join(folder, 'смета.pdf')), bytes);
  });
});
