// The small pieces the push flow rests on: the shell's state, the preference
// filter, the serial queue and the server registrations.
import { describe, expect, it, vi } from "vitest";
import { filterPreferences, MAX_SCOPES } from "./preferences.ts";
import { isStale, SerialQueue } from "./queue.ts";
import { RegistrationQueue, type PushApi } from "./registration.ts";
import { isConfirmed, readPushState } from "./state.ts";

const USER = "5f0c6a1e-8d2b-4c7a-9b3e-1a2b3c4d5e6f";
const INSTALLATION = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
const OTHER = "0a1b2c3d-4e5f-4a6b-8c7d-000000000000";
const FLAGS = { supported: true, enabled: true, permissionGranted: true, bound: true, receiverRunning: true };
const STATE = { ...FLAGS, installationId: INSTALLATION, accountId: USER };

describe("PushState", () => {
  it.each([
    ["a complete state", STATE, true],
    ["a state without an account", { ...FLAGS, installationId: INSTALLATION }, true],
    ["an upper-case installation", { ...STATE, installationId: INSTALLATION.toUpperCase() }, true],
    ["a flag that is a text", { ...STATE, bound: "true" }, false],
    ["a missing flag", { ...STATE, supported: undefined }, false],
    ["an installation that is no UUID", { ...STATE, installationId: "install-1" }, false],
    ["an account of null", { ...STATE, accountId: null }, false],
    ["null", null, false],
  ])("%s is valid: %s", (_name, value, expected) => {
    expect(readPushState(value) !== null).toBe(expected);
  });

  it("is confirmed only for its user and installation with every flag set", () => {
    expect(isConfirmed(readPushState(STATE), USER, INSTALLATION)).toBe(true);
    expect(isConfirmed(readPushState(STATE), USER, OTHER)).toBe(false);
    expect(isConfirmed(readPushState(STATE), OTHER, INSTALLATION)).toBe(false);
    expect(isConfirmed(readPushState(STATE), USER, null)).toBe(false);
    for (const flag of Object.keys(FLAGS)) {
      expect(isConfirmed(readPushState({ ...STATE, [flag]: false }), USER, INSTALLATION)).toBe(false);
    }
  });
});

describe("filterPreferences", () => {
  it("keeps the desktop flag and well-formed scopes only", () => {
    const scopes = {
      [`channel:${USER}`]: "muted",
      [`space:${INSTALLATION}`]: "mentions",
      [`space:${OTHER}`]: "loud",
      [`thread:${USER}`]: "all",
      [`channel:${USER}:x`]: "all",
      "channel:abc": "all",
      [`channel:${OTHER.toUpperCase()}`]: "all",
    };
    expect(filterPreferences({ desktop: true, scopes })).toEqual({
      desktop: true,
      scopes: { [`channel:${USER}`]: "muted", [`space:${INSTALLATION}`]: "mentions", [`channel:${OTHER.toUpperCase()}`]: "all" },
    });
  });

  it("sends at most the first 1000 entries that pass", () => {
    const scopes: Record<string, string> = { "space:bad": "all" };
    for (let i = 0; i < MAX_SCOPES + 5; i++) scopes[`channel:00000000-0000-4000-8000-${String(i).padStart(12, "0")}`] = "all";
    const kept = Object.keys(filterPreferences({ desktop: false, scopes }).scopes);
    expect(kept).toHaveLength(MAX_SCOPES);
    expect(kept[MAX_SCOPES - 1]).toBe(`channel:00000000-0000-4000-8000-${String(MAX_SCOPES - 1).padStart(12, "0")}`);
  });
});

describe("SerialQueue", () => {
  it("runs one operation at a time and turns outcomes behind a false guard into stale markers", async () => {
    const queue = new SerialQueue();
    const order: string[] = [];
    let release!: (value: string) => void;
    const gate = new Promise<string>((r) => (release = r));
    const first = queue.run(() => gate.finally(() => order.push("first")));
    let live = true;
    const second = queue.run(async () => {
      order.push("second");
      live = false;
      return "second";
    }, () => live);
    const failing = queue.run(async () => {
      throw new Error("shell refused");
    });
    const skipped = vi.fn(async () => "never");
    const third = queue.run(skipped, () => false);

    await Promise.resolve();
    expect(order).toEqual([]);
    release("first");
    await expect(first).resolves.toBe("first");
    await expect(second).rejects.toSatisfy(isStale);
    await expect(failing).rejects.toThrow("shell refused");
    await expect(third).rejects.toSatisfy(isStale);
    expect(order).toEqual(["first", "second"]);
    expect(skipped).not.toHaveBeenCalled();
  });
});

describe("RegistrationQueue", () => {
  function fakeApi(answer: Record<string, unknown> = { enabled: true, receiver_token: "r".repeat(43) }) {
    const deleted: string[] = [];
    const failing = new Set<string>();
    const api: PushApi = {
      desktopConfigured: async () => true,
      putDevice: async () => answer,
      deleteDevice: async (token, id) => {
        deleted.push(`${token}:${id}`);
        if (failing.has(id)) throw new Error(`no ${id}`);
      },
    };
    return { api, deleted, failing, answer };
  }

  const record = (bind: (t: string) => Promise<unknown>, current = () => true) => ({
    user: USER,
    installation: INSTALLATION,
    token: "token-a",
    preferences: { desktop: true, scopes: {} },
    current,
    signedInToken: () => "token-a",
    bind,
  });

  it("hands the receiver token to the bind and erases it from the answer afterwards", async () => {
    const fake = fakeApi();
    const queue = new RegistrationQueue(fake.api);
    const bind = vi.fn(async (t: string) => `bound ${t.length}`);
    await expect(queue.sync(record(bind))).resolves.toBe("bound 43");
    expect(fake.answer).not.toHaveProperty("receiver_token");
    expect(queue.installations("token-a")).toEqual([INSTALLATION]);
  });

  it("does nothing while desktop notifications are off, and a registration overtaken by another ends without effect", async () => {
    const queue = new RegistrationQueue(fakeApi().api);
    const bind = vi.fn(async () => "bound");
    await expect(queue.sync({ ...record(bind), preferences: { desktop: false, scopes: {} } })).resolves.toBeUndefined();

    // Overtaken before its turn: nothing is sent.
    const fake = fakeApi();
    const put = vi.spyOn(fake.api, "putDevice");
    const later = new RegistrationQueue(fake.api);
    const early = later.sync(record(bind));
    later.invalidate();
    await expect(early).resolves.toBeUndefined();
    expect(put).not.toHaveBeenCalled();

    // Overtaken while the server answered: the receiver is not bound.
    put.mockImplementation(async () => {
      later.invalidate();
      return { enabled: true, receiver_token: "r".repeat(43) };
    });
    await expect(later.sync(record(bind))).rejects.toSatisfy(isStale);
    expect(bind).not.toHaveBeenCalled();
  });

  it("deletes every installation of a token once, reporting the first failure", async () => {
    const fake = fakeApi();
    const queue = new RegistrationQueue(fake.api);
    await queue.sync(record(async () => "bound"));
    fake.failing.add(INSTALLATION);
    fake.failing.add(OTHER);

    await expect(queue.teardown("token-a", OTHER)).rejects.toThrow(`no ${INSTALLATION}`);
    expect(fake.deleted).toEqual([`token-a:${INSTALLATION}`, `token-a:${OTHER}`]);

    // Forgotten before it was sent: a failed deletion is not tried again.
    await queue.unregister("token-a", "not-a-uuid");
    expect(fake.deleted).toHaveLength(2);
  });
});
