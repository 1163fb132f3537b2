import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PingMonitor, pingTitle, signalClass } from "./ping";
import { readVoiceMembers, VoicePresencePoller, type VoicePresenceMap } from "./voicePresence";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function setHidden(hidden: boolean) {
  Object.defineProperty(document, "hidden", { configurable: true, get: () => hidden });
  document.dispatchEvent(new Event("visibilitychange"));
}

describe("voice presence", () => {
  it("keeps the usable entries of a malformed list", () => {
    expect(
      readVoiceMembers([
        { identity: "u1", name: "Мира", muted: true, screen_sharing: "yes" },
        { identity: "u1", name: "again" },
        { identity: "u2" },
        { identity: "", name: "x" },
        { name: "no identity" },
        null,
        "u3",
        ["u4"],
        { identity: "x".repeat(129) },
        { identity: "u5", name: 7 },
      ]),
    ).toEqual([
      { identity: "u1", name: "Мира", muted: true, screen_sharing: false },
      { identity: "u2", name: "u2", muted: false, screen_sharing: false },
      { identity: "u5", name: "u5", muted: false, screen_sharing: false },
    ]);
  });

  it("reads every voice channel at once and every 15 s; a failure counts as nobody; not while hidden or at home", async () => {
    setHidden(false);
    const reads: string[] = [];
    const maps: VoicePresenceMap[] = [];
    const poller = new VoicePresencePoller({
      onChange: (m) => maps.push(m),
      read: (id) => {
        reads.push(id);
        return id === "bad" ? Promise.reject(new Error("x")) : Promise.resolve({ participants: [{ identity: "u1", name: "Мира" }] });
      },
    });
    poller.update(["v1", "bad"], true);
    await vi.advanceTimersByTimeAsync(0);
    expect(reads).toEqual(["v1", "bad"]);
    expect([...maps.at(-1)!]).toEqual([
      ["v1", [{ identity: "u1", name: "Мира", muted: false, screen_sharing: false }]],
      ["bad", []],
    ]);
    await vi.advanceTimersByTimeAsync(14_999);
    expect(reads).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(reads).toHaveLength(4);
    setHidden(true);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(reads).toHaveLength(4);
    setHidden(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(reads).toHaveLength(6);
    poller.update(["v1", "bad"], false);
    expect(maps.at(-1)!.size).toBe(0);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(reads).toHaveLength(6);
    poller.dispose();
  });

  it("drops an answer of a space that is no longer shown", async () => {
    setHidden(false);
    let resolve!: (v: { participants: unknown[] }) => void;
    const maps: VoicePresenceMap[] = [];
    const poller = new VoicePresencePoller({
      onChange: (m) => maps.push(m),
      read: (id) => (id === "old" ? new Promise((r) => (resolve = r)) : Promise.resolve({ participants: [] })),
    });
    poller.update(["old"], true);
    poller.update(["new"], true);
    resolve({ participants: [{ identity: "u1" }] });
    await vi.advanceTimersByTimeAsync(0);
    expect(maps.map((m) => [...m.keys()])).toEqual([["new"]]);
    poller.dispose();
  });
});

describe("ping", () => {
  it("measures at once and every 10 s; one failure keeps the value, two show offline", async () => {
    const answers: (number | Error)[] = [42, new Error("x"), new Error("y"), 170];
    const seen: (number | null)[] = [];
    const monitor = new PingMonitor(
      (p) => seen.push(p),
      () => {
        const a = answers.shift()!;
        return a instanceof Error ? Promise.reject(a) : Promise.resolve(a);
      },
    );
    monitor.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(seen).toEqual([42]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(seen).toEqual([42]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(seen).toEqual([42, null]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(seen).toEqual([42, null, 170]);
    monitor.dispose();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(seen).toHaveLength(3);
  });

  it.each([
    [null, "offline", "Пинг недоступен · Проверяем соединение"],
    [79, "good", "Пинг: 79 мс · Проверяем соединение"],
    [80, "medium", "Пинг: 80 мс · Проверяем соединение"],
    [159, "medium", "Пинг: 159 мс · Проверяем соединение"],
    [160, "poor", "Пинг: 160 мс · Проверяем соединение"],
  ])("%s ms is %s", (ping, cls, title) => {
    expect(signalClass(ping)).toBe(cls);
    expect(pingTitle(ping, "unknown")).toBe(title);
  });
});
