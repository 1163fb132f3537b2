// The shell side by side with Debian's chromium --app= running the same built client from a
// static server, against the fake chat server, runs interleaved, medians printed with ratios:
//   - start to the sign-in form painted, on one clock: Date.now() read here just before the
//     process is started, and the page's "zanvo:sign-in-shown" mark taken onto the same clock
//     in the page (mark time + Date.now() - performance.now());
//   - private dirty memory of each whole process tree at the sign-in page;
//   - a second start (wall, peak RSS) against a floor that only connects and writes;
//   - paging a seeded channel back to its start at each size asked for, and the memory of
//     both trees with the largest paged in.
// Prints; asserts nothing. See ../side-by-side.sh for the arguments.
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { startStaticServer } from '../../browser/support/static-server.mjs';
import { connectPage } from '../../e2e/lib/cdp.mjs';
import { freePort } from '../../e2e/lib/session.mjs';
import { sleep, waitFor } from '../../e2e/lib/wait.mjs';
import { startChatServer } from '../../fakes/chat-server/lib/app.mjs';
import { TEST_ACCOUNT } from '../../fakes/chat-server/routes/auth.mjs';
import { SEED } from '../../fakes/chat-server/routes/community.mjs';

const [bin, dist, floorBin, runsText, channelText] = process.argv.slice(2);
// Built beside the floor: starts a command and reports its wall time and peak memory.
const stopwatch = floorBin ? path.join(path.dirname(path.resolve(floorBin)), 'timed_run') : null;
const runs = Math.max(1, Number(runsText) || 5);
// Channel sizes to page through; memory is read with the largest loaded. "0" skips them.
const channelSizes = String(channelText ?? '100,1000,5000').split(',').map(Number).filter((n) => n > 0);
const shellBin = path.resolve(bin);
const SHELL_PAGE = 'quelt://localhost/';
const MARK = 'zanvo:sign-in-shown';
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const asRoot = process.getuid?.() === 0;

const median = (xs) => {
  const s = xs.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
  if (!s.length) return NaN;
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const fmt = (x, digits = 0) => (Number.isFinite(x) ? x.toFixed(digits) : '-');
const row = (label, a, b, unit, digits = 0) =>
  console.log(`  ${label.padEnd(34)} shell ${fmt(a, digits).padStart(7)} ${unit}  chromium ${fmt(b, digits).padStart(7)} ${unit}  ratio ${fmt(a / b, 2)}`);

// ---- processes -------------------------------------------------------------------------------

function processTree(root) {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  const tree = [];
  const todo = [root];
  while (todo.length) {
    const pid = todo.pop();
    tree.push(pid);
    todo.push(...(children.get(pid) ?? []));
  }
  return tree;
}

/** Private_Dirty of the process and all its descendants, in MiB. */
function privateDirtyMiB(root) {
  let kb = 0;
  for (const pid of processTree(root)) {
    try {
      const m = /^Private_Dirty:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
      if (m) kb += Number(m[1]);
    } catch {
      // gone meanwhile
    }
  }
  return kb / 1024;
}

// Ends the process and whatever of its tree outlives it (helpers still writing the profile).
async function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const tree = processTree(child.pid).slice(1);
  const done = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  if (!(await Promise.race([done.then(() => true), sleep(5000).then(() => false)]))) {
    child.kill('SIGKILL');
    await done;
  }
  await sleep(100);
  for (const pid of tree) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
}

const removeDir = (dir) => rmSync(dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });

const shellEnv = (data) => ({
  ...process.env,
  LOCALAPPDATA: data,
  XDG_DATA_HOME: data,
  // Software rendering on the virtual display, as for chromium.
  QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu',
});

const shellEngine = (binary) => ({
  name: 'shell',
  match: SHELL_PAGE,
  start(data, port) {
    return spawn(binary, [], { env: { ...shellEnv(data), QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}` }, stdio: 'ignore' });
  },
});

const chromiumEngine = (origin) => ({
  name: 'chromium',
  match: `${origin}/`,
  start(data, port) {
    const args = [`--app=${origin}/index.html`, `--user-data-dir=${data}`, `--remote-debugging-port=${port}`,
      '--no-first-run', '--no-default-browser-check', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--password-store=basic', '--disable-gpu'];
    if (asRoot) args.push('--no-sandbox');
    return spawn(CHROMIUM, args, { stdio: 'ignore' });
  },
});

/** Starts an engine with a fresh profile; `body(page, child)` runs once its page is reachable. */
async function withEngine(engine, body) {
  const data = mkdtempSync(path.join(os.tmpdir(), `zanvo-bench-${engine.name}-`));
  const port = await freePort();
  const startedAt = Date.now();
  const child = engine.start(data, port);
  try {
    const page = await connectPage(port, engine.match, { timeout: 60000 });
    try {
      return await body(page, child, startedAt);
    } finally {
      page.close();
    }
  } finally {
    await stop(child);
    removeDir(data);
  }
}

// Memory is read once the page has had a moment and its garbage is collected: what it holds,
// not what a collector has yet to reclaim, which differs between the two engines' timings.
async function settled(page) {
  await sleep(1500);
  await page.send('HeapProfiler.collectGarbage').catch(() => {});
  await sleep(500);
}

// ---- start to the sign-in form ----------------------------------------------------------------

const SHOWN = `(() => {
  const mark = performance.getEntriesByName(${JSON.stringify(MARK)})[0];
  const form = document.querySelector('.zv-auth-card form');
  if (!mark || !form || form.getBoundingClientRect().height === 0) return null;
  const nav = performance.getEntriesByType('navigation')[0];
  return { at: mark.startTime + (Date.now() - performance.now()), page: mark.startTime - nav.domInteractive };
})()`;

// Wall ms from the start to the painted form; page ms from the page's first script to it (one
// clock, the page's own); the tree's memory at the sign-in page.
async function signInStart(engine) {
  return withEngine(engine, async (page, child, startedAt) => {
    const shown = await waitFor(() => page.evaluate(SHOWN), { timeout: 60000, interval: 20, what: 'the sign-in form' });
    await settled(page);
    return { ms: shown.at - startedAt, page: shown.page, mib: privateDirtyMiB(child.pid) };
  });
}

// ---- second start -----------------------------------------------------------------------------

/** The running instance's abstract socket, read from this network namespace's socket table. */
function instanceSocket(uid) {
  const prefix = `@com.zanvo.chat.preview.quelt-${uid}-`;
  const names = readFileSync('/proc/net/unix', 'utf8')
    .split('\n')
    .map((l) => l.trim().split(/\s+/).at(-1))
    .filter((n) => n?.startsWith(prefix));
  return names.length === 1 ? names[0].slice(1) : null;
}

/** Wall ms and peak RSS (MiB) of one run of `command`, taken by the stopwatch beside the floor. */
async function timed(command, args, env) {
  const child = spawn(stopwatch, [command, ...args], { env, stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  await new Promise((r) => child.once('exit', r));
  const [ms, kib, code] = out.trim().split(' ').map(Number);
  return { ms, mib: kib / 1024, code };
}

async function secondStarts() {
  const data = mkdtempSync(path.join(os.tmpdir(), 'zanvo-bench-first-'));
  const port = await freePort();
  const first = spawn(shellBin, [], { env: { ...shellEnv(data), QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}` }, stdio: 'ignore' });
  const shell = [];
  const floor = [];
  try {
    (await connectPage(port, SHELL_PAGE, { timeout: 60000 })).close();
    const name = await waitFor(() => instanceSocket(process.getuid()), { timeout: 10000, what: "the instance's socket" });
    const message = JSON.stringify({ argv: [shellBin], cwd: process.cwd() });
    for (let i = 0; i <= runs; i++) {
      const s = await timed(shellBin, [], shellEnv(data));
      const f = await timed(path.resolve(floorBin), [name, message], process.env);
      if (s.code !== 0) console.log(`  second start ${i} exited ${s.code}`);
      if (f.code !== 0) console.log(`  floor ${i} exited ${f.code}`);
      if (i === 0) continue; // warm-up
      shell.push(s);
      floor.push(f);
      await sleep(200);
    }
  } finally {
    await stop(first);
    removeDir(data);
  }
  return { shell, floor };
}

// ---- a long channel ---------------------------------------------------------------------------

// Signs in by storing the token and reloading, opens the seeded channel and pages back to the
// start of its history; then the tree's memory. Returns null figures when the page does not get
// there within the bound.
async function channelMemory(engine, token) {
  return withEngine(engine, async (page, child) => {
    await waitFor(() => page.evaluate(SHOWN), { timeout: 60000, interval: 50, what: 'the sign-in form' });
    await page.evaluate(`localStorage.setItem('zanvo_chat_token', ${JSON.stringify(token)}); location.reload(); true`);
    const community = `(() => {
      const button = document.querySelector('button[aria-label^="Zanvo Лаборатория"]');
      button?.click();
      return !!button;
    })()`;
    await waitFor(() => page.evaluate(community).catch(() => false), { timeout: 60000, what: 'the community' });
    // The channel's own name in the list, the innermost element that holds just that text.
    const openChannel = `(() => {
      const name = [...document.querySelectorAll('body *')].find((e) => e.childElementCount === 0 && e.textContent.trim() === 'рейды');
      if (!name) return false;
      name.click();
      return true;
    })()`;
    await waitFor(() => page.evaluate(openChannel).catch(() => false), { timeout: 30000, what: 'the channel' });
    await waitFor(() => page.evaluate(`document.querySelector('.channel-messages .message-text')?.textContent.startsWith('Сообщение') === true`), { timeout: 30000, what: 'the first rows' });
    const started = Date.now();
    const reached = await page.evaluate(`(async () => {
      const list = document.querySelector('.channel-messages');
      // A frame, or 100 ms when the page draws none (a hidden or idle window).
      const frame = () => new Promise((r) => { requestAnimationFrame(() => r()); setTimeout(r, 100); });
      const deadline = performance.now() + 240000;
      while (performance.now() < deadline) {
        list.scrollTop = 0;
        if (list.querySelector('.channel-welcome')) return list.querySelectorAll('.message').length;
        const older = list.querySelector('.channel-older');
        if (older && !older.disabled) older.click();
        await frame();
      }
      return 0;
    })()`);
    const ms = Date.now() - started;
    await settled(page);
    return { reached, ms, mib: privateDirtyMiB(child.pid) };
  });
}

// ---- the run ----------------------------------------------------------------------------------

// The build measured and, when ZANVO_BENCH_BASELINE=<build folder>:<client folder> names one,
// a baseline build interleaved with it (before and after a change, on the same machine phase).
const builds = [{ label: '', bin: shellBin, dist: path.resolve(dist) }];
if (process.env.ZANVO_BENCH_BASELINE) {
  const [b, d] = process.env.ZANVO_BENCH_BASELINE.split(':');
  builds.push({ label: 'baseline ', bin: path.resolve(b, 'zanvo-chat'), dist: path.resolve(d) });
}
for (const build of builds) {
  build.site = await startStaticServer(build.dist, { prefix: '/' });
  build.engines = { shell: shellEngine(build.bin), chromium: chromiumEngine(build.site.origin) };
}
const { shell, chromium } = builds[0].engines;
const chat = await startChatServer({ port: 47810, ruPort: 47811, allowOrigins: builds.map((b) => b.site.origin) });
const control = async (p, body) => {
  const res = await fetch(chat.origins.global + p, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  if (!res.ok) throw new Error(`${p}: ${res.status}`);
};
try {
  // Interleaved, so a slow phase of the machine hits both alike; one warm-up each, not counted.
  for (const build of builds) build.starts = { shell: [], chromium: [] };
  for (let i = 0; i <= runs; i++) {
    for (const build of builds) {
      for (const name of ['shell', 'chromium']) {
        const r = await signInStart(build.engines[name]);
        if (i > 0) build.starts[name].push(r);
      }
    }
  }
  const list = (rs, key) => rs.map((r) => fmt(r[key])).join(' ');
  const med = (rs, key) => median(rs.map((r) => r[key]));
  console.log(`start to the sign-in form painted, fake chat server running (medians of ${runs})`);
  for (const { label, starts } of builds) {
    row(`${label}start to sign-in form (ms)`, med(starts.shell, 'ms'), med(starts.chromium, 'ms'), 'ms');
    console.log(`    shell [${list(starts.shell, 'ms')}]  chromium [${list(starts.chromium, 'ms')}]`);
    row(`${label}first script to form (ms)`, med(starts.shell, 'page'), med(starts.chromium, 'page'), 'ms');
  }
  console.log('memory of the whole process tree (Private_Dirty)');
  for (const { label, starts } of builds) row(`${label}at the sign-in page`, med(starts.shell, 'mib'), med(starts.chromium, 'mib'), 'MiB', 1);

  const seconds = floorBin ? await secondStarts() : { shell: [], floor: [] };
  const ms = (rs) => median(rs.map((r) => r.ms));
  const mib = (rs) => median(rs.map((r) => r.mib));
  console.log(`second start while one instance runs (medians of ${runs})`);
  console.log(`  shell   wall ${fmt(ms(seconds.shell), 1)} ms  peak ${fmt(mib(seconds.shell), 1)} MiB`);
  console.log(`  floor   wall ${fmt(ms(seconds.floor), 1)} ms  peak ${fmt(mib(seconds.floor), 1)} MiB  (connect and write)`);
  console.log(`  ratio   wall ${fmt(ms(seconds.shell) / ms(seconds.floor), 1)}  peak ${fmt(mib(seconds.shell) / mib(seconds.floor), 1)}`);

  if (channelSizes.length) {
    const login = async () => {
      const res = await fetch(chat.origins.global + '/api/auth/login', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ email: TEST_ACCOUNT.email, password: TEST_ACCOUNT.password }),
      });
      return (await res.json()).access_token;
    };
    const paged = (r) => (r.reached ? `${r.ms} ms, ${r.reached} rows in the page` : 'start not reached');
    console.log('history paging: open the channel, then older pages until its start (one run each)');
    let last = null;
    for (const count of channelSizes) {
      await control('/__fake/reset', {});
      await control('/__fake/community/messages', { channel_id: SEED.channels.raids, author: 'lev.k', content: 'Сообщение', count });
      const token = await login();
      const r = {};
      for (const [name, engine] of Object.entries({ shell, chromium })) {
        r[name] = await channelMemory(engine, token).catch((error) => {
          console.log(`  ${name}: the channel did not open: ${error.message}`);
          return { reached: 0, ms: NaN, mib: NaN };
        });
      }
      row(`${count} messages (ms)`, r.shell.reached ? r.shell.ms : NaN, r.chromium.reached ? r.chromium.ms : NaN, 'ms');
      console.log(`    shell: ${paged(r.shell)}; chromium: ${paged(r.chromium)}`);
      last = { count, ...r };
    }
    console.log('memory of the whole process tree (Private_Dirty)');
    row(`with ${last.count} messages paged in`, last.shell.mib, last.chromium.mib, 'MiB', 1);
  }
} finally {
  await chat.close();
  for (const build of builds) await build.site.close();
}
