import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type Lock = typeof import("./lock.ts");
type Session = typeof import("./session.ts");
let lock: Lock;
let session: Session;

beforeEach(async () => {
  vi.resetModules();
  vi.useFakeTimers();
  lock = await import("./lock.ts");
  session = await import("./session.ts");
});
afterEach(() => vi.useRealTimers());

const settled = async (promise: Promise<unknown>) => {
  let state = "pending";
  promise.then(
    () => (state = "resolved"),
    (error: Error) => (state = "rejected: " + error.message),
  );
  await vi.advanceTimersByTimeAsync(0);
  return state;
};

describe("capture lock", () => {
  it.each([
    ["an unknown kind", "camera", "a", () => {}],
    ["an empty id", "voice", "", () => {}],
    ["an id over 128 characters", "voice", "x".repeat(129), () => {}],
    ["a cancel that is no function", "voice", "a", "stop"],
  ])("refuses %s", (_name, kind, id, cancel) => {
    expect(() => lock.claimRecording(kind as never, id as string, cancel as never)).toThrow("Некорректный владелец записи");
    expect(lock.recordingOwner()).toBeNull();
  });

  it("has one owner; only that owner's release frees it", () => {
    expect(lock.claimRecording("voice", "x".repeat(128), () => {})).toBe(true);
    expect(lock.claimRecording("video-circle", "b", () => {})).toBe(false);
    lock.releaseRecording("b");
    expect(lock.recordingOwner()).toBe("voice");
    lock.releaseRecording("x".repeat(128));
    expect(lock.claimRecording("video-circle", "b", () => {})).toBe(true);
  });

  it.each([0, 120_001, Number.NaN])("refuses a wait limit of %s", async (limit) => {
    await expect(lock.waitForRecordingRelease(limit)).rejects.toThrow("Некорректный срок отмены записи");
  });

  it("resolves at once without an owner", async () => {
    expect(await settled(lock.waitForRecordingRelease())).toBe("resolved");
  });

  it("asks the owner to cancel once and lets every waiter go on release", async () => {
    const cancel = vi.fn();
    lock.claimRecording("voice", "a", cancel);
    const first = lock.waitForRecordingRelease();
    const second = lock.waitForRecordingRelease(120_000);
    expect(cancel).toHaveBeenCalledTimes(1);
    expect(await settled(first)).toBe("pending");
    lock.releaseRecording("a");
    expect([await settled(first), await settled(second)]).toEqual(["resolved", "resolved"]);
  });

  it("fails a waiter whose limit passes before the owner lets go, and the owner keeps the devices", async () => {
    lock.claimRecording("voice", "a", () => {});
    const wait = lock.waitForRecordingRelease(1_000);
    await vi.advanceTimersByTimeAsync(999);
    expect(await settled(wait)).toBe("pending");
    await vi.advanceTimersByTimeAsync(1);
    expect(await settled(wait)).toBe("rejected: Предыдущая запись ещё не завершилась");
    expect(lock.recordingOwner()).toBe("voice");
  });

  it("fails every waiter with the error when the owner's cancel rejects", async () => {
    lock.claimRecording("voice", "a", () => Promise.reject(new Error("сломалось")));
    const waits = [lock.waitForRecordingRelease(), lock.waitForRecordingRelease()].map(settled);
    expect(await Promise.all(waits)).toEqual(["rejected: сломалось", "rejected: сломалось"]);
  });

  it("fails the asking waiter when the owner's cancel throws; a later one waits out its own limit", async () => {
    lock.claimRecording("voice", "a", () => {
      throw new Error("сломалось");
    });
    expect(await settled(lock.waitForRecordingRelease())).toBe("rejected: сломалось");
    const later = expect(lock.waitForRecordingRelease(10)).rejects.toThrow("Предыдущая запись ещё не завершилась");
    await vi.advanceTimersByTimeAsync(10);
    await later;
  });
});

describe("startVoiceRecording", () => {
  const recorder = () => ({ stop: vi.fn() });

  it("holds the lock and the voice flag until cancelled, and stops the recorder first", async () => {
    const rec = recorder();
    const started = session.startVoiceRecording(async () => rec)!;
    expect(started.id).toMatch(/^voice:[0-9a-f-]{36}$/);
    expect(lock.recordingOwner()).toBe("voice");
    expect(session.startVoiceRecording(async () => recorder())).toBeNull();
    await started.ready;
    await started.cancel();
    expect(rec.stop).toHaveBeenCalledTimes(1);
    expect([session.isVoiceRecording(), lock.recordingOwner()]).toEqual([false, null]);
    expect(await settled(started.cancelled)).toBe("resolved");
  });

  it("gives null while a video circle owns the devices", () => {
    lock.claimRecording("video-circle", "c", () => {});
    const start = vi.fn();
    expect(session.startVoiceRecording(start)).toBeNull();
    expect(start).not.toHaveBeenCalled();
  });

  it.each([
    ["rejects", async () => Promise.reject(new Error("нет микрофона"))],
    ["throws", () => { throw new Error("нет микрофона"); }],
  ])("releases everything at once when the start %s", async (_name, start) => {
    const started = session.startVoiceRecording(start as never)!;
    await expect(started.ready).rejects.toThrow("нет микрофона");
    expect([session.isVoiceRecording(), lock.recordingOwner()]).toEqual([false, null]);
    expect(session.startVoiceRecording(async () => recorder())).not.toBeNull();
  });

  it("releases even when stopping the recorder throws", async () => {
    const started = session.startVoiceRecording(async () => ({ stop: () => { throw new Error("x"); } }))!;
    await started.ready;
    await expect(started.cancel()).rejects.toThrow("x");
    expect(lock.recordingOwner()).toBeNull();
  });

  it("a circle that asks for the devices gets the voice recording cancelled", async () => {
    const rec = recorder();
    const started = session.startVoiceRecording(async () => rec)!;
    await started.ready;
    const wait = lock.waitForRecordingRelease();
    expect(await settled(wait)).toBe("resolved");
    expect(rec.stop).toHaveBeenCalledTimes(1);
    expect(lock.claimRecording("video-circle", "c", () => {})).toBe(true);
  });

  it("a cancel during a slow start waits for the recorder and stops it", async () => {
    let open!: (r: { stop(): void }) => void;
    const started = session.startVoiceRecording(() => new Promise<{ stop(): void }>((resolve) => (open = resolve)))!;
    const cancelling = started.cancel();
    expect(lock.recordingOwner()).toBe("voice");
    const rec = recorder();
    open(rec);
    await cancelling;
    expect(rec.stop).toHaveBeenCalledTimes(1);
    expect(lock.recordingOwner()).toBeNull();
  });
});
