import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setHidden, setOnline } from "./testPage.ts";
import { ApiError, NetworkError } from "./errors.ts";
import { mergeLatest, PagingCursor, ReadRunner, TransientReadError, unionById, unionByIdThenId } from "./reads.ts";
import { outcome, resetAccount } from "./testKit.ts";
import { TokenStore } from "./tokens.ts";

const tick = (ms = 0) => vi.advanceTimersByTimeAsync(ms);

describe("ReadRunner", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    resetAccount();
    TokenStore.write("tok");
    setHidden(false);
    setOnline(true);
  });
  afterEach(() => vi.useRealTimers());

  it("runs one read at a time: a second run shares the promise", async () => {
    const runner = new ReadRunner();
    let calls = 0;
    let finish!: (v: string) => void;
    const task = () => {
      calls++;
      return new Promise<string>((r) => (finish = r));
    };
    const applied: string[] = [];
    const a = runner.run(task, (v) => applied.push(v));
    const b = runner.run(task, (v) => applied.push("second " + v));
    expect(b).toBe(a);
    finish("page");
    expect(await a).toBe("page");
    expect([calls, applied]).toEqual([1, ["page"]]);
    // Settled: the next run reads again.
    runner.run(task, () => {});
    expect(calls).toBe(2);
  });

  it("a 503, a 503 and a 200 apply the third answer after 0.5 s and 1.5 s", async () => {
    const runner = new ReadRunner();
    const answers = [new ApiError("Занято", 503), new ApiError("Занято", 503), "ok"];
    const started: number[] = [];
    const applied: string[] = [];
    const read = runner.run(
      async () => {
        started.push(Date.now());
        const next = answers.shift()!;
        if (next instanceof Error) throw next;
        return next;
      },
      (v) => applied.push(v),
      { retry: true },
    );
    const t0 = Date.now();
    await tick(2_000);
    expect(await read).toBe("ok");
    expect(started.map((t) => t - t0)).toEqual([0, 500, 2_000]);
    expect(applied).toEqual(["ok"]);
  });

  it("four transient failures raise TransientReadError with the status and message; other failures are not retried", async () => {
    const runner = new ReadRunner();
    let calls = 0;
    const failing = runner.run(async () => {
      calls++;
      throw new ApiError("Сервер перегружен", 503);
    }, () => {}, { retry: true });
    const result = outcome(failing);
    await tick(5_000);
    expect(await result).toEqual({ ok: false, name: "TransientReadError", message: "Сервер перегружен", status: 503 });
    await failing.catch((e) => {
      expect(e).toBeInstanceOf(TransientReadError);
      expect(e).toBeInstanceOf(NetworkError);
      expect(e.cause).toBeInstanceOf(ApiError);
    });
    expect(calls).toBe(4);

    calls = 0;
    const network = outcome(runner.run(async () => {
      calls++;
      throw new NetworkError("Нет связи");
    }, () => {}, { retry: true }));
    await tick(5_000);
    expect(await network).toEqual({ ok: false, name: "NetworkError", message: "Нет связи" });
    expect(calls).toBe(4);

    for (const error of [new ApiError("Не найдено", 404), new TypeError("bug")]) {
      calls = 0;
      const once = outcome(runner.run(async () => {
        calls++;
        throw error;
      }, () => {}, { retry: true }));
      await tick(5_000);
      expect(await once).toMatchObject({ ok: false, message: error.message });
      expect(calls).toBe(1);
    }
  });

  it("signing out while a read waits for its retry resolves it to null and applies nothing", async () => {
    const runner = new ReadRunner();
    const apply = vi.fn();
    let calls = 0;
    const read = runner.run(async () => {
      if (calls++ === 0) throw new ApiError("Занято", 502);
      return "late";
    }, apply, { retry: true });
    await tick(100);
    TokenStore.write(null);
    expect(await read).toBeNull();
    await tick(5_000);
    expect([calls, apply.mock.calls.length]).toEqual([1, 0]);
  });

  it("an invalidated read answers null at once; its late answer is dropped; the next run reads afresh", async () => {
    const runner = new ReadRunner();
    const finishes: ((v: string) => void)[] = [];
    const applied: string[] = [];
    const task = () => new Promise<string>((r) => finishes.push(r));
    const first = runner.run(task, (v) => applied.push(v));
    runner.invalidate();
    expect(await first).toBeNull();
    const second = runner.run(task, (v) => applied.push(v));
    finishes[0]("stale");
    finishes[1]("fresh");
    expect(await second).toBe("fresh");
    expect(applied).toEqual(["fresh"]);
  });

  it("with retry on, a read started while hidden or offline resolves to null without a request", async () => {
    const task = vi.fn(async () => "x");
    setHidden(true);
    expect(await new ReadRunner().run(task, () => {}, { retry: true })).toBeNull();
    setHidden(false);
    setOnline(false);
    expect(await new ReadRunner().run(task, () => {}, { retry: true })).toBeNull();
    expect(task).not.toHaveBeenCalled();
    // Without retry the read simply runs.
    expect(await new ReadRunner().run(task, () => {})).toBe("x");
  });

  it("hiding the page cancels a read with retry and aborts its request", async () => {
    const runner = new ReadRunner();
    let signal!: AbortSignal;
    const read = runner.run((s) => {
      signal = s;
      return new Promise<string>(() => {});
    }, () => {}, { retry: true });
    setHidden(true);
    expect(await read).toBeNull();
    expect(signal.aborted).toBe(true);
  });
});

const msg = (id: string, minute: number) => ({ id, created_at: `2025-01-01T10:${String(minute).padStart(2, "0")}:00Z` });
const page = (from: number, n: number) => Array.from({ length: n }, (_, i) => msg(`m${from + i}`, from + i));

describe("PagingCursor", () => {
  it("a full latest page leaves older pages available; a short one marks the start of history", () => {
    const c = new PagingCursor();
    c.recent("a", page(0, 50), 50);
    expect(c.available("a", page(0, 50))).toBe(true);
    expect(c.available("b", page(0, 50))).toBe(false);

    c.recent("a", page(10, 12), 50);
    expect(c.firstId).toBe("m10");
    expect(c.available("a", page(10, 12))).toBe(false);
  });

  it("older pages: full keeps going, short or empty ends the history", () => {
    const c = new PagingCursor();
    c.recent("a", page(100, 50), 50);
    c.older("a", "m100", page(50, 50), 50);
    expect([c.firstId, c.available("a", page(50, 100))]).toEqual([null, true]);
    c.older("a", "m50", page(45, 5), 50);
    expect([c.firstId, c.available("a", page(45, 105))]).toEqual(["m45", false]);
    c.older("a", "m45", [], 50);
    expect(c.firstId).toBe("m45");
  });

  it("fullness counts the records received, before bad ones were dropped", () => {
    const c = new PagingCursor();
    c.recent("a", page(1, 49), 50, 50);
    expect([c.firstId, c.available("a", page(1, 49))]).toEqual([null, true]);
    c.older("a", "m1", page(0, 0), 50, 50);
    expect([c.firstId, c.available("a", page(1, 49))]).toEqual([null, true]);
    c.replace("a", page(1, 49), 50, false, 50);
    expect(c.available("a", page(1, 49))).toBe(true);
    c.replace("a", [], 50, true, 1);
    expect(c.available("a", [])).toBe(true);
  });

  it("a jump replaces the list: around any page may have older messages; a new key resets the generation", () => {
    const c = new PagingCursor();
    const g = c.generation;
    c.replace("a", page(0, 3), 50, true);
    expect(c.available("a", page(0, 3))).toBe(true);
    c.replace("a", [], 50, true);
    expect(c.available("a", [])).toBe(false);
    expect(c.generation).toBe(g + 2);
    c.recent("b", page(0, 50), 50);
    expect(c.generation).toBe(g + 3);
  });
});

describe("merging pages", () => {
  it("a message that arrived through the socket while the page was read is kept; the page wins for unchanged ones", () => {
    const shown = page(0, 5);
    const snapshot = new Map(shown.map((m) => [m.id, m]));
    const arrived = msg("live", 9);
    const edited = { ...shown[2] };
    const now = [...shown.slice(0, 2), edited, ...shown.slice(3), arrived];
    const fresh = page(0, 5).map((m) => ({ ...m }));
    const merged = mergeLatest(fresh, now, snapshot, new Set(), true);
    expect(merged.map((m) => m.id)).toEqual(["m0", "m1", "m2", "m3", "m4", "live"]);
    expect(merged[0]).toBe(fresh[0]);
    expect(merged[2]).toBe(edited);
  });

  it("unchanged shown messages the page lacks disappear inside its span; older ones stay unless the page is complete", () => {
    const shown = page(0, 10);
    const snapshot = new Map(shown.map((m) => [m.id, m]));
    const latest = page(5, 5).filter((m) => m.id !== "m7");
    expect(mergeLatest(latest, shown, snapshot).map((m) => m.id)).toEqual(["m0", "m1", "m2", "m3", "m4", "m5", "m6", "m8", "m9"]);
    expect(mergeLatest(latest, shown, snapshot, new Set(), true).map((m) => m.id)).toEqual(["m5", "m6", "m8", "m9"]);
    expect(mergeLatest(latest, shown, snapshot, new Set(["m1", "m9"])).map((m) => m.id)).toEqual(["m0", "m2", "m3", "m4", "m5", "m6", "m8"]);
  });

  it("equal times are ordered by id after a merge; unions keep creation order", () => {
    const a = { id: "b", created_at: "2025-01-01T10:00:00Z" };
    const b = { id: "a", created_at: "2025-01-01T10:00:00.000+00:00" };
    expect(mergeLatest([a, b], [], new Map(), new Set(), true).map((m) => m.id)).toEqual(["a", "b"]);
    expect(unionById([a], [b]).map((m) => m.id)).toEqual(["b", "a"]);
    expect(unionByIdThenId([a], [b]).map((m) => m.id)).toEqual(["a", "b"]);
    const newer = { ...a, content: "second wins" };
    expect(unionById([a, msg("c", 1)], [newer], new Set(["c"]))).toEqual([newer]);
  });
});
