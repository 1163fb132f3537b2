// The road of a push event through the real binary: the page's binding starts a receiver, the
// fake chat server sends an event, the fake notification service shows it and is clicked, and
// the event comes back to the page; the tray's quit leaves the receiver and its pause stops it.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, describe, it } from 'node:test';

import { connectPage } from '../lib/cdp.mjs';
import { Session, localPage, repoRoot } from '../lib/session.mjs';
import { sleep, waitFor } from '../lib/wait.mjs';
import * as x11 from '../lib/x11.mjs';
import { identifier, mainWindow, pageReady } from '../shell/shell.mjs';

const ORIGIN = 'http://127.0.0.1:47810';
const TOKEN = 'pushTokenForTests_0123456789abcdefghijklmno';
const ACCOUNT = '1a2b3c4d-5e6f-4a8b-9c0d-1e2f3a4b5c6d';

// Processes of this test's data folder whose arguments after the program are exactly args.
function processesWith(dataDir, args) {
  const found = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const cmdline = readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0').slice(0, -1);
      if (JSON.stringify(cmdline.slice(1)) !== JSON.stringify(args)) continue;
      const env = readFileSync(`/proc/${name}/environ`, 'utf8').split('\0');
      if (!env.includes(`LOCALAPPDATA=${dataDir}`)) continue;
      if (/^\d+ \(.*\) [ZX]/.test(readFileSync(`/proc/${name}/stat`, 'utf8'))) continue;
      found.push(Number(name));
    } catch {
      // Gone meanwhile, or not ours to read.
    }
  }
  return found;
}
const alive = (pid) => {
  try {
    return !/^\d+ \(.*\) [ZX]/.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
};

describe('the road of a push event', () => {
  const s = new Session();
  let server, notifyd, notifyLog, app, page, win, pushDir, receiver, event;
  let clicked; // the instance a click started when none was running

  const post = async (p, body) => {
    const res = await fetch(ORIGIN + p, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body ?? {}) });
    assert.ok(res.ok, `${p}: ${res.status}`);
  };
  const pushState = async () => (await fetch(ORIGIN + '/__fake/push')).json();
  const notifications = () =>
    existsSync(notifyLog) ? readFileSync(notifyLog, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : [];
  const click = async (id) => {
    const child = spawn('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.Notifications',
      '/org/freedesktop/Notifications', 'com.zanvo.test.FakeNotifications.Invoke', `uint32:${id}`, 'string:default'], { stdio: 'ignore' });
    const [code] = await once(child, 'exit');
    assert.equal(code, 0, 'the click reached the fake notification service');
  };
  const desktopPush = async (p, method, data = {}) => {
    const r = await p.settle(`window.zanvoHost.core.invoke('desktop_push', ${JSON.stringify({ method, data })})`);
    assert.ok(r.ok, `${method}: ${JSON.stringify(r.error)}`);
    return r.value;
  };
  const listen = (p) =>
    p.evaluate(`window.__refresh = 0; window.__opens = [];
      window.addEventListener('zanvo:push-refresh', () => window.__refresh++);
      window.addEventListener('zanvo:push-open', (e) => window.__opens.push(e.detail));`);
  const receivers = () => processesWith(app.dataDir, ['--zanvo-push']);
  const newEvent = () => ({
    kind: 'direct_message',
    event_id: crypto.randomUUID(),
    account_id: ACCOUNT,
    installation_id: null, // filled in from the consent
    expires_at: String(Math.floor(Date.now() / 1000) + 600),
    conversation_id: crypto.randomUUID(),
    message_id: crypto.randomUUID(),
  });
  // Sends one event and clicks its notification once it is shown and acknowledged.
  const sendAndClick = async (installation) => {
    event = { ...newEvent(), installation_id: installation };
    const before = notifications().length;
    await post('/__fake/push/events', { events: [event] });
    await waitFor(async () => (await pushState()).accepted.includes(event.event_id), { what: 'the acknowledgement' });
    const shown = notifications();
    assert.equal(shown.length, before + 1, 'one notification for the event');
    const n = shown.at(-1);
    assert.deepEqual([n.app_name, n.summary, n.body], [identifier, 'Zanvo Chat', 'Новое личное сообщение']);
    await click(n.id);
  };
  const openJson = () => path.join(pushDir, 'open.json');

  before(async () => {
    server = spawn(process.execPath, [path.join(repoRoot, 'tests/fakes/chat-server/server.mjs'), '--port', '47810', '--ru-port', '47811'], {
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    await once(createInterface({ input: server.stdout }), 'line');
    notifyLog = path.join(s.tempDir('zanvo-notify-'), 'notify.log');
    notifyd = spawn(process.env.ZANVO_FAKE_NOTIFYD, ['--log', notifyLog], { stdio: ['ignore', 'pipe', 'inherit'] });
    await once(createInterface({ input: notifyd.stdout }), 'line');
    await s.trayHost();
    app = await s.launch();
    pushDir = path.join(app.dataDir, identifier, 'push-v1');
    win = await mainWindow();
    page = await app.page(localPage);
    await pageReady(page);
    await listen(page);
  });
  after(async () => {
    // Whatever this road started by itself: receivers and the instance a click started.
    for (const args of [['--zanvo-push'], ['--notification']])
      for (const pid of app ? processesWith(app.dataDir, args) : []) process.kill(pid, 'SIGKILL');
    await s.cleanup();
    for (const p of [server, notifyd]) {
      if (!p || p.exitCode !== null) continue;
      p.kill('SIGTERM');
      await once(p, 'exit');
    }
  });

  it('a binding starts a receiver whose clicked notification reaches the running page', async () => {
    await desktopPush(page, 'bindPushAccount', { accountId: ACCOUNT });
    const { installationId } = await desktopPush(page, 'requestPushPermission');
    const state = await desktopPush(page, 'setPushBinding', {
      accountId: ACCOUNT, installationId, apiOrigin: ORIGIN, receiverToken: TOKEN,
    });
    assert.deepEqual(state, {
      installationId, enabled: true, permissionGranted: true, bound: true, receiverRunning: true, supported: true, accountId: ACCOUNT,
    });
    [receiver] = await waitFor(() => (receivers().length ? receivers() : null), { what: 'the receiver process' });
    assert.equal(receivers().length, 1);
    await waitFor(async () => (await pushState()).live === 1, { what: 'the event stream' });

    await x11.requestClose(win);
    await x11.waitForMapState(win, 'unmapped');
    await sendAndClick(installationId);

    // The click's start found this instance: the window comes forward and the page is told.
    await x11.waitForMapState(win, 'viewable');
    await waitFor(() => page.evaluate('window.__refresh === 1'), { what: '"zanvo:push-refresh"' });
    assert.deepEqual(JSON.parse(readFileSync(openJson(), 'utf8')), event);
    assert.deepEqual(await page.evaluate('window.__opens'), [], 'nothing is handed over before the page asks');
    await waitFor(() => processesWith(app.dataDir, ['--notification']).length === 0, { what: 'the second start to end' });

    const ready = await desktopPush(page, 'pushRendererReady', { accountId: ACCOUNT });
    assert.equal(ready.receiverRunning, true);
    await waitFor(() => page.evaluate('window.__opens.length === 1'), { what: '"zanvo:push-open"' });
    assert.deepEqual(await page.evaluate('window.__opens[0]'), event);
    assert.ok(!existsSync(openJson()), '"open.json" was taken');
    assert.equal(await page.evaluate('window.__refresh'), 1);
  });

  it('"Выйти" ends the application and leaves the receiver running', async () => {
    const icon = await x11.waitForTrayIcon();
    await x11.chooseTrayMenuItem(icon, 1);
    assert.deepEqual(await app.waitExit(15000), { code: 0, signal: null });
    await sleep(1500);
    assert.ok(alive(receiver), 'the receiver outlives the application');
    assert.equal((await pushState()).live, 1);
  });

  it('a click with no instance running starts one that hands the event over after its binding', async () => {
    const consent = JSON.parse(readFileSync(path.join(pushDir, 'consent.json'), 'utf8'));
    await sendAndClick(consent.installation);
    // The click's start inherited the first instance's debugging port, free again by now.
    [clicked] = await waitFor(() => {
      const found = processesWith(app.dataDir, ['--notification']);
      return found.length ? found : null;
    }, { what: 'the instance the click started' });
    const p = await connectPage(app.port, localPage);
    await pageReady(p);
    await listen(p);

    const ready = await desktopPush(p, 'pushRendererReady', { accountId: ACCOUNT });
    assert.equal(ready.receiverRunning, false, 'the receiver of an earlier run is not this one\'s');
    assert.ok(existsSync(openJson()), 'the event waits for a receiver of this instance');

    const bound = await desktopPush(p, 'setPushBinding', {
      accountId: ACCOUNT, installationId: consent.installation, apiOrigin: ORIGIN, receiverToken: TOKEN,
    });
    assert.equal(bound.receiverRunning, true);
    await waitFor(() => p.evaluate('window.__opens.length === 1'), { what: '"zanvo:push-open"' });
    assert.deepEqual(await p.evaluate('window.__opens[0]'), event);
    assert.ok(!existsSync(openJson()));
    // The older receiver sees the new generation and ends; the new one runs.
    await waitFor(() => !alive(receiver), { timeout: 5000, what: 'the older receiver to end' });
    [receiver] = receivers();
    assert.equal(receivers().length, 1);
    p.close();
  });

  it('"Выйти и остановить уведомления" stops the receiver before the application ends', async () => {
    const before = JSON.parse(readFileSync(path.join(pushDir, 'consent.json'), 'utf8'));
    const icon = await x11.waitForTrayIcon();
    await x11.chooseTrayMenuItem(icon, 2);
    await waitFor(() => !alive(clicked), { what: 'the application to end' });
    assert.ok(!alive(receiver), 'the receiver ended with the application');
    assert.deepEqual(receivers(), []);
    const after = JSON.parse(readFileSync(path.join(pushDir, 'consent.json'), 'utf8'));
    assert.notEqual(after.generation, before.generation);
    assert.deepEqual({ ...after, generation: before.generation }, before);
    await waitFor(async () => (await pushState()).live === 0, { what: 'the event stream to close' });
  });
});
