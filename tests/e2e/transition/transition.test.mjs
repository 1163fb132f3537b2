// The profile transfer with the real shell: a first start hands over to the stand-in transfer
// program, which starts the shell again with "--zanvo-profile-stdin" and a profile; that page
// gets the profile once, and the marker ends the transfer for good.
import assert from 'node:assert/strict';
import { chmodSync, copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, describe, it } from 'node:test';

import { Session, appBinary, localPage } from '../lib/session.mjs';
import { connectPage } from '../lib/cdp.mjs';
import { waitFor } from '../lib/wait.mjs';

const FIXTURE = [
  ['zanvo_chat_token', 'fixture-token'],
  ['zanvo.theme', 'dark'],
];
const LIMIT = 12_582_912;

const s = new Session();
const restarted = [];
after(async () => {
  // The restarted shells belong to the transfer program; end exactly those.
  await stopRestarted().catch(() => {});
  await s.cleanup();
});

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

// Ends the restarted shells, so that the next start is not a second instance of them.
async function stopRestarted() {
  for (const pid of restarted.splice(0)) {
    if (alive(pid)) process.kill(pid, 'SIGTERM');
    await waitFor(() => !alive(pid), { what: `process ${pid} to end` });
  }
}

// An install folder: the shell with its backend libraries, the transfer program and its resource.
function installFolder() {
  const dir = s.tempDir('zanvo-install-');
  const bin = appBinary();
  copyFileSync(bin, path.join(dir, 'zanvo-chat'));
  chmodSync(path.join(dir, 'zanvo-chat'), 0o755);
  for (const f of readdirSync(path.dirname(bin))) {
    if (/^libzanvo_.*\.so$/.test(f)) copyFileSync(path.join(path.dirname(bin), f), path.join(dir, f));
  }
  copyFileSync(process.env.ZANVO_FAKE_TRANSITION, path.join(dir, 'chat-transition.exe'));
  chmodSync(path.join(dir, 'chat-transition.exe'), 0o755);
  mkdirSync(path.join(dir, 'resources'));
  writeFileSync(path.join(dir, 'resources', 'zanvo-transition-v1'), '');
  return dir;
}

const marker = (dataDir) => path.join(dataDir, 'com.zanvo.chat.preview.quelt', 'profile-transition-v1');
const invoke = (page, cmd) => page.settle(`window.zanvoHost.core.invoke(${JSON.stringify(cmd)}, {})`);

// Starts the install folder's shell, which must hand over and end; answers the restarted page.
async function handOver(dir, env = {}) {
  const log = path.join(dir, 'transition.json');
  const first = await s.launch({
    bin: path.join(dir, 'zanvo-chat'),
    env: { ELECTRON_RUN_AS_NODE: '1', ZANVO_FAKE_TRANSITION_LOG: log, ...env },
  });
  assert.deepEqual(await first.waitExit(), { code: 0, signal: null }, first.stderr);
  const pid = Number(await waitFor(() => existsSync(`${log}.app-pid`) && readFileSync(`${log}.app-pid`, 'utf8').trim(), { what: 'the restarted shell' }));
  restarted.push(pid);
  // The restarted shell inherits the debugging port from the environment.
  const page = await connectPage(first.port, localPage);
  await waitFor(() => page.evaluate('typeof window.zanvoHost?.core?.invoke === "function"'), { what: 'the host object' });
  return { first, page, log: JSON.parse(readFileSync(log, 'utf8')) };
}

describe('profile transfer', () => {
  it('hands over once and gives the profile once', async () => {
    const dir = installFolder();
    const { first, page, log } = await handOver(dir);
    assert.deepEqual(log.args, ['--transition-v1']);
    assert.equal('ELECTRON_RUN_AS_NODE' in log.env, false);
    assert.equal(log.env.LOCALAPPDATA, first.dataDir);

    // The page's own boot may have taken and confirmed it already; either way only once.
    const taken = await invoke(page, 'take_upgrade');
    assert.equal(taken.ok, true);
    if (taken.value !== null) {
      assert.deepEqual(taken.value, FIXTURE);
      assert.deepEqual(await invoke(page, 'finish_upgrade'), { ok: true, value: null });
    } else {
      await waitFor(() => existsSync(marker(first.dataDir)), { what: "the page's own finish_upgrade" });
    }
    assert.deepEqual(await invoke(page, 'take_upgrade'), { ok: true, value: null });
    assert.deepEqual(await invoke(page, 'finish_upgrade'), { ok: false, error: 'Inactive' });
    assert.equal(readFileSync(marker(first.dataDir)).length, 0);
    page.close();
    await stopRestarted();

    // With the marker present a start runs normally and does not hand over again.
    const again = await s.launch({ bin: path.join(dir, 'zanvo-chat'), dataDir: first.dataDir, env: { ZANVO_FAKE_TRANSITION_LOG: path.join(dir, 'second.json') } });
    const page2 = await again.page();
    await waitFor(() => page2.evaluate('typeof window.zanvoHost?.core?.invoke === "function"'), { what: 'the host object' });
    assert.equal(again.running, true);
    assert.equal(existsSync(path.join(dir, 'second.json')), false);
    assert.deepEqual(await invoke(page2, 'take_upgrade'), { ok: true, value: null });
    page2.close();
  });

  it('refuses a profile one byte over the limit and writes nothing', async () => {
    const dir = installFolder();
    const big = path.join(dir, 'big.json');
    writeFileSync(big, '[]' + ' '.repeat(LIMIT + 1 - 2));
    const { first, page } = await handOver(dir, { ZANVO_FAKE_TRANSITION_PROFILE: big });
    const taken = await invoke(page, 'take_upgrade');
    // null when the page's boot asked first (and got the refusal).
    if (taken.value !== null) assert.deepEqual(taken, { ok: false, error: 'Profile too large' });
    assert.deepEqual(await invoke(page, 'take_upgrade'), { ok: true, value: null });
    assert.equal(existsSync(marker(first.dataDir)), false);
    page.close();
  });
});
