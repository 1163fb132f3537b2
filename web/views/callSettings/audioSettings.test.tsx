// The audio settings dialog over plain props, with a stand-in microphone.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_PROCESSING, type AudioSettings } from "../../calls";
import { AudioSettingsDialog, type AudioSettingsDialogProps } from "./AudioSettingsDialog";
import { flagWord, keyFromKeyDown, keyFromMouse, meterStep, meterTarget, meterWidth, presetActive, PROCESSING_PRESETS, rms } from "./audioMath";

const AUDIO: AudioSettings = {
  inputs: [{ deviceId: "m1", label: "Микрофон 1" }, { deviceId: "m2", label: "Гарнитура" }],
  outputs: [],
  inputId: "m1",
  outputId: "",
  processing: DEFAULT_PROCESSING,
  inputMode: "push-to-talk",
  pushToTalkKey: "KeyV",
  inputGain: 1,
  outputGain: 1.5,
  busy: false,
  error: null,
};

describe("meter maths", () => {
  it("at 200 % gain full scale needs half the raw level of 100 %", () => {
    const full = 1 / 5.5;
    expect(meterTarget(full, 1)).toBeCloseTo(1);
    expect(meterTarget(full / 2, 2)).toBeCloseTo(1);
    expect(meterTarget(full / 2, 1)).toBeCloseTo(0.5);
    expect(meterTarget(1, 2)).toBe(1);
    expect(meterTarget(Number.NaN, 1)).toBe(0);
  });
  it.each([
    [0, 1, 0.42],
    [1, 0, 0.89],
    [0.5, 0.5, 0.5],
  ])("from %s towards %s moves to %s", (shown, target, next) => {
    expect(meterStep(shown, target)).toBeCloseTo(next);
  });
  it("rms and width", () => {
    expect(rms([0.5, -0.5, 0.5, -0.5])).toBeCloseTo(0.5);
    expect(rms([])).toBe(0);
    expect(meterWidth(0)).toBe(2);
    expect(meterWidth(0.37)).toBeCloseTo(37);
  });
});

describe("processing and key rules", () => {
  it.each([
    [false, null, "выключено"],
    [false, true, "выключено"],
    [true, null, "проверяем"],
    [true, true, "работает"],
    [true, false, "не поддерживается"],
  ] as const)("flag %s applied %s reads %s", (on, applied, word) => {
    expect(flagWord(on, applied)).toBe(word);
  });
  it("a preset is active only when all three flags equal its row", () => {
    const active = (flags: typeof DEFAULT_PROCESSING) => PROCESSING_PRESETS.filter((p) => presetActive(p, flags)).map((p) => p.label);
    expect(active(DEFAULT_PROCESSING)).toEqual(["Речь"]);
    expect(active({ noiseSuppression: true, echoCancellation: false, autoGainControl: false })).toEqual(["Гарнитура"]);
    expect(active({ noiseSuppression: false, echoCancellation: true, autoGainControl: false })).toEqual([]);
  });
  it.each([
    [{ code: "KeyB", key: "b", repeat: false }, "KeyB"],
    [{ code: "F13", key: "F13", repeat: false }, "F13"],
    [{ code: "KeyB", key: "b", repeat: true }, null],
    [{ code: "Escape", key: "Escape", repeat: false }, "cancel"],
  ])("key-down %o takes %s", (event, taken) => {
    expect(keyFromKeyDown(event)).toBe(taken);
  });
  it.each([[0, null], [1, "Mouse1"], [2, null], [3, "Mouse3"], [4, "Mouse4"]])("mouse button %s takes %s", (button, taken) => {
    expect(keyFromMouse(button)).toBe(taken);
  });
});

describe("the dialog", () => {
  let root: HTMLElement;
  let props: AudioSettingsDialogProps;
  let settings: Record<string, unknown>;
  let stop: ReturnType<typeof vi.fn>;
  const calls: unknown[][] = [];
  const record = (name: string) => (...args: unknown[]) => void calls.push([name, ...args]);

  const show = (audio: Partial<AudioSettings> = {}) => act(() => render(<AudioSettingsDialog {...props} audio={{ ...AUDIO, ...audio }} />, root));
  const flush = () => act(async () => {
    for (let i = 0; i < 5; i += 1) await Promise.resolve();
  });
  const button = (text: string) => [...root.querySelectorAll("button")].find((b) => b.textContent?.trim().startsWith(text)) as HTMLButtonElement;
  const tab = (name: string) => act(() => button(name).click());

  beforeEach(() => {
    root = document.createElement("div");
    document.body.append(root);
    calls.length = 0;
    settings = { noiseSuppression: false, echoCancellation: true, autoGainControl: true };
    stop = vi.fn();
    const track = { getSettings: () => settings, stop };
    Object.defineProperty(navigator, "mediaDevices", {
      configurable: true,
      value: { getUserMedia: vi.fn(async () => ({ getAudioTracks: () => [track], getTracks: () => [track] })) },
    });
    // No analyser here: the test ends after the capture, which is what the flags need.
    vi.stubGlobal("AudioContext", class { constructor() { throw new Error("no audio"); } });
    props = {
      audio: AUDIO,
      desktopShell: true,
      onInput: record("input"),
      onOutput: record("output"),
      onProcessing: record("processing"),
      onInputMode: record("mode"),
      onPushToTalkKey: record("key"),
      onInputGain: record("inputGain"),
      onOutputGain: record("outputGain"),
      onResetLevels: record("reset"),
      onRefresh: record("refresh"),
      onClose: record("close"),
    };
  });
  afterEach(() => {
    act(() => render(null, root));
    root.remove();
    vi.unstubAllGlobals();
  });

  it("key capture: Escape keeps the old key, side button 4 sets Mouse4; the label follows the key", async () => {
    show();
    tab("Микрофон");
    expect(root.textContent).toContain("Удерживайте «V», чтобы говорить");
    expect(root.textContent).toContain("Для работы в фоне выберите свободную F-клавишу");
    act(() => button("Кнопка рации").click());
    expect(button("Нажмите кнопку…")).toBeTruthy();
    act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", code: "Escape", bubbles: true })));
    expect(calls).toEqual([]);
    expect(button("Кнопка рации")).toBeTruthy();
    act(() => button("Кнопка рации").click());
    act(() => void window.dispatchEvent(new MouseEvent("mousedown", { button: 4, bubbles: true })));
    expect(calls).toEqual([["key", "Mouse4"]]);
    show({ pushToTalkKey: "Mouse4" });
    expect(root.textContent).toContain("Удерживайте «Боковая кнопка мыши 2», чтобы говорить");
    // Escape no longer captures: it closes the dialog.
    act(() => void document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(calls).toEqual([["key", "Mouse4"], ["close"]]);
  });

  it("processing: a flag the microphone ignores reads 'не поддерживается'; 'Гарнитура' applies its row; no echo cancellation shows the headphones hint", async () => {
    show({ processing: { noiseSuppression: true, echoCancellation: true, autoGainControl: true } });
    tab("Обработка");
    await flush();
    const word = (flag: string) => root.querySelector(`[data-flag="${flag}"]`)?.textContent;
    expect([word("noiseSuppression"), word("echoCancellation"), word("autoGainControl")]).toEqual(["не поддерживается", "работает", "работает"]);
    expect(button("Речь").getAttribute("aria-pressed")).toBe("true");
    act(() => button("Гарнитура").click());
    expect(calls).toEqual([["processing", { noiseSuppression: true, echoCancellation: false, autoGainControl: false }]]);
    show({ processing: { noiseSuppression: true, echoCancellation: false, autoGainControl: false } });
    expect(button("Гарнитура").getAttribute("aria-pressed")).toBe("true");
    expect(root.textContent).toContain("Без подавления эха лучше использовать наушники.");
  });

  it("devices: sliders in percent, the output list falls back to the system device, a refused microphone is named", async () => {
    (navigator.mediaDevices.getUserMedia as ReturnType<typeof vi.fn>).mockRejectedValueOnce(Object.assign(new Error("no"), { name: "NotAllowedError" }));
    show();
    await flush();
    expect(root.textContent).toContain("Нет доступа к микрофону");
    const output = root.querySelectorAll("select")[1] as HTMLSelectElement;
    expect(output.disabled).toBe(true);
    expect(output.textContent).toBe("Системное устройство");
    expect(root.textContent).toContain("150%");
    const slider = root.querySelector('input[aria-label="Общая громкость собеседников"]') as HTMLInputElement;
    slider.value = "35";
    act(() => void slider.dispatchEvent(new Event("input", { bubbles: true })));
    expect(calls).toEqual([["outputGain", 0.35]]);
  });

  it("cannot be closed while a device switch runs; closing stops the test microphone", async () => {
    show({ busy: true });
    await flush();
    act(() => button("Готово").click());
    act(() => void document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(calls).toEqual([]);
    expect((root.querySelector("select") as HTMLSelectElement).disabled).toBe(true);
    show();
    act(() => button("Готово").click());
    expect(calls).toEqual([["close"]]);
    act(() => render(null, root));
    expect(stop).toHaveBeenCalled();
  });
});
