import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { importProfile, PROFILE_MAX_CHARS, runProfileImport, UPGRADE_MARKER } from "./profile-import";
import { installFakeHost, type FakeHost } from "./testing/fakeHost";

const TOKEN = "zanvo_chat_token";
const contents = () => Object.fromEntries(Object.keys(localStorage).sort().map((k) => [k, localStorage.getItem(k)]));

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe("the profile check", () => {
  it.each([
    ["not an array", { a: 1 }, "Invalid migration"],
    ["an element that is not a pair", [["zv.winter", "fir", "x"]], "Invalid migration"],
    ["an element that is not an array", ["zv.winter"], "Invalid migration"],
    ["a value that is not a text", [["zv.snow", 1]], "Invalid property"],
    ["the route cache", [["zv.winter", "fir"], ["zanvo_chat_route_v1", "{}"]], "Invalid property"],
    ["a recents key", [["zanvo:emoji-recents:v1:me", "[]"]], "Invalid property"],
    ["a key with a space", [["zanvo.theme x", "oled"]], "Invalid property"],
    ["a bare prefix", [["zv.", "1"]], "Invalid property"],
    ["the marker itself", [[UPGRADE_MARKER, "done"]], "Invalid property"],
    ["a repeated key", [["zv.snow", "1"], ["zv.snow", "0"]], "Invalid property"],
    ["a key over 256 characters", [["zv." + "a".repeat(254), "1"]], "Invalid property"],
    ["more than 5 MiB", [["zanvo.folders", "x".repeat(PROFILE_MAX_CHARS - "zanvo.folders".length + 1)]], "Profile too large"],
  ])("rejects %s as a whole", (_name, profile, message) => {
    localStorage.setItem("zanvo.theme", "light");
    expect(() => importProfile(profile, localStorage)).toThrow(message);
    expect(contents()).toEqual({ "zanvo.theme": "light" });
  });

  it("accepts every allowed family, up to the limits", () => {
    const profile = [
      ["zv." + "a".repeat(253), "1"],
      ["zanvo.notifications:server.a-b_c", "{}"],
      ["zanvo_scheduled_receipts_v1", "[]"],
      ["zanvo_thread_receipts_v1", "[]"],
    ];
    const used = profile.reduce((n, [k, v]) => n + k.length + v.length, 0) + "zanvo.big".length;
    profile.push(["zanvo.big", "x".repeat(PROFILE_MAX_CHARS - used)]);
    importProfile(profile, localStorage);
    expect(Object.keys(contents()).sort()).toEqual([...profile.map(([k]) => k), UPGRADE_MARKER].sort());
  });
});

describe("writing the profile", () => {
  it("signed out: imports everything, token last, and sets the marker", () => {
    const order: string[] = [];
    const set = Storage.prototype.setItem;
    vi.spyOn(localStorage, "setItem").mockImplementation(function (this: Storage, k: string, v: string) {
      order.push(k);
      set.call(localStorage, k, v);
    });
    importProfile([[TOKEN, "old-token"], ["zv.winter", "berry"], ["zanvo.theme", "oled"]], localStorage);
    expect(order).toEqual(["zv.winter", "zanvo.theme", TOKEN, UPGRADE_MARKER]);
    expect(contents()).toEqual({ [TOKEN]: "old-token", "zv.winter": "berry", "zanvo.theme": "oled", [UPGRADE_MARKER]: "done" });
  });

  it("the same token: adds what is absent and never overwrites", () => {
    localStorage.setItem(TOKEN, "t1");
    localStorage.setItem("zanvo.theme", "light");
    importProfile([["zanvo.theme", "oled"], ["zv.snow", "0"], [TOKEN, "t1"]], localStorage);
    expect(contents()).toEqual({ [TOKEN]: "t1", "zanvo.theme": "light", "zv.snow": "0", [UPGRADE_MARKER]: "done" });
  });

  it.each([
    ["a different token", [[TOKEN, "t2"], ["zv.snow", "0"]]],
    ["no token at all", [["zv.snow", "0"]]],
  ])("another account signed in, profile with %s: imports nothing but sets the marker", (_name, profile) => {
    localStorage.setItem(TOKEN, "t1");
    importProfile(profile, localStorage);
    expect(contents()).toEqual({ [TOKEN]: "t1", [UPGRADE_MARKER]: "done" });
  });

  it("an empty profile token is not written; an empty profile only sets the marker", () => {
    importProfile([[TOKEN, ""], ["zv.snow", "0"]], localStorage);
    expect(contents()).toEqual({ "zv.snow": "0", [UPGRADE_MARKER]: "done" });
    localStorage.clear();
    importProfile([], localStorage);
    expect(contents()).toEqual({ [UPGRADE_MARKER]: "done" });
  });

  it("with the marker set, reads nothing", () => {
    localStorage.setItem(UPGRADE_MARKER, "done");
    importProfile("not even an array", localStorage);
    expect(contents()).toEqual({ [UPGRADE_MARKER]: "done" });
  });

  it.each([2, 4])("a quota error at write %i leaves storage as it was", (failAt) => {
    localStorage.setItem("zanvo.theme", "light");
    const set = Storage.prototype.setItem;
    let n = 0;
    vi.spyOn(localStorage, "setItem").mockImplementation(function (this: Storage, k: string, v: string) {
      if (++n === failAt) throw new DOMException("quota", "QuotaExceededError");
      set.call(localStorage, k, v);
    });
    // Four writes: two settings, the token, then the marker.
    expect(() => importProfile([["zv.snow", "0"], [TOKEN, "t"], ["zv.winter", "fir"], ["zanvo.theme", "oled"]], localStorage)).toThrow(
      "quota",
    );
    expect(contents()).toEqual({ "zanvo.theme": "light" });
  });
});

describe("the import at boot", () => {
  let host: FakeHost | null = null;
  afterEach(() => host?.uninstall());
  const retries = () => {
    const seen = vi.fn();
    window.addEventListener("zv:upgrade-retry", seen);
    return seen;
  };

  it("imports and confirms", async () => {
    host = installFakeHost((cmd) => (cmd === "take_upgrade" ? [["zv.snow", "0"]] : null));
    const retry = retries();
    await expect(runProfileImport()).resolves.toBe(true);
    expect(host.sent()).toEqual([["take_upgrade", undefined], ["finish_upgrade", undefined]]);
    expect(localStorage.getItem("zv.snow")).toBe("0");
    expect(retry).not.toHaveBeenCalled();
  });

  it("nothing to import: no confirmation", async () => {
    host = installFakeHost(() => null);
    await expect(runProfileImport()).resolves.toBe(false);
    expect(host.sent()).toEqual([["take_upgrade", undefined]]);
  });

  it.each([
    ["take_upgrade fails", () => { throw "Profile too large"; }, ["take_upgrade"]],
    ["the profile is rejected", (cmd: string) => (cmd === "take_upgrade" ? [["zanvo_chat_route_v1", "{}"]] : null), ["take_upgrade"]],
    ["finish_upgrade fails", (cmd: string) => { if (cmd === "finish_upgrade") throw "No folder"; return []; }, ["take_upgrade", "finish_upgrade"]],
  ])("%s: zv:upgrade-retry, no confirmation, boot goes on", async (_name, answer, commands) => {
    host = installFakeHost(answer);
    const retry = retries();
    await expect(runProfileImport()).resolves.toBe(false);
    expect(retry).toHaveBeenCalledTimes(1);
    // A failed take or a rejected profile is never confirmed, so the shell offers it again.
    expect(host.sent().map(([c]) => c)).toEqual(commands);
    expect(localStorage.getItem("zanvo_chat_route_v1")).toBeNull();
  });

  it("a different signed-in token imports nothing but still confirms", async () => {
    localStorage.setItem(TOKEN, "mine");
    host = installFakeHost((cmd) => (cmd === "take_upgrade" ? [[TOKEN, "theirs"], ["zv.snow", "0"]] : null));
    await expect(runProfileImport()).resolves.toBe(true);
    expect(host.sent().map(([c]) => c)).toEqual(["take_upgrade", "finish_upgrade"]);
    expect(contents()).toEqual({ [TOKEN]: "mine", [UPGRADE_MARKER]: "done" });
  });

  it("does nothing in a browser", async () => {
    host = installFakeHost(() => [["zv.snow", "0"]], { shell: false });
    await expect(runProfileImport()).resolves.toBe(false);
    expect(host.calls).toEqual([]);
  });
});
