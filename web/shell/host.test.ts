import { afterEach, describe, expect, it, vi } from "vitest";
import { hostInvoke, isDesktopPage, isDesktopShell, onControlWord, previewVersion, shellInvoke } from "./host";

const w = window as unknown as Record<string, unknown>;

afterEach(() => {
  delete w.zanvoHost;
  delete w.zanvoShell;
  delete w.zanvoWindowsPreview;
});

describe("the host object", () => {
  it.each([
    ["missing", undefined],
    ["a primitive", 42],
    ["null core", { core: null }],
    ["core without invoke", { core: {} }],
    ["invoke that is not callable", { core: { invoke: "run" } }],
    [
      "a getter that throws",
      Object.defineProperty({}, "core", {
        get() {
          throw new Error("foreign");
        },
      }),
    ],
  ])("%s counts as no host", (_name, host) => {
    w.zanvoHost = host;
    w.zanvoShell = "desktop";
    expect(hostInvoke()).toBeNull();
    expect(isDesktopShell()).toBe(false);
    expect(shellInvoke()).toBeNull();
  });

  it("always answers a promise, also when the host throws or answers synchronously", async () => {
    const calls: unknown[][] = [];
    w.zanvoHost = {
      core: {
        invoke(this: unknown, ...args: unknown[]) {
          calls.push([this === (w.zanvoHost as { core: unknown }).core, ...args]);
          if (args[0] === "boom") throw "Not a local chat window";
          return { answer: args[0] };
        },
      },
    };
    const invoke = hostInvoke()!;
    await expect(invoke("take_upgrade")).resolves.toEqual({ answer: "take_upgrade" });
    await expect(invoke("set_idle", { idle: true })).resolves.toEqual({ answer: "set_idle" });
    await expect(invoke("boom")).rejects.toBe("Not a local chat window");
    // No arguments object is invented for commands without arguments.
    expect(calls).toEqual([
      [true, "take_upgrade"],
      [true, "set_idle", { idle: true }],
      [true, "boom"],
    ]);
  });

  it("detects the shell on each use, never from a stored answer", () => {
    expect(isDesktopShell()).toBe(false);
    w.zanvoHost = { core: { invoke: () => Promise.resolve(null) } };
    expect(isDesktopShell()).toBe(false);
    expect(isDesktopPage()).toBe(false);
    w.zanvoShell = "desktop";
    expect(isDesktopShell()).toBe(true);
    w.zanvoShell = "linux";
    expect(isDesktopShell()).toBe(false);
    expect(isDesktopPage()).toBe(true);
  });

  it("offers the updater's version only with a host that can run commands", () => {
    w.zanvoWindowsPreview = "0.18.2";
    expect(previewVersion()).toBeNull();
    w.zanvoHost = { core: { invoke: () => Promise.resolve(null) } };
    expect(previewVersion()).toBe("0.18.2");
    w.zanvoWindowsPreview = 18;
    expect(previewVersion()).toBeNull();
  });
});

it("control words: only text details reach the listener", () => {
  const seen = vi.fn();
  const off = onControlWord(seen);
  for (const detail of ["mic", 7, null, { word: "mute" }, undefined, "hangup"]) {
    window.dispatchEvent(new CustomEvent("zv:control", { detail }));
  }
  window.dispatchEvent(new Event("zv:control"));
  off();
  window.dispatchEvent(new CustomEvent("zv:control", { detail: "talk" }));
  expect(seen.mock.calls).toEqual([["mic"], ["hangup"]]);
});
