// See ../startup.sh. Both programs get a fresh profile folder per start and load the same files:
// the shell from its embedded table, chromium from a local HTTP server over the client folder.
// "First script" is the page's domInteractive: its module scripts run right after it.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { startStaticServer } from '../../browser/support/static-server.mjs';
import { connectPage } from '../../e2e/lib/cdp.mjs';
import { freePort } from '../../e2e/lib/session.mjs';
import { sleep, waitFor } from '../../e2e/lib/wait.mjs';

const [bin, dist, runsText] = process.argv.slice(2);
const runs = Math.max(1, Number(runsText) || 5);
const shellBin = path.resolve(bin);
const root = path.resolve(dist);

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const done = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  if (!(await Promise.race([done.then(() => true), sleep(5000).then(() => false)]))) {
    child.kill('SIGKILL');
    await done;
  }
}

// Milliseconds from spawning to the page's first script.
async function timeToFirstScript(command, args, env, port, match) {
  const started = Date.now();
  const child = spawn(command, args, { env: { ...process.env, ...env }, stdio: 'ignore' });
  try {
    const page = await connectPage(port, match, { timeout: 60000 });
    try {
      const at = await waitFor(
        () => page.evaluate(`(() => { const n = performance.getEntriesByType('navigation')[0];
          return n && n.domInteractive > 0 ? performance.timeOrigin + n.domInteractive : 0; })()`),
        { timeout: 60000, interval: 20, what: 'the first script' },
      );
      return at - started;
    } finally {
      page.close();
    }
  } finally {
    await stop(child);
  }
}

const gpuFlags = '--disable-gpu';
const asRoot = process.getuid?.() === 0;

async function shellOnce() {
  const data = mkdtempSync(path.join(os.tmpdir(), 'zanvo-bench-'));
  const port = await freePort();
  try {
    return await timeToFirstScript(shellBin, [], {
      LOCALAPPDATA: data, QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`, QTWEBENGINE_CHROMIUM_FLAGS: gpuFlags,
    }, port, 'quelt://localhost/');
  } finally {
    rmSync(data, { recursive: true, force: true });
  }
}

async function chromiumOnce(origin) {
  const data = mkdtempSync(path.join(os.tmpdir(), 'zanvo-bench-chromium-'));
  const port = await freePort();
  const args = [`--app=${origin}/index.html`, `--user-data-dir=${data}`, `--remote-debugging-port=${port}`,
    '--no-first-run', '--no-default-browser-check', '--password-store=basic', gpuFlags];
  if (asRoot) args.push('--no-sandbox');
  try {
    return await timeToFirstScript('chromium', args, {}, port, `${origin}/`);
  } finally {
    rmSync(data, { recursive: true, force: true });
  }
}

// Wall time of starts that find a running instance, hand over their arguments and end.
async function secondStarts(n) {
  const data = mkdtempSync(path.join(os.tmpdir(), 'zanvo-bench-'));
  const port = await freePort();
  const env = { ...process.env, LOCALAPPDATA: data, QTWEBENGINE_CHROMIUM_FLAGS: gpuFlags };
  const first = spawn(shellBin, [], { env: { ...env, QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}` }, stdio: 'ignore' });
  try {
    (await connectPage(port, 'quelt://localhost/', { timeout: 60000 })).close();
    const times = [];
    for (let i = 0; i < n; i++) {
      const t = process.hrtime.bigint();
      const second = spawn(shellBin, [], { env, stdio: 'ignore' });
      const code = await new Promise((r) => second.once('exit', r));
      times.push(Number(process.hrtime.bigint() - t) / 1e6);
      if (code !== 0) console.log(`  second start ${i} exited ${code}`);
    }
    return times;
  } finally {
    await stop(first);
    rmSync(data, { recursive: true, force: true });
  }
}

const server = await startStaticServer(root, { prefix: '/' });
const { origin } = server;
const shell = [];
const chromium = [];
try {
  // Interleaved, so a slow phase of the machine hits both alike; one warm-up each, not counted.
  await shellOnce();
  await chromiumOnce(origin);
  for (let i = 0; i < runs; i++) {
    shell.push(await shellOnce());
    chromium.push(await chromiumOnce(origin));
  }
  const seconds = await secondStarts(runs);
  const fmt = (xs) => xs.map((x) => x.toFixed(0)).join(' ');
  console.log(`startup to first script, ${runs} runs each (ms)`);
  console.log(`  shell     median ${median(shell).toFixed(0)}  [${fmt(shell)}]`);
  console.log(`  chromium  median ${median(chromium).toFixed(0)}  [${fmt(chromium)}]`);
  console.log(`  ratio shell/chromium ${(median(shell) / median(chromium)).toFixed(2)}`);
  console.log(`second start wall time median ${median(seconds).toFixed(0)} ms  [${fmt(seconds)}]`);
} finally {
  server.close();
}
