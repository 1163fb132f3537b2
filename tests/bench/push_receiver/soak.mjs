// The soak's driver (run by soak.sh inside its own session bus): starts the fake chat server, the
// fake notification service and the real receiver, then keeps feeding the server fault scripts,
// events and acknowledgement faults, and turns notification refusals on and off, sampling the
// receiver's memory from /proc.
//
//   node soak.mjs <zanvo-chat> <fake_notifyd>
//   (SOAK_SECONDS, SAMPLE, SEED, ZANVO_SOAK_WRAP; EXPIRE_MS: the service closes each
//   notification that long after showing it, as a real one lets them expire; by default they
//   stay until the receiver withdraws them)
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtempSync, readFileSync, rmSync, writeFileSync, mkdirSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const [bin, notifydBin] = process.argv.slice(2);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const seconds = Number(process.env.SOAK_SECONDS ?? 1800);
const sampleEvery = Number(process.env.SAMPLE ?? 60);
let seed = Number(process.env.SEED ?? 1) >>> 0 || 1;
const wrap = (process.env.ZANVO_SOAK_WRAP ?? '').split(' ').filter(Boolean);

const ORIGIN = 'http://127.0.0.1:47810';
const TOKEN = 'pushTokenForTests_0123456789abcdefghijklmno';
const ACCOUNT = '1a2b3c4d-5e6f-4a8b-9c0d-1e2f3a4b5c6d';
const INSTALLATION = '6f1c2d3e-4a5b-4c6d-8e7f-0a1b2c3d4e5f';
const CONVERSATION = '3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e6f';
// How often the server is reset: every live stream is cut and its records start empty.
const PERIOD_MS = 20_000;

// xorshift32: the same seed gives the same run.
const rand = () => {
  seed ^= seed << 13;
  seed >>>= 0;
  seed ^= seed >>> 17;
  seed ^= seed << 5;
  seed >>>= 0;
  return seed / 2 ** 32;
};
const pick = (lo, hi) => lo + Math.floor(rand() * (hi - lo + 1));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function started(command, args) {
  const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  await once(createInterface({ input: child.stdout }), 'line');
  return child;
}
async function call(method, p, body) {
  const res = await fetch(ORIGIN + p, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!res.ok) throw new Error(`${method} ${p}: ${res.status}`);
  return res.status === 204 ? null : res.json();
}
const setRefusing = (on) =>
  execFileSync('busctl', ['--user', 'call', 'org.freedesktop.Notifications', '/org/freedesktop/Notifications',
    'com.zanvo.test.FakeNotifications', 'SetFailing', 'b', on ? 'true' : 'false']);

// One stream connection's fault, weighted towards streams that are accepted and then break, so
// the back-off stays short and most of the time goes to reading and handling.
function script() {
  const k = pick(0, 6);
  const r = rand();
  if (r < 0.08) return [{ status: [500, 503, 404, 429][pick(0, 3)] }];
  if (r < 0.14) return [{ status: pick(0, 1) ? 302 : 307 }];
  if (r < 0.18) return [{ status: 200, contentType: 'text/html' }, { outbox: k }];
  if (r < 0.34) return [{ outbox: k, split: pick(1, 200) }, { delayMs: pick(0, 500) }, { drop: true }];
  if (r < 0.46) return [{ outbox: k }, { garbage: pick(1, 40) }];
  if (r < 0.54) return [{ outbox: k }, { oversize: 16384 + pick(0, 3000) }];
  if (r < 0.57) return [{ outbox: k }, { hold: true }]; // the 35 s read time-out
  if (r < 0.72) return [{ delayMs: pick(0, 300) }, { outbox: k, split: pick(3, 40), splitDelayMs: pick(1, 20) },
    { comment: 'keep-alive' }, { delayMs: pick(0, 1500) }, { close: true }];
  if (r < 0.82) return [{ accepted: pick(1, 3) }, { outbox: k }, { close: true }];
  if (r < 0.90) return [{ outbox: k, crlf: true, split: pick(1, 9), splitDelayMs: 1 }, { close: true }];
  return [{ live: true }];
}
function ack() {
  const r = pick(0, 9);
  if (r === 0) return { status: 500 };
  if (r === 1) return { stall: true };
  if (r === 2) return { drop: true };
  if (r === 3) return { delayMs: pick(10, 400) };
  return {};
}
let eventNo = 0;
function event() {
  const now = Math.floor(Date.now() / 1000);
  const e = { kind: ['direct_message', 'channel_message', 'incoming_call'][pick(0, 2)], event_id: crypto.randomUUID(),
    account_id: ACCOUNT, installation_id: INSTALLATION, expires_at: String(now + 40) };
  if (e.kind === 'channel_message') e.channel_id = CONVERSATION;
  else e.conversation_id = CONVERSATION;
  const r = rand();
  if (r < 0.05) e.account_id = crypto.randomUUID(); // invalid: never shown
  else if (r < 0.08) e.sender = 'someone';
  else if (r < 0.10) e.expires_at = String(now - 1);
  eventNo++;
  return e;
}

function memory(pid) {
  const kb = (file, key) => {
    const m = readFileSync(`/proc/${pid}/${file}`, 'utf8').match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm'));
    return m ? Number(m[1]) : NaN;
  };
  return { dirty: kb('smaps_rollup', 'Private_Dirty'), rss: kb('status', 'VmRSS'), anon: kb('status', 'RssAnon') };
}
const mb = (k) => (k / 1024).toFixed(2);

const work = mkdtempSync(path.join(os.tmpdir(), 'zanvo-soak-'));
const children = [];
let receiver;
async function main() {
  const expire = process.env.EXPIRE_MS ? ['--expire-ms', process.env.EXPIRE_MS] : [];
  children.push(await started(notifydBin, ['--log', '/dev/null', ...expire]));
  children.push(await started(process.execPath, [path.join(root, 'tests/fakes/chat-server/server.mjs'),
    '--port', '47810', '--ru-port', '47811']));
  const dir = path.join(work, 'push');
  mkdirSync(dir);
  const generation = crypto.randomUUID();
  writeFileSync(path.join(dir, 'consent.json'),
    JSON.stringify({ installation: INSTALLATION, account: ACCOUNT, enabled: true, generation }));
  const start = { binding: { accountId: ACCOUNT, installationId: INSTALLATION, apiOrigin: ORIGIN, receiverToken: TOKEN },
    dir, generation };

  let totals = { connections: 0, acks: 0, accepted: 0, periods: 0, refusing: 0 };
  const period = async () => {
    const s = await call('GET', '/__fake/push').catch(() => null);
    if (s) {
      totals.connections += s.connections.length;
      totals.acks += s.acks.length;
      totals.accepted += s.accepted.length;
    }
    await call('POST', '/__fake/reset');
    await call('POST', '/__fake/push', { keepAliveMs: 15000 });
    await call('POST', '/__fake/push/streams', { scripts: Array.from({ length: 40 }, script) });
    await call('POST', '/__fake/push/acks', { acks: Array.from({ length: 200 }, ack) });
    const refusing = rand() < 0.25;
    setRefusing(refusing);
    totals.periods++;
    if (refusing) totals.refusing++;
  };
  await period();

  const [cmd, ...args] = wrap.length ? [...wrap, bin, '--zanvo-push'] : [bin, '--zanvo-push'];
  receiver = spawn(cmd, args, { stdio: ['pipe', 'ignore', 'inherit'] });
  receiver.stdin.end(JSON.stringify(start) + '\n');
  let ended = false;
  receiver.on('exit', () => (ended = true));
  const pid = receiver.pid;
  await sleep(3000);
  if (ended) throw new Error('the receiver ended at once');

  const began = Date.now();
  const samples = [];
  const sample = () => {
    const m = memory(pid);
    samples.push(m);
    const t = Math.round((Date.now() - began) / 1000);
    console.log(`  t=${String(t).padStart(5)} s  private dirty ${mb(m.dirty)} MB  rss ${mb(m.rss)} MB  anon ${mb(m.anon)} MB`);
  };
  console.log(`push receiver soak: ${seconds} s, seed ${process.env.SEED ?? 1}, pid ${pid}` +
    `${wrap.length ? ' under ' + wrap.join(' ') : ''}${expire.length ? `, notifications expire after ${expire[1]} ms` : ''}`);
  sample();
  let nextSample = began + sampleEvery * 1000;
  let nextPeriod = began + PERIOD_MS;
  while (Date.now() - began < seconds * 1000 && !ended) {
    await call('POST', '/__fake/push/events', { events: Array.from({ length: pick(0, 3) }, event) });
    await sleep(pick(300, 1200));
    if (Date.now() >= nextPeriod) {
      await period();
      nextPeriod += PERIOD_MS;
    }
    if (Date.now() >= nextSample && !ended) {
      sample();
      nextSample += sampleEvery * 1000;
    }
  }
  if (ended) throw new Error('the receiver ended during the soak');
  sample();
  await period();
  // Ended the way a re-bind ends it, so a tool it runs under can finish its report.
  writeFileSync(path.join(dir, 'consent.json'),
    JSON.stringify({ installation: INSTALLATION, account: ACCOUNT, enabled: true, generation: crypto.randomUUID() }));
  await Promise.race([once(receiver, 'exit'), sleep(wrap.length ? 60000 : 5000)]);
  const first = samples[0];
  const last = samples[samples.length - 1];
  const peak = Math.max(...samples.map((s) => s.dirty));
  const half = samples[Math.floor(samples.length / 2)];
  console.log(`  events offered ${eventNo}; connections ${totals.connections}; acknowledgements ${totals.acks} ` +
    `(accepted ${totals.accepted}); periods ${totals.periods}, ${totals.refusing} with notifications refused`);
  console.log(`  private dirty: start ${mb(first.dirty)} MB, middle ${mb(half.dirty)} MB, end ${mb(last.dirty)} MB, ` +
    `peak ${mb(peak)} MB; end - start ${((last.dirty - first.dirty)).toFixed(0)} kB, end - middle ${(last.dirty - half.dirty).toFixed(0)} kB`);
}

try {
  await main();
} catch (e) {
  console.error(`soak failed: ${e.message}`);
  process.exitCode = 1;
} finally {
  if (receiver && receiver.exitCode === null && receiver.signalCode === null) {
    receiver.kill('SIGTERM');
    await Promise.race([once(receiver, 'exit'), sleep(5000)]);
  }
  for (const c of children) {
    c.kill('SIGTERM');
    await once(c, 'exit').catch(() => {});
  }
  rmSync(work, { recursive: true, force: true });
}
