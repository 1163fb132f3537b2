// Preview updates with the real shell against the fake chat server's update feed on the test
// deployment's endpoint: broken packages are refused with the page's texts, the good one is
// downloaded with progress words, and installing it runs the stand-in installer passively and
// ends the shell with code 0.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startChatServer, stopFake } from '../lib/fakes.mjs';
import { Session } from '../lib/session.mjs';
import { sleep, waitFor } from '../lib/wait.mjs';
import * as x11 from '../lib/x11.mjs';
import { mainWindow } from '../shell/shell.mjs';

const FEED = 'http://127.0.0.1:47810';
const BUSY = 'Уже проверяем обновления';
let server;
const s = new Session();

before(async () => {
  server = await startChatServer();
});
after(async () => {
  await s.cleanup();
  await stopFake(server);
});

async function offer(body) {
  const res = await fetch(FEED + '/__fake/updates', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  assert.equal(res.status, 200, await res.text());
}

const invoke = (page, cmd) => page.settle(`window.zanvoHost.core.invoke(${JSON.stringify(cmd)}, {})`);

// The page's own update card may be checking at the same moment: then ask again.
async function check(page) {
  for (;;) {
    const r = await invoke(page, 'check_preview');
    if (r.ok || r.error !== BUSY) return r;
    await sleep(200);
  }
}

describe('preview updates', () => {
  it('refuses broken packages, then installs the good one passively', async () => {
    await fetch(FEED + '/__fake/reset', { method: 'POST' });
    const logDir = s.tempDir('zanvo-installer-');
    const installerLog = path.join(logDir, 'installer.log');
    const app = await s.launch({ env: { ZANVO_FAKE_INSTALLER_LOG: installerLog } });
    const page = await app.page();
    await waitFor(() => page.evaluate('typeof window.zanvoHost?.core?.invoke === "function"'), { what: 'the host object' });
    await page.evaluate(`window.__words = []; window.addEventListener('zv:control', (e) => window.__words.push(e.detail)); true`);

    assert.deepEqual(await check(page), { ok: true, value: null }, 'no update offered');
    const refused = [
      ['tampered', 'Не удалось загрузить пакет или проверить его подпись'],
      ['other-key', 'Не удалось загрузить пакет или проверить его подпись'],
      ['bad-comment', 'Не удалось загрузить пакет или проверить его подпись'],
      ['wrong-keyid', 'Не удалось загрузить пакет или проверить его подпись'],
      ['bad-base64', 'Не удалось загрузить пакет или проверить его подпись'],
      ['outside', 'Неизвестный источник пакета'],
      ['msi', 'Неизвестный источник пакета'],
    ];
    for (const [variant, text] of refused) {
      await offer({ variant });
      assert.deepEqual(await check(page), { ok: false, error: text }, variant);
    }
    assert.deepEqual(await invoke(page, 'install_preview'), { ok: false, error: 'Пакет ещё не загружен' });

    await offer({ variant: 'good', package: 'installer', chunkBytes: 16 });
    assert.deepEqual(await check(page), { ok: true, value: '0.19.0' });
    const words = await page.evaluate('window.__words');
    assert.ok(words.length >= 2 && words.every((w) => /^download\/\d+$/.test(w)), JSON.stringify(words));
    assert.equal(words.at(-1), 'download/100');

    // The answer may never arrive: the shell ends while installing.
    await page.evaluate(`window.zanvoHost.core.invoke('install_preview', {}).catch(() => {}); true`).catch(() => {});
    assert.deepEqual(await app.waitExit(15000), { code: 0, signal: null }, app.stderr);
    await waitFor(() => existsSync(installerLog) && readFileSync(installerLog, 'utf8'), { what: 'the stand-in installer' });
    assert.equal(readFileSync(installerLog, 'utf8'), '/passive\n');
  });

  it('ends cleanly when the window closes during a slow download, leaving no package behind', async () => {
    await fetch(FEED + '/__fake/reset', { method: 'POST' });
    const tmp = s.tempDir('zanvo-tmp-');
    const staged = () => readdirSync(tmp).filter((n) => n.startsWith('zanvo-update-'));
    const app = await s.launch({ env: { TMPDIR: tmp } });
    const page = await app.page();
    await waitFor(() => page.evaluate('typeof window.zanvoHost?.core?.invoke === "function"'), { what: 'the host object' });
    await page.evaluate(`window.__words = []; window.addEventListener('zv:control', (e) => window.__words.push(e.detail)); true`);
    // 256 pieces of 1 KiB, 50 ms apart: the download runs for about 13 s.
    await offer({ variant: 'good', package: 'bytes', chunkBytes: 1024, chunkDelayMs: 50 });
    await page.evaluate(`window.zanvoHost.core.invoke('check_preview', {}).catch(() => {}); true`);
    await waitFor(() => page.evaluate('window.__words.length > 0'), { what: 'the download to start' });
    assert.equal(staged().length, 1, 'the package is being written');

    // No tray: closing the window quits while the download runs.
    await x11.requestClose(await mainWindow());
    assert.deepEqual(await app.waitExit(10000), { code: 0, signal: null }, app.stderr);
    assert.doesNotMatch(app.stderr, /AddressSanitizer|terminate called|Segmentation/);
    assert.deepEqual(staged(), [], 'the partial package went with the download');
  });
});
