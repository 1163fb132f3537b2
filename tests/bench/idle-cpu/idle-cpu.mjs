// See ../idle-cpu.sh. CPU is utime + stime from /proc, summed over the started process and all
// of its descendants (the web engine's renderer, GPU and utility processes included), taken
// after the page has settled and again after the idle period; processes that appear in between
// count from zero.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { startChatServer } from '../../fakes/chat-server/lib/app.mjs';
import { TEST_ACCOUNT } from '../../fakes/chat-server/routes/auth.mjs';
import { SEED } from '../../fakes/chat-server/routes/community.mjs';
import { startStaticServer } from '../../browser/support/static-server.mjs';
import { connectPage } from '../../e2e/lib/cdp.mjs';
import { freePort } from '../../e2e/lib/session.mjs';
import { sleep, waitFor } from '../../e2e/lib/wait.mjs';

const [bin, dist, secondsText] = process.argv.slice(2);
const seconds = Math.max(1, Number(secondsText) || 10);
const shellBin = path.resolve(bin);
const root = path.resolve(dist);
const deploy = JSON.parse(readFileSync(new URL('../../../deploy/test.json', import.meta.url), 'utf8'));
const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' })) || 100;
const gpuFlags = '--disable-gpu';
const settleMs = 4000;

// pid -> CPU ticks of every process in the tree under rootPid (rootPid included).
function treeTicks(rootPid) {
  const procs = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${name}/stat`, 'utf8');
    } catch {
      continue;
    }
    // The command name may hold spaces and parentheses: fields start after its last ')'.
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    procs.set(Number(name), { ppid: Number(f[1]), ticks: Number(f[11]) + Number(f[12]) });
  }
  const out = new Map();
  const walk = (pid) => {
    const p = procs.get(pid);
    if (!p || out.has(pid)) return;
    out.set(pid, p.ticks);
    for (const [child, q] of procs) if (q.ppid === pid) walk(child);
  };
  walk(rootPid);
  return out;
}

async function idleCpu(pid) {
  const before = treeTicks(pid);
  await sleep(seconds * 1000);
  const after = treeTicks(pid);
  let ticks = 0;
  for (const [p, t] of after) ticks += t - (before.get(p) ?? 0);
  // Seconds of CPU per 10 s of idle.
  return ((ticks / ticksPerSecond) * 10) / seconds;
}

async function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const done = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  if (!(await Promise.race([done.then(() => true), sleep(5000).then(() => false)]))) {
    child.kill('SIGKILL');
    await done;
  }
}

async function token() {
  const res = await fetch(deploy.chat_origins.global + '/api/auth/login', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email: TEST_ACCOUNT.email, password: TEST_ACCOUNT.password }),
  });
  if (!res.ok) throw new Error(`sign-in at the fake answered ${res.status}`);
  return (await res.json()).access_token;
}

const CLICK_CHANNEL = `(() => {
  const space = document.querySelector('button[aria-label^="Zanvo Лаборатория"]');
  if (!space) return false;
  if (!document.querySelector('.channel-status--open')) { space.click(); return false; }
  const link = [...document.querySelectorAll('.zv-sidebar button, .zv-sidebar a')].find((e) => e.textContent.trim().endsWith('рейды'));
  if (!link) return false;
  link.click();
  return true;
})()`;

// Brings the page into the wanted state and leaves it idle with no debugger attached.
async function prepare(port, match, { season, channel }) {
  const page = await connectPage(port, match, { timeout: 60000 });
  try {
    // The target may still show its first empty document, which has no storage.
    const loaded = `location.href.startsWith(${JSON.stringify(match)}) && document.readyState === "complete"`;
    await waitFor(() => page.evaluate(loaded), { timeout: 30000, what: 'the page' });
    const items = [['zv.winter', season ? 'auto' : 'off'], ['zv.snow', '1']];
    if (channel) items.push(['zanvo_chat_token', await token()]);
    await page.evaluate(`(() => { for (const [k, v] of ${JSON.stringify(items)}) localStorage.setItem(k, v); setTimeout(() => location.reload(), 0); return true; })()`);
    await sleep(500);
    if (channel) {
      await waitFor(() => page.evaluate(CLICK_CHANNEL), { timeout: 30000, interval: 250, what: 'the channel link' });
      await waitFor(() => page.evaluate(`!!document.querySelector('.channel-messages .message')`), { timeout: 30000, what: 'the channel messages' });
    } else {
      await waitFor(() => page.evaluate(`!!document.querySelector('.zv-auth-card')`), { timeout: 30000, what: 'the sign-in form' });
    }
    const winter = await page.evaluate(`document.documentElement.getAttribute('data-winter')`);
    if (Boolean(winter) !== season) throw new Error(`season ${season ? 'on' : 'off'} wanted, page shows ${winter}`);
  } finally {
    page.close();
  }
}

async function measure(launch, state) {
  const data = mkdtempSync(path.join(os.tmpdir(), 'zanvo-bench-idle-'));
  const port = await freePort();
  const { child, match } = launch(data, port);
  try {
    await prepare(port, match, state);
    await sleep(settleMs);
    return await idleCpu(child.pid);
  } finally {
    const helpers = [...treeTicks(child.pid).keys()].filter((p) => p !== child.pid);
    await stop(child);
    // Helper processes that outlive the program would keep writing to its profile.
    for (const pid of helpers) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // already gone
      }
    }
    await sleep(300);
    try {
      rmSync(data, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    } catch (error) {
      console.log(`  (profile folder ${data} left behind: ${error.code})`);
    }
  }
}

const shell = (data, port) => ({
  child: spawn(shellBin, [], {
    env: { ...process.env, LOCALAPPDATA: data, QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`, QTWEBENGINE_CHROMIUM_FLAGS: gpuFlags },
    stdio: 'ignore',
  }),
  match: 'quelt://localhost/',
});

const chromium = (origin) => (data, port) => {
  const args = [`--app=${origin}/index.html`, `--user-data-dir=${data}`, `--remote-debugging-port=${port}`, '--window-size=1280,800',
    '--no-first-run', '--no-default-browser-check', '--password-store=basic', gpuFlags];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return { child: spawn('chromium', args, { stdio: 'ignore' }), match: `${origin}/` };
};

const site = await startStaticServer(root, { prefix: '/' });
const chat = await startChatServer({
  port: Number(new URL(deploy.chat_origins.global).port),
  ruPort: Number(new URL(deploy.chat_origins.ru).port),
  allowOrigins: [site.origin],
});
// A channel with a screenful of history to sit in.
const seeded = await fetch(deploy.chat_origins.global + '/__fake/community/messages', {
  method: 'POST',
  headers: { 'Content-Type': 'application/json' },
  body: JSON.stringify({ channel_id: SEED.channels.raids, author: 'lev.k', content: 'Сообщение', count: 60 }),
});
if (!seeded.ok) throw new Error(`seeding the channel answered ${seeded.status}`);
const only = (process.env.ZANVO_BENCH_IDLE_ONLY ?? '').split(',').filter(Boolean);
try {
  console.log(`idle CPU of the whole process tree, seconds per 10 s (${seconds} s measured after ${settleMs / 1000} s settling)`);
  const figures = {};
  for (const channel of [false, true]) {
    for (const season of [true, false]) {
      const where = `${channel ? 'channel' : 'sign-in'} season ${season ? 'on ' : 'off'}`;
      if (only.length && !only.some((o) => where.includes(o))) continue;
      const s = await measure(shell, { season, channel });
      const c = await measure(chromium(site.origin), { season, channel });
      figures[where] = { s, c };
      console.log(`  ${where.padEnd(20)} shell ${s.toFixed(2).padStart(6)}  chromium ${c.toFixed(2).padStart(6)}  ratio ${(s / Math.max(c, 0.01)).toFixed(2)}`);
    }
  }
} finally {
  await chat.close();
  site.close();
}
