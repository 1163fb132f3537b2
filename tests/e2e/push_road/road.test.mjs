// The road of a push event through the real binary with a signed-in page: turning background
// notifications on in the settings binds the device with the fake chat server and starts a
// receiver, the server's event becomes a system notification of the fake notification service,
// its click brings the window forward and the page opens the channel (or, for a personal message,
// its conversation); the tray's quit leaves the
// receiver running, a click then starts an instance that opens the channel after its binding, and
// the tray's pause stops the receiver.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { TEST_ACCOUNT } from '../../fakes/chat-server/routes/auth.mjs';
import { SEED } from '../../fakes/chat-server/routes/community.mjs';
import { SOCIAL_SEED } from '../../fakes/chat-server/routes/conversations.mjs';
import { connectPage } from '../lib/cdp.mjs';
import { startChatServer, startNotifyd, stopFake } from '../lib/fakes.mjs';
import { Session, localPage } from '../lib/session.mjs';
import { sleep, waitFor } from '../lib/wait.mjs';
import * as x11 from '../lib/x11.mjs';
import { identifier, mainWindow, pageReady } from '../shell/shell.mjs';

const ORIGIN = 'http://127.0.0.1:47810';
const ACCOUNT = TEST_ACCOUNT.user.id;
const CONNECTED = 'Фоновый получатель подключён. Содержимое переписки в push не передаётся.';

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

// Clicks the first enabled button (or tab) whose label or text is `label`; false while there is none.
const press = (p, label) =>
  p.evaluate(`(() => {
    const el = [...document.querySelectorAll('button, [role="tab"]')].find(
      (b) => !b.disabled && (b.getAttribute('aria-label') === ${JSON.stringify(label)} || b.textContent.trim() === ${JSON.stringify(label)}));
    if (!el) return false;
    el.click();
    return true;
  })()`);
const pressWhenThere = (p, label) => waitFor(() => press(p, label), { what: `the button "${label}"` });
const bodyHas = (p, text) => p.evaluate(`document.body.innerText.includes(${JSON.stringify(text)})`);
// The channel the sidebar marks as open.
const openChannel = (p) => p.evaluate(`document.querySelector('.zv-sidebar [aria-current="page"]')?.textContent.trim() ?? null`);

describe('the road of a push event', () => {
  const s = new Session();
  let server, notifyd, notifyLog, app, page, win, pushDir, receiver, event, message;
  let clicked; // the instance a click started when none was running

  const post = async (p, body) => {
    const res = await fetch(ORIGIN + p, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body ?? {}) });
    assert.ok(res.ok, `${p}: ${res.status}`);
    return res.headers.get('content-type')?.includes('json') ? res.json() : null;
  };
  const pushState = async () => (await fetch(ORIGIN + '/__fake/push')).json();
  const devices = async () => (await fetch(ORIGIN + '/__fake/push-devices')).json();
  const consent = () => JSON.parse(readFileSync(path.join(pushDir, 'consent.json'), 'utf8'));
  const notifications = () =>
    existsSync(notifyLog) ? readFileSync(notifyLog, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)).filter((r) => 'summary' in r) : [];
  const closedIds = () =>
    existsSync(notifyLog) ? readFileSync(notifyLog, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)).filter((r) => 'closed' in r).map((r) => r.closed) : [];
  const click = async (id) => {
    const child = spawn('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.Notifications',
      '/org/freedesktop/Notifications', 'com.zanvo.test.FakeNotifications.Invoke', `uint32:${id}`, 'string:default'], { stdio: 'ignore' });
    const [code] = await once(child, 'exit');
    assert.equal(code, 0, 'the click reached the fake notification service');
  };
  const listen = (p) =>
    p.evaluate(`window.__refresh = 0; window.__opens = [];
      window.addEventListener('zanvo:push-refresh', () => window.__refresh++);
      window.addEventListener('zanvo:push-open', (e) => window.__opens.push(e.detail));`);
  const receivers = () => processesWith(app.dataDir, ['--zanvo-push']);
  // A new message in "новости" and its event, for the installation of the consent.
  const newEvent = async () => {
    message = await post('/__fake/community/messages', { channel_id: SEED.channels.news, content: `Сборка ${crypto.randomUUID().slice(0, 8)} готова`, silent: true });
    return {
      kind: 'channel_message',
      event_id: crypto.randomUUID(),
      account_id: ACCOUNT,
      installation_id: consent().installation,
      expires_at: String(Math.floor(Date.now() / 1000) + 600),
      channel_id: SEED.channels.news,
      message_id: message.id,
    };
  };
  // Sends one event and clicks its notification once it is shown and acknowledged.
  const sendAndClick = async () => {
    event = await newEvent();
    const before = notifications().length;
    await post('/__fake/push/events', { events: [event] });
    await waitFor(async () => (await pushState()).accepted.includes(event.event_id), { what: 'the acknowledgement' });
    const shown = notifications();
    assert.equal(shown.length, before + 1, 'one notification for the event');
    const n = shown.at(-1);
    assert.deepEqual([n.app_name, n.summary, n.body], [identifier, 'Zanvo Chat', 'Новое сообщение в канале']);
    await click(n.id);
  };
  const openJson = () => path.join(pushDir, 'open.json');
  // The page opened the event's channel around its message.
  const openedTheChannel = async (p) => {
    await waitFor(async () => (await openChannel(p)) === 'новости' && (await bodyHas(p, message.content)), { what: 'the channel of the event' });
  };

  before(async () => {
    server = await startChatServer();
    notifyLog = path.join(s.tempDir('zanvo-notify-'), 'notify.log');
    notifyd = await startNotifyd(notifyLog);
    await s.trayHost();
    app = await s.launch();
    pushDir = path.join(app.dataDir, identifier, 'push-v1');
    win = await mainWindow();
    page = await app.page(localPage);
    await pageReady(page);
    // Signed out at start the page turns background notifications off once; then it signs in.
    await waitFor(() => existsSync(path.join(pushDir, 'consent.json')), { what: 'the signed-out clean-up' });
    assert.equal(consent().enabled, false);
    const res = await fetch(ORIGIN + '/api/auth/login', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ email: TEST_ACCOUNT.email, password: TEST_ACCOUNT.password }),
    });
    const { access_token: token } = await res.json();
    await page.evaluate(`localStorage.setItem('zanvo_chat_token', ${JSON.stringify(token)}); setTimeout(() => location.reload(), 0); true`);
    await waitFor(() => press(page, 'Уведомления и звуки'), { timeout: 30000, what: 'the signed-in workspace' });
  });
  after(async () => {
    // Whatever this road started by itself: receivers and the instance a click started.
    for (const args of [['--zanvo-push'], ['--notification']])
      for (const pid of app ? processesWith(app.dataDir, args) : []) process.kill(pid, 'SIGKILL');
    await s.cleanup();
    for (const p of [server, notifyd]) await stopFake(p);
  });

  it('turning background notifications on in the settings binds the device and starts the receiver', async () => {
    await pressWhenThere(page, 'В фоне');
    await pressWhenThere(page, 'Включить фоновые уведомления');
    await waitFor(() => bodyHas(page, CONNECTED), { timeout: 20000, what: 'the connected notice' });
    [receiver] = await waitFor(() => (receivers().length ? receivers() : null), { what: 'the receiver process' });
    assert.equal(receivers().length, 1);
    const stored = consent();
    assert.deepEqual([stored.enabled, stored.account], [true, ACCOUNT]);
    const { devices: registered } = await devices();
    assert.ok(registered.some((d) => d.installation === stored.installation), 'the device is registered with the server');
    await waitFor(async () => (await pushState()).live === 1, { what: 'the event stream' });
    await press(page, 'Закрыть уведомления');
    await listen(page);
  });

  it('a clicked notification brings the hidden window forward and the page opens the channel', async () => {
    // One notification that nobody clicks: its receiver is replaced below.
    const unclicked = await newEvent();
    await post('/__fake/push/events', { events: [unclicked] });
    await waitFor(async () => (await pushState()).accepted.includes(unclicked.event_id), { what: 'the acknowledgement' });
    const unclickedId = notifications().at(-1).id;
    await x11.requestClose(win);
    await x11.waitForMapState(win, 'unmapped');
    await sendAndClick();
    const clickedId = notifications().at(-1).id;

    // The click's start found this instance: the window comes forward and the page is told.
    await x11.waitForMapState(win, 'viewable');
    await waitFor(() => page.evaluate('window.__refresh === 1'), { what: '"zanvo:push-refresh"' });
    await waitFor(() => page.evaluate('window.__opens.length === 1'), { what: '"zanvo:push-open"' });
    assert.deepEqual(await page.evaluate('window.__opens[0]'), event);
    await openedTheChannel(page);
    assert.ok(!existsSync(openJson()), '"open.json" was taken');
    await waitFor(() => processesWith(app.dataDir, ['--notification']).length === 0, { what: 'the second start to end' });
    // The forced refresh binds again, which replaces the receiver with a new one. The old one
    // withdrew the notification it showed that was not clicked: its click would reach nobody.
    [receiver] = await waitFor(() => (receivers().length === 1 ? receivers() : null), { what: 'one receiver' });
    await waitFor(async () => (await pushState()).live === 1, { what: 'the event stream' });
    await waitFor(() => closedIds().includes(unclickedId), { what: 'the unclicked notification to be withdrawn' });
    assert.ok(!closedIds().includes(clickedId), 'the clicked notification was not closed by the receiver');
  });

  it('a clicked notification of a personal message opens its conversation', async () => {
    const chat = SOCIAL_SEED.conversations.mira;
    const sent = await post('/__fake/social/messages', { conversation_id: chat, author: 'mira', content: `Личное ${crypto.randomUUID().slice(0, 8)}`, silent: true });
    event = {
      kind: 'direct_message',
      event_id: crypto.randomUUID(),
      account_id: ACCOUNT,
      installation_id: consent().installation,
      expires_at: String(Math.floor(Date.now() / 1000) + 600),
      conversation_id: chat,
      message_id: sent.id,
    };
    await x11.requestClose(win);
    await x11.waitForMapState(win, 'unmapped');
    const before = notifications().length;
    await post('/__fake/push/events', { events: [event] });
    await waitFor(async () => (await pushState()).accepted.includes(event.event_id), { what: 'the acknowledgement' });
    assert.equal(notifications().length, before + 1, 'one notification for the event');
    await click(notifications().at(-1).id);
    await x11.waitForMapState(win, 'viewable');
    await waitFor(() => page.evaluate(`!!document.querySelector('.dm-view[aria-label="Диалог с Мира Соколова"]')`), { what: 'the conversation of the event' });
    await waitFor(() => bodyHas(page, sent.content), { what: 'the message in the conversation' });
    [receiver] = await waitFor(() => (receivers().length === 1 ? receivers() : null), { what: 'one receiver' });
    await waitFor(async () => (await pushState()).live === 1, { what: 'the event stream' });
    // Back to the community for the roads that follow.
    await waitFor(() => page.evaluate(`(() => { const b = document.querySelector('button[aria-label^="Zanvo Лаборатория"]'); b?.click(); return !!b; })()`), { what: 'the space button' });
  });

  it('"Выйти" ends the application and leaves the receiver running', async () => {
    // Back to another channel, so that the next click has somewhere to go.
    await pressWhenThere(page, 'общий');
    await waitFor(async () => (await openChannel(page)) === 'общий', { what: 'the channel "общий"' });
    const icon = await x11.waitForTrayIcon();
    await x11.chooseTrayMenuItem(icon, 1);
    assert.deepEqual(await app.waitExit(15000), { code: 0, signal: null });
    await sleep(1500);
    assert.ok(alive(receiver), 'the receiver outlives the application');
    assert.equal((await pushState()).live, 1);
  });

  it('a click with no instance running starts one that opens the channel after its binding', async () => {
    await sendAndClick();
    // The click's start inherited the first instance's debugging port, free again by now.
    [clicked] = await waitFor(() => {
      const found = processesWith(app.dataDir, ['--notification']);
      return found.length ? found : null;
    }, { what: 'the instance the click started' });
    const p = await connectPage(app.port, localPage);
    await pageReady(p);
    await openedTheChannel(p);
    assert.ok(!existsSync(openJson()), '"open.json" was taken');
    // The page bound a receiver of its own; the older one sees the new generation and ends.
    await waitFor(() => !alive(receiver), { timeout: 20000, what: 'the older receiver to end' });
    [receiver] = await waitFor(() => (receivers().length ? receivers() : null), { what: 'the new receiver' });
    assert.equal(receivers().length, 1);
    p.close();
  });

  it('"Выйти и остановить уведомления" stops the receiver before the application ends', async () => {
    const before = consent();
    const icon = await x11.waitForTrayIcon();
    await x11.chooseTrayMenuItem(icon, 2);
    await waitFor(() => !alive(clicked), { what: 'the application to end' });
    assert.ok(!alive(receiver), 'the receiver ended with the application');
    assert.deepEqual(receivers(), []);
    const after = consent();
    assert.notEqual(after.generation, before.generation);
    assert.deepEqual({ ...after, generation: before.generation }, before);
    await waitFor(async () => (await pushState()).live === 0, { what: 'the event stream to close' });
  });
});
