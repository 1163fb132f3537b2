// Helpers of the call controls' end-to-end tests: the shell with its main page ready, page
// calls, the control words the main page receives, window properties and the keysink program.
import { execFile, spawn } from 'node:child_process';
import { promisify } from 'node:util';

import { CdpSession, listTargets } from '../lib/cdp.mjs';
import { localPage } from '../lib/session.mjs';
import { waitFor } from '../lib/wait.mjs';

const run = promisify(execFile);

export const room = { name: 'Room', muted: false, speaking: '', count: 3 };

export const keysinkPath = () => process.env.ZANVO_KEYSINK ?? 'keysink';

// The shell started, its main page loaded and listening for control words.
export async function startShell(s) {
  const app = await s.launch();
  const page = await app.page(localPage);
  await waitFor(() => page.evaluate("document.readyState === 'complete'"), { what: 'the main page' });
  await page.evaluate("window.__words = []; window.addEventListener('zv:control', (e) => window.__words.push(e.detail))");
  return { app, page };
}

export const invoke = (page, cmd, args = {}) =>
  page.settle(`window.zanvoHost.core.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`);

export const words = (page) => page.evaluate('window.__words');

// The page targets showing mini.html, told apart by the overlay's start-up script.
export async function miniPages(port) {
  const found = {};
  for (const t of await listTargets(port)) {
    if (t.type !== 'page' || !t.url.endsWith('/mini.html')) continue;
    const session = await CdpSession.connect(t.webSocketDebuggerUrl);
    await waitFor(() => session.evaluate("document.readyState === 'complete'"), { what: 'the mini page' });
    const game = await session.evaluate('window.zvGame === true');
    found[game ? 'overlay' : 'mini'] = session;
  }
  return found;
}

export async function xprop(id, property) {
  const { stdout } = await run('xprop', ['-id', String(id), property]);
  return stdout.trim();
}

// The window's atoms in _NET_WM_STATE.
export async function netWmState(id) {
  const line = await xprop(id, '_NET_WM_STATE');
  const m = line.match(/= (.*)$/);
  return m ? m[1].split(', ') : [];
}

// The decorations field of _MOTIF_WM_HINTS, or null when the hints do not set it.
export async function motifDecorations(id) {
  const m = (await xprop(id, '_MOTIF_WM_HINTS')).match(/= (.*)$/);
  if (!m) return null;
  const [flags, , decorations] = m[1].split(', ').map(Number);
  return flags & 2 ? decorations : null;
}

export async function acceptsFocus(id) {
  return /accepts input or input focus: True/.test(await xprop(id, 'WM_HINTS'));
}

// {x, y, width, height} of the window on the screen.
export async function geometry(id) {
  const { stdout } = await run('xwininfo', ['-id', String(id)]);
  const get = (label) => Number(stdout.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
  return { x: get('Absolute upper-left X'), y: get('Absolute upper-left Y'), width: get('Width'), height: get('Height') };
}

export async function normalHints(id) {
  const text = await xprop(id, 'WM_NORMAL_HINTS');
  const size = (label) => {
    const m = text.match(new RegExp(`${label} size: (\\d+) by (\\d+)`));
    return m ? [Number(m[1]), Number(m[2])] : null;
  };
  return { min: size('minimum'), max: size('maximum') };
}

// Another program: a window that takes the keyboard focus and reports what it receives
// ("press w", "button 100 80", ...). grabs: combinations it holds system-wide first.
export async function keysink({ geometry = [0, 0, 400, 300], grabs = [] } = {}) {
  const args = ['window', ...geometry.map(String)];
  for (const g of grabs) args.push('--grab', g);
  const child = spawn(keysinkPath(), args, { stdio: ['ignore', 'pipe', 'inherit'] });
  const sink = { child, lines: [], window: 0 };
  let buffer = '';
  child.stdout.on('data', (d) => {
    buffer += d;
    const parts = buffer.split('\n');
    buffer = parts.pop();
    sink.lines.push(...parts);
  });
  const ready = await waitFor(() => sink.lines.find((l) => l.startsWith('ready ')), { what: 'keysink' });
  sink.window = Number(ready.split(' ')[1]);
  sink.stop = () => child.kill();
  return sink;
}

export async function mapFunctionKeys() {
  await run(keysinkPath(), ['map-function-keys']);
}

export async function xdotool(...args) {
  await run('xdotool', args, { timeout: 10000 });
}
