import { afterEach, describe, expect, it, vi } from "vitest";
import { desktopBridge, miniCallRecord, setGameOverlay, type BridgeCall } from "./bridge";
import { control, flush, installFakeHost, PENDING, type FakeHost } from "./testing/fakeHost";

let host: FakeHost | null = null;
afterEach(() => host?.uninstall());

const call = (over: Partial<BridgeCall> = {}): BridgeCall => ({
  connected: true,
  name: "Общий голосовой",
  muted: false,
  participants: [
    { name: "Аня", speaking: true },
    { name: "Борис", speaking: false },
    { name: "Вера", speaking: true },
  ],
  ...over,
});

describe("the mini call record", () => {
  it("carries name, mute, the speakers and the count in the shell's key order", () => {
    const record = miniCallRecord(call());
    expect(record).toEqual({ name: "Общий голосовой", muted: false, speaking: "Аня, Вера", count: 3 });
    expect(Object.keys(record!)).toEqual(["name", "muted", "speaking", "count"]);
  });

  it.each([
    ["not connected", call({ connected: false }), null],
    ["no call", null, null],
    ["a nameless call", call({ name: "", participants: [] }), { name: "Звонок", muted: false, speaking: "", count: 0 }],
  ])("%s", (_name, input, expected) => {
    expect(miniCallRecord(input)).toEqual(expected);
  });

  it("cuts the speakers to 100 characters without splitting a character", () => {
    const participants = Array.from({ length: 30 }, (_, i) => ({ name: `Участник😀${i}`, speaking: true }));
    const speaking = miniCallRecord(call({ participants }))!.speaking;
    expect(Array.from(speaking)).toHaveLength(100);
    expect(speaking.startsWith("Участник😀0, Участник😀1, ")).toBe(true);
    expect(/[\uD800-\uDBFF]$/.test(speaking)).toBe(false);
  });
});

describe("DesktopBridge", () => {
  it("does not exist in an ordinary browser", () => {
    expect(desktopBridge()).toBeNull();
    host = installFakeHost(() => null, { shell: false });
    expect(desktopBridge()).toBeNull();
  });

  it("runs commands one after another; a failure does not stop the queue", async () => {
    host = installFakeHost(() => PENDING);
    const done: string[] = [];
    const first = desktopBridge()!.configurePushToTalk("F8", false, false).then((r) => done.push("keys:" + r.available));
    const second = desktopBridge()!.updateMiniCall(call()).then(() => done.push("update"));
    const third = desktopBridge()!.openMiniCall().then(() => done.push("open"));
    await flush();
    // Only the first has been sent; the others wait for it to settle.
    expect(host.sent()).toEqual([["voice_keys", { connected: false, key: null }]]);
    host.calls[0].reject("Hotkey unavailable");
    await flush();
    expect(host.sent().map(([cmd]) => cmd)).toEqual(["voice_keys", "mini_update"]);
    expect(host.calls[1].args).toEqual({ value: { name: "Общий голосовой", muted: false, speaking: "Аня, Вера", count: 3 } });
    host.calls[1].reject("Call unavailable");
    await flush();
    host.calls[2].resolve(null);
    await Promise.all([first, second, third]);
    expect(done).toEqual(["keys:false", "update", "open"]);
    expect(host.calls[2].args).toBeUndefined();
  });

  it.each([
    [true, "F8", true, true, { connected: true, key: "F8" }, true],
    ["yes", "F8", true, true, { connected: true, key: "F8" }, false],
    [true, "F8", false, true, { connected: true, key: null }, true],
    [false, "Space", true, false, { connected: false, key: "Space" }, false],
  ])("voice_keys answering %s", async (answer, key, enabled, connected, args, available) => {
    host = installFakeHost(() => answer);
    await expect(desktopBridge()!.configurePushToTalk(key, enabled, connected)).resolves.toEqual({ available });
    expect(host.sent()).toEqual([["voice_keys", args]]);
  });

  it("passes push-to-talk and mini window words to their subscribers only", () => {
    host = installFakeHost();
    const bridge = desktopBridge()!;
    const ptt = vi.fn();
    const mini = vi.fn();
    const offPtt = bridge.onPushToTalkState(ptt);
    const offMini = bridge.onMiniCallAction(mini);
    for (const word of ["talk", "mute", "release", "hangup", "mic", 5, "download/40"]) control(word);
    offPtt();
    offMini();
    control("talk");
    control("mute");
    expect(ptt.mock.calls).toEqual([[true], [false]]);
    expect(mini.mock.calls).toEqual([["mute"], ["hangup"]]);
  });
});

it("the overlay toggle tells the button whether the shell took the state", async () => {
  expect(await setGameOverlay(true)).toBe(false);
  host = installFakeHost((_cmd, args) => {
    if (args!.enabled === false) throw "Overlay unavailable";
    return null;
  });
  expect(await setGameOverlay(true)).toBe(true);
  expect(await setGameOverlay(false)).toBe(false);
  expect(host.sent()).toEqual([
    ["game_overlay", { enabled: true }],
    ["game_overlay", { enabled: false }],
  ]);
});
