import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { recordingOwner } from "./lock.ts";
import type { VoiceRecording } from "./recorder.ts";
import { FakeRecorder, fakeMicrophone } from "./testMedia.ts";
import { slideAction, VoiceRecorder } from "./VoiceRecorder.tsx";

let root: HTMLElement;
let ready: VoiceRecording[];

beforeEach(() => {
  root = document.createElement("div");
  document.body.append(root);
  ready = [];
  vi.stubGlobal("MediaRecorder", FakeRecorder);
  Object.defineProperty(navigator, "mediaDevices", { value: fakeMicrophone().devices, configurable: true });
});
afterEach(() => {
  act(() => render(null, root));
  root.remove();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  Reflect.deleteProperty(navigator, "mediaDevices");
});

const button = () => root.querySelector<HTMLButtonElement>('[aria-label="Удерживайте для записи голосового сообщения"]')!;
const pointer = (type: string, x: number, y: number) =>
  act(async () => {
    button().dispatchEvent(new PointerEvent(type, { bubbles: true, button: 0, clientX: x, clientY: y, pointerId: 1 }));
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
const show = () => act(() => render(<VoiceRecorder onReady={(r) => ready.push(r)} />, root));

describe("hold-to-record button", () => {
  it.each([
    [-81, 0, "cancel"],
    [-80, 0, null],
    [-90, -95, "lock"],
    [0, -71, "lock"],
    [0, -70, null],
    [-100, -100, null],
    [50, 10, null],
  ])("a slide of %s, %s px does %s", (dx, dy, action) => {
    expect(slideAction(dx, dy)).toBe(action);
  });

  it("records while held and hands over on release", async () => {
    show();
    await pointer("pointerdown", 100, 100);
    expect(root.textContent).toContain("Запись 0:00 · отпустите для завершения");
    expect(root.textContent).toContain("Отмена");
    await pointer("pointerup", 100, 100);
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(recordingOwner()).toBeNull();
    expect(ready.map((r) => r.file.name)).toEqual(["voice.webm"]);
  });

  it("a slide up locks: release keeps recording until «Закончить запись»", async () => {
    show();
    await pointer("pointerdown", 100, 100);
    await pointer("pointermove", 100, 20);
    await pointer("pointerup", 100, 20);
    expect(recordingOwner()).toBe("voice");
    const finish = [...root.querySelectorAll("button")].find((b) => b.textContent === "Закончить запись")!;
    expect([...root.querySelectorAll("button")].some((b) => b.textContent === "Отменить запись")).toBe(true);
    await act(async () => {
      finish.click();
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(recordingOwner()).toBeNull();
  });

  it("a slide left cancels", async () => {
    show();
    await pointer("pointerdown", 100, 100);
    await pointer("pointermove", 10, 100);
    expect(root.querySelector(".voice-recorder-panel")).toBeNull();
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(recordingOwner()).toBeNull();
  });
});
