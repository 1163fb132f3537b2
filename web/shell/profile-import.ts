// The one-time import of the previous desktop client's local storage. The
// shell hands the pairs over once (`take_upgrade`); the page writes only
// allowed keys, never overwrites, and confirms (`finish_upgrade`) only when
// everything went in, so a failed import is offered again at a later start.
import { shellInvoke } from "./host";

export const UPGRADE_MARKER = "zv.native-upgrade.1";
const TOKEN_KEY = "zanvo_chat_token";
const KEY_FILTER = /^(?:zanvo_chat_token|zanvo\.[a-zA-Z0-9._:-]+|zv\.[a-zA-Z0-9._:-]+|zanvo_(?:scheduled|thread)_receipts_v1)$/;
const KEY_MAX = 256;
export const PROFILE_MAX_CHARS = 5 * 1024 * 1024;

export class ProfileImportError extends Error {
  override name = "ProfileImportError";
}

/** Checks the whole profile first; answers the pairs in write order (token last). */
function checkedPairs(value: unknown): [string, string][] {
  if (!Array.isArray(value)) throw new ProfileImportError("Invalid migration");
  const seen = new Set<string>();
  const pairs: [string, string][] = [];
  let total = 0;
  for (const element of value as unknown[]) {
    if (!Array.isArray(element) || element.length !== 2) throw new ProfileImportError("Invalid migration");
    const [key, item] = element as unknown[];
    if (
      typeof key !== "string" ||
      typeof item !== "string" ||
      key.length > KEY_MAX ||
      !KEY_FILTER.test(key) ||
      key === UPGRADE_MARKER ||
      seen.has(key)
    ) {
      throw new ProfileImportError("Invalid property");
    }
    seen.add(key);
    total += key.length + item.length;
    if (total > PROFILE_MAX_CHARS) throw new ProfileImportError("Profile too large");
    pairs.push([key, item]);
  }
  return pairs;
}

/**
 * Writes an imported profile into `storage`. Throws on a rejected profile
 * (nothing written) or a storage failure (what was written is removed again).
 */
export function importProfile(value: unknown, storage: Storage): void {
  if (storage.getItem(UPGRADE_MARKER) !== null) return;
  const pairs = checkedPairs(value);

  const current = storage.getItem(TOKEN_KEY) || null;
  const token = pairs.find(([key]) => key === TOKEN_KEY)?.[1];
  const written: string[] = [];
  try {
    // Another account is signed in here: keep its settings, import nothing.
    if (current === null || current === token) {
      const ordered = pairs.filter(([key]) => key !== TOKEN_KEY);
      if (token) ordered.push([TOKEN_KEY, token]);
      for (const [key, item] of ordered) {
        if (storage.getItem(key) !== null) continue;
        storage.setItem(key, item);
        written.push(key);
      }
    }
    storage.setItem(UPGRADE_MARKER, "done");
  } catch (err) {
    for (const key of written.reverse()) {
      try {
        storage.removeItem(key);
      } catch {
        // Nothing better to do; the marker is not set, so the import runs again.
      }
    }
    throw err;
  }
}

/**
 * Runs the import under this shell. Never throws: a failure dispatches
 * "zv:upgrade-retry" and boot goes on. Answers whether the shell was confirmed.
 */
export async function runProfileImport(win: Window = window): Promise<boolean> {
  const invoke = shellInvoke(win);
  if (!invoke) return false;
  try {
    const profile = await invoke("take_upgrade");
    if (profile === null) return false;
    importProfile(profile, win.localStorage);
    await invoke("finish_upgrade");
    return true;
  } catch {
    win.dispatchEvent(new Event("zv:upgrade-retry"));
    return false;
  }
}
