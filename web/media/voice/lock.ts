// One page-wide owner of the microphone and camera: a voice note, a video
// circle or a call. A newcomer asks the owner to stop and waits for it, but
// only for a bounded time, so a stuck recorder can never wedge the page.

export type RecordingKind = "voice" | "video-circle" | "call";

export const INVALID_OWNER = "Некорректный владелец записи";
export const INVALID_WAIT_LIMIT = "Некорректный срок отмены записи";
export const PREVIOUS_NOT_FINISHED = "Предыдущая запись ещё не завершилась";
export const DEFAULT_RELEASE_WAIT_MS = 5_000;
export const MAX_RELEASE_WAIT_MS = 120_000;
const MAX_OWNER_ID = 128;
const KINDS: readonly string[] = ["voice", "video-circle", "call"];

interface Waiter {
  timer: ReturnType<typeof setTimeout>;
  resolve(): void;
  reject(error: unknown): void;
}

interface Holder {
  kind: RecordingKind;
  id: string;
  cancel: () => unknown;
  asked: boolean;
  waiters: Set<Waiter>;
}

let holder: Holder | null = null;

/** Becomes the owner and answers true, or answers false while someone else owns the devices. */
export function claimRecording(kind: RecordingKind, id: string, cancel: () => unknown): boolean {
  if (
    typeof kind !== "string" ||
    !KINDS.includes(kind) ||
    typeof id !== "string" ||
    id.length === 0 ||
    id.length > MAX_OWNER_ID ||
    typeof cancel !== "function"
  ) {
    throw new TypeError(INVALID_OWNER);
  }
  if (holder !== null) return false;
  holder = { kind, id, cancel, asked: false, waiters: new Set() };
  return true;
}

/** Ends the ownership of `id` (nothing when someone else owns) and lets every waiter go. */
export function releaseRecording(id: string): void {
  if (holder === null || holder.id !== id) return;
  const waiters = [...holder.waiters];
  holder = null;
  for (const waiter of waiters) {
    clearTimeout(waiter.timer);
    waiter.resolve();
  }
}

/** The kind of the current owner, or null. */
export function recordingOwner(): RecordingKind | null {
  return holder?.kind ?? null;
}

function failAll(owner: Holder, error: unknown): void {
  const waiters = [...owner.waiters];
  owner.waiters.clear();
  for (const waiter of waiters) {
    clearTimeout(waiter.timer);
    waiter.reject(error);
  }
}

/**
 * Resolves once nobody owns the devices. The first waiter asks the owner to
 * cancel; a cancel that throws or fails rejects every waiter with its error.
 */
export function waitForRecordingRelease(limitMs: number = DEFAULT_RELEASE_WAIT_MS): Promise<void> {
  if (!Number.isFinite(limitMs) || limitMs < 1 || limitMs > MAX_RELEASE_WAIT_MS) {
    return Promise.reject(new RangeError(INVALID_WAIT_LIMIT));
  }
  const owner = holder;
  if (owner === null) return Promise.resolve();
  return new Promise<void>((resolve, reject) => {
    const waiter: Waiter = {
      timer: setTimeout(() => {
        owner.waiters.delete(waiter);
        reject(new Error(PREVIOUS_NOT_FINISHED));
      }, limitMs),
      resolve,
      reject,
    };
    owner.waiters.add(waiter);
    if (owner.asked) return;
    owner.asked = true;
    let outcome: unknown;
    try {
      outcome = owner.cancel();
    } catch (error) {
      failAll(owner, error);
      return;
    }
    if (outcome !== null && typeof outcome === "object" && typeof (outcome as PromiseLike<unknown>).then === "function") {
      Promise.resolve(outcome).catch((error: unknown) => failAll(owner, error));
    }
  });
}
