import { afterEach, describe, expect, it, vi } from "vitest";
import { desktopBridge } from "../../shell/bridge";
import { control, flush, installFakeHost, type FakeHost } from "../../shell/testing/fakeHost";
import { installPushToTalk, MIC_TOGGLE_FAILED, readPushToTalkKey, type PushToTalkInputs } from "./pushToTalk";

let host: FakeHost | null = null;
let remove: (() => void) | null = null;
afterEach(() => {
  remove?.();
  remove = null;
  host?.uninstall();
  host = null;
  document.body.innerHTML = "";
});

function inputs(over: Partial<PushToTalkInputs> = {}) {
  const log: unknown[][] = [];
  const rec = (name: string) => (...args: unknown[]) => void log.push([name, ...args]);
  const i: PushToTalkInputs = {
    connected: true,
    dialogOpen: false,
    inputMode: "push-to-talk",
    pushToTalkKey: "Space",
    setPushToTalkActive: rec("ptt"),
    setInputMode: rec("mode"),
    toggleMute: rec("mute"),
    toggleDeafen: rec("deafen"),
    screenShare: rec("share"),
    notice: rec("notice"),
    bridge: null,
    ...over,
  };
  return { i, log };
}

const key = (type: "keydown" | "keyup", init: KeyboardEventInit, target: EventTarget = window) => {
  const e = new KeyboardEvent(type, { bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(e);
  return e;
};
const mouse = (type: string, button: number) => {
  const e = new MouseEvent(type, { bubbles: true, cancelable: true, button });
  window.dispatchEvent(e);
  return e;
};

describe("the stored push-to-talk key", () => {
  it.each([
    ["Space", "Space"],
    ["KeyV", "KeyV"],
    ["F13", "F13"],
    ["Mouse1", "Mouse1"],
    ["Mouse3", "Mouse3"],
    ["Mouse4", "Mouse4"],
    ["Mouse0", "Space"],
    ["Mouse2", "Space"],
    ["", "Space"],
    ["keyv", "Space"],
    ["Key V", "Space"],
    ["<script>", "Space"],
    ["K".repeat(40), "Space"],
    [null, "Space"],
    [13, "Space"],
  ])("%j reads as %s", (stored, expected) => {
    expect(readPushToTalkKey(stored)).toBe(expected);
  });

  it("a bad stored key is wired as Space", () => {
    const { i, log } = inputs({ pushToTalkKey: "Mouse0" });
    remove = installPushToTalk(i);
    key("keydown", { code: "Space", key: " " });
    expect(log).toEqual([["ptt", true]]);
  });
});

describe("push-to-talk in the page", () => {
  it("holding the key talks once and releasing stops, also inside a text field", () => {
    const { i, log } = inputs();
    remove = installPushToTalk(i);
    const field = document.body.appendChild(document.createElement("textarea"));
    const down = key("keydown", { code: "Space", key: " " }, field);
    key("keydown", { code: "Space", key: " ", repeat: true }, field);
    expect(down.defaultPrevented).toBe(true);
    const up = key("keyup", { code: "Space", key: " " }, field);
    expect(up.defaultPrevented).toBe(true);
    expect(log).toEqual([
      ["ptt", true],
      ["ptt", false],
    ]);
  });

  it("does nothing while not connected, with the audio dialog open, or in voice activity", () => {
    for (const over of [{ connected: false }, { dialogOpen: true }, { inputMode: "voice-activity" as const }]) {
      const { i, log } = inputs(over);
      const off = installPushToTalk(i);
      const e = key("keydown", { code: "Space", key: " " });
      expect(e.defaultPrevented).toBe(false);
      expect(log).toEqual([]);
      off();
    }
  });

  it("a side mouse button talks; its auxiliary click is swallowed", () => {
    const { i, log } = inputs({ pushToTalkKey: "Mouse4" });
    remove = installPushToTalk(i);
    expect(mouse("mousedown", 4).defaultPrevented).toBe(true);
    expect(mouse("auxclick", 4).defaultPrevented).toBe(true);
    expect(mouse("mouseup", 4).defaultPrevented).toBe(true);
    expect(mouse("mousedown", 3).defaultPrevented).toBe(false);
    expect(log).toEqual([
      ["ptt", true],
      ["ptt", false],
    ]);
  });

  it("losing focus or being hidden stops talking; removal stops too", () => {
    const { i, log } = inputs();
    const off = installPushToTalk(i);
    key("keydown", { code: "Space" });
    window.dispatchEvent(new Event("blur"));
    key("keydown", { code: "Space" });
    off();
    expect(log).toEqual([
      ["ptt", true],
      ["ptt", false],
      ["ptt", true],
      ["ptt", false],
    ]);
  });
});

describe("the call shortcuts", () => {
  it.each([
    ["m in voice activity toggles mute", "voice-activity", "m", ["mute"]],
    ["M (Shift) in push-to-talk goes back to voice activity", "push-to-talk", "M", ["mode", "voice-activity"]],
    ["d deafens", "voice-activity", "D", ["deafen"]],
    ["s shares the screen", "voice-activity", "s", ["share"]],
  ] as const)("%s", (_n, inputMode, letter, expected) => {
    const { i, log } = inputs({ inputMode });
    remove = installPushToTalk(i);
    const e = key("keydown", { code: "KeyX", key: letter, ctrlKey: true, shiftKey: true });
    expect(e.defaultPrevented).toBe(true);
    expect(log).toEqual([expected]);
  });

  it("ignores another layout's letter, text fields, repeats and a missing modifier", () => {
    const { i, log } = inputs({ inputMode: "voice-activity" });
    remove = installPushToTalk(i);
    key("keydown", { code: "KeyM", key: "ь", ctrlKey: true, shiftKey: true });
    key("keydown", { code: "KeyM", key: "m", ctrlKey: true });
    key("keydown", { code: "KeyM", key: "m", ctrlKey: true, shiftKey: true, repeat: true });
    key("keydown", { code: "KeyM", key: "m", ctrlKey: true, shiftKey: true }, document.body.appendChild(document.createElement("input")));
    expect(log).toEqual([]);
  });

  it("a failing microphone toggle shows its text or the fallback", async () => {
    for (const [error, text] of [[new Error("Нет микрофона"), "Нет микрофона"], [{}, MIC_TOGGLE_FAILED]] as const) {
      const { i, log } = inputs({ inputMode: "voice-activity", toggleMute: () => Promise.reject(error) });
      const off = installPushToTalk(i);
      key("keydown", { key: "m", ctrlKey: true, shiftKey: true });
      await flush();
      expect(log).toEqual([["notice", text]]);
      off();
    }
  });
});

describe("under the desktop shell", () => {
  const shellInputs = (over: Partial<PushToTalkInputs>, answer: unknown) => {
    host = installFakeHost((cmd) => (cmd === "voice_keys" ? answer : null));
    const bridge = desktopBridge()!;
    return inputs({ bridge: { ...bridge, configurePushToTalk: bridge.configurePushToTalk.bind(bridge), onPushToTalkState: bridge.onPushToTalkState.bind(bridge), onControlWord: (cb) => {
      const h = (e: Event) => typeof (e as CustomEvent).detail === "string" && cb((e as CustomEvent).detail);
      window.addEventListener("zv:control", h);
      return () => window.removeEventListener("zv:control", h);
    } }, ...over });
  };

  it("F13 owned by the shell: page keys are swallowed, talk and release drive the microphone", async () => {
    const { i, log } = shellInputs({ pushToTalkKey: "F13" }, true);
    remove = installPushToTalk(i);
    await flush();
    expect(host!.sent()).toEqual([["voice_keys", { connected: true, key: "F13" }]]);
    expect(key("keydown", { code: "F13" }).defaultPrevented).toBe(true);
    key("keyup", { code: "F13" });
    expect(log).toEqual([]);
    control("talk");
    control("talk");
    window.dispatchEvent(new Event("blur"));
    control("release");
    expect(log).toEqual([
      ["ptt", true],
      ["ptt", false],
    ]);
    remove();
    remove = null;
    await flush();
    expect(host!.sent().at(-1)).toEqual(["voice_keys", { connected: false, key: null }]);
  });

  it("KeyV refused by the shell: the page's own key works and blur stops it", async () => {
    const { i, log } = shellInputs({ pushToTalkKey: "KeyV" }, false);
    remove = installPushToTalk(i);
    await flush();
    key("keydown", { code: "KeyV" });
    window.dispatchEvent(new Event("blur"));
    expect(log).toEqual([
      ["ptt", true],
      ["ptt", false],
    ]);
  });

  it("mic and deafen act only while the call is active; voice activity asks for no key", async () => {
    const { i, log } = shellInputs({ inputMode: "voice-activity" }, false);
    remove = installPushToTalk(i);
    await flush();
    expect(host!.sent()).toEqual([["voice_keys", { connected: true, key: null }]]);
    control("mic");
    control("deafen");
    control(42 as unknown as string);
    expect(log).toEqual([["mute"], ["deafen"]]);
    remove();
    const idle = shellInputs({ connected: false }, false);
    remove = installPushToTalk(idle.i);
    control("mic");
    expect(idle.log).toEqual([]);
  });
});
