// Helpers shared by the shell's end-to-end tests.
import { spawn } from 'node:child_process';
import path from 'node:path';

import * as x11 from '../lib/x11.mjs';
import { waitFor } from '../lib/wait.mjs';

export const identifier = 'com.zanvo.chat.preview.quelt';

// The visible main window.
export async function mainWindow(timeout = 20000) {
  const [id] = await waitFor(
    async () => {
      const ids = await x11.windowsNamed('Zanvo Chat', { visibleOnly: true });
      return ids.length ? ids : null;
    },
    { timeout, what: 'the window "Zanvo Chat"' },
  );
  return id;
}

// Waits until the page's own scripts have run once (document complete).
export async function pageReady(page) {
  await waitFor(() => page.evaluate("document.readyState === 'complete'"), { what: 'the page to load' });
}

// The single-instance guard's socket name for a data folder (abstract namespace).
export function instanceName(dataDir) {
  const folder = path.normalize(path.join(dataDir, identifier));
  let h = 0xcbf29ce484222325n;
  for (const byte of Buffer.from(folder)) {
    h ^= BigInt(byte);
    h = (h * 0x100000001b3n) & 0xffffffffffffffffn;
  }
  return `${identifier}-${process.getuid()}-${h.toString(16).padStart(16, '0')}`;
}

// Writes raw bytes to the running instance's guard as a later start would.
// (Node's own sockets cannot address an abstract name of exact length, hence guard-send.)
export async function sendToGuard(dataDir, bytes) {
  const tool = process.env.ZANVO_GUARD_SEND ?? 'guard-send';
  await new Promise((resolve, reject) => {
    const child = spawn(tool, [instanceName(dataDir)], { stdio: ['pipe', 'ignore', 'inherit'] });
    child.once('error', reject);
    child.once('exit', (code) => (code === 0 ? resolve() : reject(new Error(`guard-send exited ${code}`))));
    child.stdin.end(bytes);
  });
}

