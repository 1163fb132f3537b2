import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetAccount } from "../../net/testKit.ts";
import { RecordModeSwitch, type RecorderHandle } from "./RecordModeSwitch.tsx";

let root: HTMLElement;
let calls: string[];
const handle = (name: string): RecorderHandle => ({
  begin: () => calls.push(name + ":begin"),
  release: () => calls.push(name + ":release"),
  cancel: () => calls.push(name + ":cancel"),
  lock: () => calls.push(name + ":lock"),
});

beforeEach(() => {
  vi.useFakeTimers();
  resetAccount();
  calls = [];
  root = document.createElement("div");
  document.body.append(root);
  act(() => render(<RecordModeSwitch voice={handle("voice")} circle={handle("circle")} recording={true} />, root));
});
afterEach(() => {
  act(() => render(null, root));
  root.remove();
  vi.useRealTimers();
});

const button = () => root.querySelector<HTMLButtonElement>(".record-switch-button")!;
const pointer = (type: string, x = 100, y = 100) =>
  act(() => void button().dispatchEvent(new PointerEvent(type, { bubbles: true, button: 0, clientX: x, clientY: y, pointerId: 1 })));
const wait = (ms: number) => act(() => void vi.advanceTimersByTime(ms));

describe("record mode switch", () => {
  it("toggles the mode on a press shorter than the hold, and remembers it", () => {
    expect(button().title).toBe("Удерживайте для записи, нажмите — переключить на кружок");
    pointer("pointerdown");
    wait(200);
    pointer("pointerup");
    expect(calls).toEqual([]);
    expect(button().title).toBe("Удерживайте для записи, нажмите — переключить на голосовое");
    expect(localStorage.getItem("zanvo:record-mode")).toBe("circle");
    act(() => void button().dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowLeft", bubbles: true })));
    expect(localStorage.getItem("zanvo:record-mode")).toBe("voice");
  });

  it("a hold of 280 ms records the current kind; release finishes it", () => {
    localStorage.setItem("zanvo:record-mode", "circle");
    act(() => render(null, root));
    act(() => render(<RecordModeSwitch voice={handle("voice")} circle={handle("circle")} recording={true} />, root));
    pointer("pointerdown");
    wait(279);
    expect(calls).toEqual([]);
    wait(1);
    pointer("pointerup");
    expect(calls).toEqual(["circle:begin", "circle:release"]);
  });

  it("while holding, a swipe left cancels, a swipe up locks, a lost pointer locks a circle but drops a voice note", () => {
    const cases: [string, () => void, string, string][] = [
      ["voice", () => pointer("pointermove", 15, 95), "voice:cancel", "idle"],
      ["voice", () => pointer("pointermove", 95, 25), "voice:lock", "locked"],
      ["voice", () => pointer("pointercancel"), "voice:cancel", "idle"],
      ["circle", () => pointer("pointercancel"), "circle:lock", "locked"],
    ];
    for (const [mode, gesture, expected, state] of cases) {
      localStorage.setItem("zanvo:record-mode", mode);
      act(() => render(null, root));
      act(() => render(<RecordModeSwitch voice={handle("voice")} circle={handle("circle")} recording={true} />, root));
      calls = [];
      pointer("pointerdown");
      wait(300);
      gesture();
      expect(calls, expected).toEqual([`${mode}:begin`, expected]);
      expect(root.querySelector<HTMLElement>(".record-switch")!.dataset.gesture).toBe(state);
    }
  });
});
