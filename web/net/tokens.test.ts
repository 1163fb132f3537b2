import { describe, expect, it, vi } from "vitest";
import { abortableWait, isAbortError } from "./abort.ts";
import { memoryStorage } from "./testKit.ts";
import { createAccountGuard, createTokenStore, TOKEN_KEY, ViewOperationGuard, type TokenStore } from "./tokens.ts";

function setup() {
  const storage = memoryStorage();
  const events = new EventTarget();
  const report = vi.fn();
  const store = createTokenStore({ storage: () => storage, events, report });
  const seen: [string | null, number][] = [];
  store.subscribe((token) => seen.push([token, store.revision]));
  const storageEvent = (key: string | null, area: Storage | null = storage) =>
    events.dispatchEvent(Object.assign(new Event("storage"), { key, storageArea: area }));
  return { storage, events, store, seen, report, storageEvent, guard: createAccountGuard(store) };
}

describe("TokenStore", () => {
  it("notifies on real changes only, with the revision raised before subscribers run", () => {
    const { store, storage, seen } = setup();
    expect(store.write("t1")).toBe(true);
    expect(store.write("t1")).toBe(true);
    expect(storage.getItem(TOKEN_KEY)).toBe("t1");
    expect(store.write("")).toBe(true);
    expect(storage.getItem(TOKEN_KEY)).toBeNull();
    expect(store.write(null)).toBe(true);
    expect(seen).toEqual([
      ["t1", 1],
      [null, 2],
    ]);
  });

  it("signing out and in again with the same token text makes earlier snapshots stale", () => {
    const { store, guard } = setup();
    store.write("same");
    const before = guard.snapshot();
    expect(guard.isCurrent(before)).toBe(true);
    store.write(null);
    store.write("same");
    expect(store.revision).toBe(before.revision + 2);
    expect(guard.isCurrent(before)).toBe(false);
    expect(guard.isCurrent(guard.snapshot())).toBe(true);
  });

  it("keeps notifying later subscribers when one of them throws", () => {
    const { store, seen, report } = setup();
    const boom = new Error("broken view");
    store.subscribe(() => {
      throw boom;
    });
    const after = vi.fn();
    store.subscribe(after);
    store.write("t");
    expect(report).toHaveBeenCalledWith(boom);
    expect(after).toHaveBeenCalledWith("t");
    expect(seen).toEqual([["t", 1]]);
  });

  it.each([
    ["the whole storage cleared elsewhere", null, "own", null, 1],
    ["the same token written again elsewhere", TOKEN_KEY, "own", "t", 1],
    ["an unrelated key", "zanvo.theme", "own", "t", 0],
    ["another storage area", TOKEN_KEY, "other", "t", 0],
    ["no storage area given", TOKEN_KEY, "none", "t", 1],
  ] as const)("cross-window change: %s", (_, key, area, stored, notifications) => {
    const { store, storage, seen, storageEvent } = setup();
    storage.setItem(TOKEN_KEY, "t");
    if (stored === null) storage.clear();
    storageEvent(key, area === "own" ? storage : area === "other" ? memoryStorage() : null);
    expect(seen).toEqual(notifications ? [[stored, 1]] : []);
    expect(store.read()).toBe(stored);
  });

  it("treats unreadable or refusing storage as no token and reports a failed write", () => {
    const broken: Storage = Object.assign(memoryStorage(), {
      getItem: () => {
        throw new DOMException("denied", "SecurityError");
      },
      setItem: () => {
        throw new DOMException("full", "QuotaExceededError");
      },
    });
    const store = createTokenStore({ storage: () => broken });
    const listener = vi.fn();
    store.subscribe(listener);
    expect(store.read()).toBeNull();
    expect(store.write("t")).toBe(false);
    expect(listener).not.toHaveBeenCalled();
    expect(createAccountGuard(store).snapshot()).toEqual({ revision: 0, token: null });

    const full = Object.assign(memoryStorage(), {
      setItem: () => {
        throw new DOMException("full", "QuotaExceededError");
      },
    });
    expect(createTokenStore({ storage: () => full }).write("t")).toBe(false);
  });
});

describe("ViewOperationGuard", () => {
  function mounted(store: TokenStore) {
    const view = new ViewOperationGuard(store);
    view.mount();
    return view;
  }

  it("an operation is current until the account changes, which aborts it", () => {
    const { store } = setup();
    store.write("a");
    const view = mounted(store);
    const op = view.begin();
    expect(op.token).toBe("a");
    expect(op.current()).toBe(true);
    store.write("a2");
    expect(op.current()).toBe(false);
    expect(op.signal.aborted).toBe(true);
    expect(op.signal.reason).toMatchObject({ name: "AbortError", message: "Учётная запись изменилась" });
  });

  it("an unmounted view applies nothing, and a view made for an old account stays stale", () => {
    const { store } = setup();
    const view = mounted(store);
    const op = view.begin();
    view.unmount();
    expect(op.current()).toBe(false);
    expect(op.signal.reason).toMatchObject({ name: "AbortError", message: "Действие отменено" });

    const old = mounted(store);
    store.write("other");
    expect(old.begin().current()).toBe(false);
    expect(mounted(store).begin().current()).toBe(true);
  });

  it("a finished operation is no longer aborted with the view", () => {
    const { store } = setup();
    const view = mounted(store);
    const op = view.begin();
    op.finish();
    view.unmount();
    expect(op.signal.aborted).toBe(false);
  });
});

describe("abortableWait", () => {
  it("passes values and failures through while the signal is quiet", async () => {
    const c = new AbortController();
    await expect(abortableWait(Promise.resolve(7), c.signal)).resolves.toBe(7);
    await expect(abortableWait(Promise.reject(new TypeError("x")), c.signal)).rejects.toThrow(TypeError);
  });

  it("fails with the cancellation error when the signal wins, silencing the abandoned promise", async () => {
    const unhandled = vi.fn();
    process.on("unhandledRejection", unhandled);
    try {
      const pre = new AbortController();
      pre.abort();
      const e1 = await abortableWait(Promise.reject(new Error("late")), pre.signal).catch((e) => e);
      expect(isAbortError(e1) && e1.message).toBe("Действие отменено");

      const c = new AbortController();
      let resolve!: (v: number) => void;
      const waiting = abortableWait(new Promise<number>((r) => (resolve = r)), c.signal);
      c.abort();
      resolve(1);
      await expect(waiting).rejects.toMatchObject({ name: "AbortError", message: "Действие отменено" });
      await new Promise((r) => setTimeout(r, 0));
      expect(unhandled).not.toHaveBeenCalled();
    } finally {
      process.off("unhandledRejection", unhandled);
    }
  });
});
