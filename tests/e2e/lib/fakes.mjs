// Fakes a test runs beside the shell as child processes: each prints one line
// once it is ready and ends on SIGTERM.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import path from 'node:path';
import { createInterface } from 'node:readline';

import { repoRoot } from './session.mjs';

async function started(command, args) {
  const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  await once(createInterface({ input: child.stdout }), 'line');
  return child;
}

/**
 * The fake chat server on the test deployment's ports 47810 (global) and 47811 (ru);
 * `allowOrigins` are browser pages it answers besides the shell.
 */
export const startChatServer = ({ allowOrigins = [] } = {}) =>
  started(process.execPath, [
    path.join(repoRoot, 'tests/fakes/chat-server/server.mjs'), '--port', '47810', '--ru-port', '47811',
    ...allowOrigins.flatMap((o) => ['--allow-origin', o]),
  ]);

/** The fake notification service (ZANVO_FAKE_NOTIFYD) of this session bus, logging to `log`. */
export const startNotifyd = (log) => started(process.env.ZANVO_FAKE_NOTIFYD, ['--log', log]);

/** Ends a fake and waits for it; one never started or already gone is left. */
export async function stopFake(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  child.kill('SIGTERM');
  await once(child, 'exit');
}
