// One end-to-end test's processes and folders, all removed again by cleanup():
//
//   const s = new Session();
//   after(() => s.cleanup());
//   await s.trayHost();                       // a notification area (trayer)
//   const app = await s.launch();             // the shell with its own data folder
//   const page = await app.page();            // CDP session on the main page
//   const second = await s.launch({ dataDir: app.dataDir, debug: false });
//
// Runs inside x-session.sh, which provides DISPLAY and a D-Bus session.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { connectPage } from './cdp.mjs';
import { selectionOwner } from './x11.mjs';
import { sleep, waitFor } from './wait.mjs';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const appBinary = () => process.env.ZANVO_BIN ?? path.join(repoRoot, 'build/test/zanvo-chat');
export const openerDir = path.join(repoRoot, 'tests/fakes/opener');
export const localPage = 'quelt://localhost/';

export async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

export class AppProcess {
  constructor(child, { port, dataDir, openerLog }) {
    this.child = child;
    this.pid = child.pid;
    this.port = port;
    this.dataDir = dataDir;
    this.openerLog = openerLog;
    this.stdout = '';
    this.stderr = '';
    child.stdout?.on('data', (d) => (this.stdout += d));
    child.stderr?.on('data', (d) => (this.stderr += d));
    this.exit = null;
    this.exited = new Promise((resolve) =>
      child.once('exit', (code, signal) => {
        this.exit = { code, signal };
        resolve(this.exit);
      }),
    );
  }

  get running() {
    return this.exit === null;
  }

  async waitExit(timeout = 15000) {
    let timer;
    const limit = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`process ${this.pid} still running after ${timeout} ms\n${this.stderr}`)), timeout);
    });
    try {
      return await Promise.race([this.exited, limit]);
    } finally {
      clearTimeout(timer);
    }
  }

  // The main page over the remote-debugging port.
  async page(match = localPage, options) {
    if (!this.port) throw new Error('started without a debugging port');
    return connectPage(this.port, match, options);
  }

  // The calls the opener stand-in received, each as its argument list.
  openerCalls() {
    if (!existsSync(this.openerLog)) return [];
    return readFileSync(this.openerLog, 'utf8')
      .split('\n')
      .filter((l) => l.length)
      .map((l) => l.split('\t'));
  }

  async stop() {
    if (!this.running) return this.exit;
    this.child.kill('SIGTERM');
    const ended = await Promise.race([this.exited, sleep(5000).then(() => null)]);
    if (ended) return ended;
    this.child.kill('SIGKILL');
    return this.exited;
  }
}

export class Session {
  #processes = [];
  #dirs = [];

  tempDir(prefix = 'zanvo-e2e-') {
    const dir = mkdtempSync(path.join(os.tmpdir(), prefix));
    this.#dirs.push(dir);
    return dir;
  }

  // Starts the shell. dataDir: its LOCALAPPDATA (a fresh folder unless given: the same folder
  // means the same single instance). debug: open the remote-debugging port.
  async launch({ bin = appBinary(), args = [], env = {}, dataDir, debug = true } = {}) {
    dataDir ??= this.tempDir('zanvo-data-');
    const port = debug ? await freePort() : null;
    const openerLog = path.join(dataDir, 'opener.log');
    const childEnv = {
      ...process.env,
      LOCALAPPDATA: dataDir,
      XDG_DATA_HOME: dataDir,
      PATH: `${openerDir}:${process.env.PATH}`,
      ZANVO_TEST_OPENER_LOG: openerLog,
      // No GPU on a virtual display.
      QTWEBENGINE_CHROMIUM_FLAGS: process.env.QTWEBENGINE_CHROMIUM_FLAGS ?? '--disable-gpu',
      ...env,
    };
    if (port) childEnv.QTWEBENGINE_REMOTE_DEBUGGING = `127.0.0.1:${port}`;
    else delete childEnv.QTWEBENGINE_REMOTE_DEBUGGING;
    const child = spawn(bin, args, { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'] });
    await new Promise((resolve, reject) => {
      child.once('spawn', resolve);
      child.once('error', reject);
    });
    const app = new AppProcess(child, { port, dataDir, openerLog });
    this.#processes.push(app);
    return app;
  }

  // A notification area for tray icons; resolves once it owns the tray selection.
  async trayHost() {
    const child = spawn(
      'trayer',
      ['--edge', 'top', '--align', 'right', '--widthtype', 'request', '--height', '32', '--transparent', 'false'],
      { stdio: 'ignore' },
    );
    const host = new AppProcess(child, {});
    this.#processes.push(host);
    await waitFor(async () => (await selectionOwner('_NET_SYSTEM_TRAY_S0')) !== 0, { timeout: 10000, what: 'the tray host' });
    return host;
  }

  async cleanup() {
    for (const p of this.#processes.reverse()) await p.stop();
    this.#processes = [];
    for (const d of this.#dirs) rmSync(d, { recursive: true, force: true });
    this.#dirs = [];
  }
}
