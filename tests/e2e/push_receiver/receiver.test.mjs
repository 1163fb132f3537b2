// The receiver process as the main process starts it: "--zanvo-push" and a Start on standard
// input, against the fake chat server (test deployment origins) and the fake notification
// service of this test's session bus.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, renameSync, rmSync, utimesSync, writeFileSync, existsSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, beforeEach, describe, it } from 'node:test';

import { startChatServer, startNotifyd, stopFake } from '../lib/fakes.mjs';
import { sleep, waitFor } from '../lib/wait.mjs';

const BIN = process.env.ZANVO_BIN;
const ORIGIN = 'http://127.0.0.1:47810';
const TOKEN = 'pushTokenForTests_0123456789abcdefghijklmno';
const ACCOUNT = '1a2b3c4d-5e6f-4a8b-9c0d-1e2f3a4b5c6d';
const INSTALLATION = '6f1c2d3e-4a5b-4c6d-8e7f-0a1b2c3d4e5f';
const CONVERSATION = '3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e6f';

let server, notifyd, root;
const notifyLog = () => path.join(root, 'notify.log');

before(async () => {
  root = mkdtempSync(path.join(os.tmpdir(), 'zanvo-receiver-'));
  server = await startChatServer();
  notifyd = await startNotifyd(notifyLog());
});
after(async () => {
  for (const p of [server, notifyd]) await stopFake(p);
  rmSync(root, { recursive: true, force: true });
});

const post = async (p, body) => {
  const res = await fetch(ORIGIN + p, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body ?? {}) });
  assert.ok(res.ok, `${p}: ${res.status}`);
};
const pushState = async () => (await fetch(ORIGIN + '/__fake/push')).json();
const notifications = () =>
  existsSync(notifyLog())
    ? readFileSync(notifyLog(), 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)).filter((r) => 'summary' in r)
    : [];
const closedIds = () =>
  existsSync(notifyLog())
    ? readFileSync(notifyLog(), 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)).filter((r) => 'closed' in r).map((r) => r.closed)
    : [];
// Notifications of the fake service still on screen: shown and not closed.
const onScreen = () => {
  const closed = new Set(closedIds());
  return notifications().filter((n) => !closed.has(n.id)).map((n) => n.id);
};

beforeEach(() => post('/__fake/reset'));

let folders = 0;
// A push folder with a stored consent, and the Start that matches it.
function pushFolder(generation = crypto.randomUUID()) {
  const dir = path.join(root, `push-${++folders}`);
  mkdirSync(dir);
  const folder = {
    dir,
    generation,
    store(consent) {
      writeFileSync(path.join(dir, 'consent.new'), JSON.stringify(consent));
      renameSync(path.join(dir, 'consent.new'), path.join(dir, 'consent.json'));
    },
    consent(over = {}) {
      return { installation: INSTALLATION, account: ACCOUNT, enabled: true, generation: this.generation, ...over };
    },
    start(over = {}) {
      return JSON.stringify({
        binding: { accountId: ACCOUNT, installationId: INSTALLATION, apiOrigin: ORIGIN, receiverToken: TOKEN },
        dir,
        generation: this.generation,
        ...over,
      });
    },
  };
  folder.store(folder.consent());
  return folder;
}

function receiver(input) {
  const child = spawn(BIN, ['--zanvo-push'], { stdio: ['pipe', 'pipe', 'pipe'] });
  const r = { child, out: '', exit: null };
  child.stdout.on('data', (d) => (r.out += d));
  child.stderr.on('data', (d) => (r.out += d));
  r.exited = new Promise((resolve) =>
    child.once('exit', (code, signal) => {
      r.exit = { code, signal, at: Date.now() };
      resolve(r.exit);
    }),
  );
  child.stdin.end(input);
  return r;
}

async function stop(r) {
  if (r.exit) return;
  r.child.kill('SIGKILL');
  await r.exited;
}

function pushEvent(kind, extra = {}) {
  const e = {
    kind,
    event_id: crypto.randomUUID(),
    account_id: ACCOUNT,
    installation_id: INSTALLATION,
    expires_at: String(Math.floor(Date.now() / 1000) + 40),
    message_id: crypto.randomUUID(),
    ...extra,
  };
  if (kind === 'channel_message') e.channel_id = crypto.randomUUID();
  else e.conversation_id = CONVERSATION;
  return e;
}

describe('push receiver process', () => {
  it('shows each kind of event once, acknowledges it, and ends within a second of a new generation', async () => {
    const folder = pushFolder();
    // What an earlier receiver killed during a click left behind goes at this start; a young
    // one may be another receiver's write under way.
    const stale = path.join(folder.dir, `${crypto.randomUUID()}.tmp`);
    const young = path.join(folder.dir, `${crypto.randomUUID()}.tmp`);
    writeFileSync(stale, '{}');
    writeFileSync(young, '{}');
    const hourAgo = new Date(Date.now() - 3600_000);
    utimesSync(stale, hourAgo, hourAgo);
    const r = receiver(folder.start() + '\n');
    try {
      await waitFor(async () => (await pushState()).live === 1, { what: 'the event stream' });
      assert.deepEqual([existsSync(stale), existsSync(young)], [false, true]);
      rmSync(young);
      const events = [pushEvent('direct_message'), pushEvent('channel_message'), pushEvent('incoming_call')];
      await post('/__fake/push/events', { events });
      const state = await waitFor(async () => {
        const s = await pushState();
        return s.accepted.length === 3 && s;
      }, { what: 'three acknowledgements' });
      assert.deepEqual(state.accepted, events.map((e) => e.event_id));
      for (const [i, a] of state.acks.entries()) {
        assert.equal(a.body, JSON.stringify({ event_id: events[i].event_id }));
        assert.equal(a.contentType, 'application/json');
        assert.ok(a.authorized);
      }
      const shown = notifications();
      assert.deepEqual(
        shown.map((n) => [n.app_name, n.summary, n.body]),
        [
          ['com.zanvo.chat.preview.quelt', 'Zanvo Chat', 'Новое личное сообщение'],
          ['com.zanvo.chat.preview.quelt', 'Zanvo Chat', 'Новое сообщение в канале'],
          ['com.zanvo.chat.preview.quelt', 'Zanvo Chat', 'Входящий звонок'],
        ],
      );
      const streams = (await (await fetch(ORIGIN + '/__fake/log?path=/api/push/desktop/events')).json());
      assert.equal(streams.length, 1);
      assert.equal(streams[0].headers.authorization, `Push ${TOKEN}`);

      const changed = Date.now();
      folder.store(folder.consent({ generation: crypto.randomUUID() }));
      const exit = await Promise.race([r.exited, sleep(5000).then(() => null)]);
      assert.ok(exit, 'the receiver still runs after a new generation');
      assert.deepEqual([exit.code, exit.signal], [0, null]);
      assert.ok(exit.at - changed < 1600, `ended ${exit.at - changed} ms after the change`);
      assert.equal(r.out, '', 'nothing on standard output or standard error');
      assert.equal(notifications().length, 3);
    } finally {
      await stop(r);
    }
  });

  it('withdraws what it showed when a re-bind replaces it, and when it is stopped', async () => {
    const folder = pushFolder();
    const before = new Set(onScreen());
    const ours = () => onScreen().filter((id) => !before.has(id));
    const old = receiver(folder.start());
    let next, last;
    try {
      await waitFor(async () => (await pushState()).live === 1, { what: 'the event stream' });
      await post('/__fake/push/events', { events: [pushEvent('direct_message'), pushEvent('incoming_call')] });
      await waitFor(async () => (await pushState()).accepted.length === 2, { what: 'two acknowledgements' });
      const oldIds = ours();
      assert.equal(oldIds.length, 2);

      // A re-bind: the main process stores a new generation and starts the next receiver.
      folder.generation = crypto.randomUUID();
      folder.store(folder.consent());
      next = receiver(folder.start());
      const exit = await Promise.race([old.exited, sleep(5000).then(() => null)]);
      assert.ok(exit, 'the old receiver still runs');
      assert.deepEqual([exit.code, exit.signal], [0, null]);
      assert.deepEqual(closedIds().filter((id) => oldIds.includes(id)).sort(), [...oldIds].sort());
      assert.deepEqual(ours(), [], 'a notification of the old receiver is left on screen');

      // The next one shows its own; stopped the way the main process stops it, it withdraws them too.
      await waitFor(async () => (await pushState()).live >= 1, { what: 'the next event stream' });
      await post('/__fake/push/events', { events: [pushEvent('channel_message')] });
      await waitFor(() => ours().length === 1, { what: 'the next receiver\'s notification' });
      next.child.kill('SIGTERM');
      last = await Promise.race([next.exited, sleep(5000).then(() => null)]);
      assert.ok(last, 'the stopped receiver still runs');
      assert.deepEqual([last.code, last.signal], [0, null]);
      assert.deepEqual(ours(), []);
      assert.equal(old.out + next.out, '', 'nothing on standard output or standard error');
    } finally {
      await stop(old);
      if (next) await stop(next);
    }
  });

  it('ends for good when the server refuses the token', async () => {
    await post('/__fake/push', { token: 'x'.repeat(43) });
    const folder = pushFolder();
    const r = receiver(folder.start());
    try {
      const exit = await Promise.race([r.exited, sleep(5000).then(() => null)]);
      assert.ok(exit, 'still running after a 401');
      assert.equal(exit.code, 0);
      assert.equal((await pushState()).connections.length, 1);
    } finally {
      await stop(r);
    }
  });

  it('ends before any request on a bad Start or a consent that does not match', async () => {
    const folder = pushFolder();
    const cases = [
      ['a second JSON value', folder.start() + '\n{}'],
      ['longer than 16384 bytes', folder.start() + ' '.repeat(16384)],
      ['an old generation', folder.start({ generation: crypto.randomUUID() })],
      ['another account', folder.start({ binding: { accountId: crypto.randomUUID(), installationId: INSTALLATION, apiOrigin: ORIGIN, receiverToken: TOKEN } })],
      ['an origin outside the deployment', folder.start({ binding: { accountId: ACCOUNT, installationId: INSTALLATION, apiOrigin: 'http://127.0.0.1:47812', receiverToken: TOKEN } })],
    ];
    for (const [what, input] of cases) {
      const r = receiver(input);
      const exit = await Promise.race([r.exited, sleep(5000).then(() => null)]);
      await stop(r);
      assert.ok(exit, `${what}: still running`);
      assert.equal(exit.code, 0, what);
    }
    assert.equal((await pushState()).connections.length, 0);
  });
});
