// Windows of the private X display (see x-session.sh) through xdotool, xwininfo and xtool.
import { execFile, spawn } from 'node:child_process';
import { once } from 'node:events';
import { createInterface } from 'node:readline';
import { promisify } from 'node:util';

import { waitFor, sleep } from './wait.mjs';

const run = promisify(execFile);

export const xtoolPath = () => process.env.ZANVO_XTOOL ?? 'xtool';

async function out(cmd, args) {
  try {
    const { stdout } = await run(cmd, args, { timeout: 10000 });
    return stdout;
  } catch (e) {
    // xdotool search answers 1 when nothing matched.
    if (e.code === 1 && cmd === 'xdotool') return e.stdout ?? '';
    throw e;
  }
}

const hex = (id) => `0x${Number(id).toString(16)}`;

// Top-level windows whose title is exactly name.
export async function windowsNamed(name, { visibleOnly = false } = {}) {
  const escaped = name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const args = ['search'];
  if (visibleOnly) args.push('--onlyvisible');
  args.push('--name', `^${escaped}$`);
  return (await out('xdotool', args)).split('\n').filter(Boolean).map(Number);
}

export async function windowsOfClass(className, { visibleOnly = false } = {}) {
  const args = ['search'];
  if (visibleOnly) args.push('--onlyvisible');
  args.push('--classname', className);
  return (await out('xdotool', args)).split('\n').filter(Boolean).map(Number);
}

// "viewable", "unviewable" or "unmapped".
export async function mapState(id) {
  return (await out(xtoolPath(), ['state', hex(id)])).trim();
}

export async function waitForMapState(id, state, timeout = 10000) {
  return waitFor(async () => (await mapState(id)) === state, { timeout, what: `window ${hex(id)} ${state}` });
}

// A close request as a window manager sends it (the window may refuse).
export async function requestClose(id) {
  await out(xtoolPath(), ['close', hex(id)]);
}

// Minimising and restoring as a window manager does it (none runs on the test display).
export async function iconify(id) {
  await out(xtoolPath(), ['iconify', hex(id)]);
}
export async function deiconify(id) {
  await out(xtoolPath(), ['deiconify', hex(id)]);
}

// A stand-in for the window manager's full-screen handling (none runs on the test display):
// resolves with the child process once it listens; kill it when done.
export async function startFullScreenManager() {
  const child = spawn(xtoolPath(), ['fullscreen-wm'], { stdio: ['ignore', 'pipe', 'inherit'] });
  await once(createInterface({ input: child.stdout }), 'line');
  return child;
}

export async function selectionOwner(selection) {
  return Number((await out(xtoolPath(), ['owner', selection])).trim());
}

export async function focusedWindow() {
  return Number((await out('xdotool', ['getwindowfocus'])).trim());
}

export async function click(id, button = 1, { x = 4, y = 4 } = {}) {
  // No --sync: it waits forever when the pointer is already there.
  await out('xdotool', ['mousemove', '--window', String(id), String(x), String(y)]);
  await sleep(50);
  await out('xdotool', ['click', String(button)]);
}

export async function key(...keys) {
  await out('xdotool', ['key', '--delay', '60', ...keys]);
}

// The icons docked in the notification area: windows inside the tray host's panel.
export async function trayIcons() {
  const owner = await selectionOwner('_NET_SYSTEM_TRAY_S0');
  if (!owner) return [];
  const tree = await out('xwininfo', ['-root', '-tree']);
  const lines = tree.split('\n');
  const icons = [];
  let panelIndent = -1;
  for (const line of lines) {
    const m = line.match(/^(\s*)(0x[0-9a-f]+) (.*)$/);
    if (!m) continue;
    const indent = m[1].length;
    if (panelIndent >= 0 && indent <= panelIndent) panelIndent = -1;
    if (/\("panel" "trayer"\)/.test(m[3])) {
      panelIndent = indent;
      continue;
    }
    if (panelIndent >= 0 && !m[3].startsWith('(has no name)')) icons.push(Number(m[2]));
  }
  return icons;
}

export async function waitForTrayIcon(timeout = 10000) {
  return waitFor(async () => (await trayIcons())[0], { timeout, what: 'an icon in the notification area' });
}

// Opens the tray icon's menu with a right click and picks the item at index (0 = first) with the
// keyboard, as a user of the menu would.
export async function chooseTrayMenuItem(icon, index, { menuClass = 'zanvo-chat' } = {}) {
  const before = new Set(await windowsOfClass(menuClass, { visibleOnly: true }));
  await click(icon, 3);
  await waitFor(
    async () => (await windowsOfClass(menuClass, { visibleOnly: true })).some((w) => !before.has(w)),
    { timeout: 5000, what: 'the tray menu' },
  );
  await sleep(150);
  await key(...Array(index + 1).fill('Down'), 'Return');
}

// How many pixels of a window lie near a colour ("31edb1"): {near, total}. The masks are
// taken as the test display's 24-bit TrueColor.
export async function tintedPixels(id, colour) {
  const [near, total] = (await out(xtoolPath(), ['tint', String(id), colour])).trim().split(' ').map(Number);
  return { near, total };
}
