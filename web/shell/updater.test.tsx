import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { control, flush, installFakeHost, PENDING, type FakeHost } from "./testing/fakeHost";
import { UpdateCard } from "./UpdateCard";
import { previewUpdater, type UpdateState } from "./updater";

let host: FakeHost;
afterEach(() => {
  host?.uninstall();
  vi.useRealTimers();
});

describe("PreviewUpdater", () => {
  it("exists only when the shell announces a version and can run commands", () => {
    expect(previewUpdater()).toBeNull();
    host = installFakeHost(() => null, { version: null });
    expect(previewUpdater()).toBeNull();
    host.uninstall();
    host = installFakeHost();
    expect(previewUpdater()!.version).toBe("0.18.2");
  });

  it.each([
    ["a version", () => "0.19.0", false, [{ state: "checking" }, { state: "downloaded", version: "0.19.0" }]],
    ["null", () => null, false, [{ state: "checking" }, { state: "current" }]],
    ["a failure text", () => { throw "Сервер обновлений Zanvo Chat недоступен"; }, false,
      [{ state: "checking" }, { state: "error", message: "Сервер обновлений Zanvo Chat недоступен" }]],
    ["a failure without text", () => { throw new Error("x"); }, false,
      [{ state: "checking" }, { state: "error", message: "Не удалось проверить версию" }]],
    ["an answer of the wrong kind", () => 7, false, [{ state: "checking" }, { state: "error", message: "Не удалось проверить версию" }]],
    ["a silent failure", () => { throw "Download busy"; }, true, [{ state: "idle" }]],
    ["a silent success", () => null, true, [{ state: "current" }]],
  ])("check answering %s", async (_name, answer, silent, expected) => {
    host = installFakeHost((cmd) => (cmd === "check_preview" ? answer() : null));
    const updater = previewUpdater()!;
    const seen: UpdateState[] = [];
    const off = updater.onUpdateState((s) => seen.push(s));
    await updater.checkForUpdates(silent);
    off();
    expect(seen).toEqual(expected);
  });

  it("admits one check at a time and reports download progress", async () => {
    host = installFakeHost(() => PENDING);
    const updater = previewUpdater()!;
    const seen: UpdateState[] = [];
    const off = updater.onUpdateState((s) => seen.push(s));
    const first = updater.checkForUpdates();
    await updater.checkForUpdates();
    for (const word of ["download/5", "download/100", "download/x", "download/250", 42]) control(word);
    host.calls[0].resolve("0.19.0");
    await first;
    off();
    control("download/7");
    expect(host.calls).toHaveLength(1);
    expect(seen).toEqual([
      { state: "checking" },
      { state: "downloading", percent: 5 },
      { state: "downloading", percent: 100 },
      { state: "downloading", percent: 100 },
      { state: "downloaded", version: "0.19.0" },
    ]);
  });

  it("runs one silent check 15 s after a receiver appears, and none after it is dropped", async () => {
    vi.useFakeTimers();
    host = installFakeHost(() => null);
    const updater = previewUpdater()!;
    const off = updater.onUpdateState(() => {});
    await vi.advanceTimersByTimeAsync(14_999);
    expect(host.calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(host.sent()).toEqual([["check_preview", undefined]]);
    off();
    updater.onUpdateState(() => {})();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(host.calls).toHaveLength(1);
  });

  it("an install failure becomes the error state", async () => {
    host = installFakeHost(() => {
      throw "Дождитесь загрузки";
    });
    const updater = previewUpdater()!;
    const seen: UpdateState[] = [];
    updater.onUpdateState((s) => seen.push(s));
    await updater.restartAndInstall();
    expect(seen).toEqual([{ state: "error", message: "Дождитесь загрузки" }]);
  });
});

describe("the update card", () => {
  let box: HTMLElement;
  beforeEach(() => {
    vi.useFakeTimers();
    box = document.createElement("div");
    document.body.append(box);
  });
  afterEach(() => {
    act(() => render(null, box));
    box.remove();
  });
  const text = () => box.textContent;
  const click = async (selector: string) => {
    await act(async () => {
      box.querySelector<HTMLElement>(selector)!.click();
      await flush();
    });
  };

  it("shows nothing without the updater", () => {
    act(() => render(<UpdateCard />, box));
    expect(box.innerHTML).toBe("");
  });

  it("a check reporting current collapses 2.5 s later; a report in between keeps it open", async () => {
    host = installFakeHost(() => PENDING);
    act(() => render(<UpdateCard />, box));
    const trigger = box.querySelector(".desktop-update-trigger")!;
    expect(trigger.getAttribute("title")).toBe("Проверить обновления · версия 0.18.2");
    await click(".desktop-update-trigger");
    expect(text()).toContain("Проверяем обновления");
    expect(text()).toContain("Текущая версия 0.18.2");
    expect(box.querySelector(".desktop-updater-icon.spinning")).not.toBeNull();
    await act(async () => {
      host.calls[0].resolve(null);
      await flush();
    });
    expect(text()).toContain("Установлена свежая версия");
    expect(text()).toContain("Zanvo Chat 0.18.2");
    await act(async () => void (await vi.advanceTimersByTimeAsync(2_000)));
    await act(async () => control("download/42.4"));
    await act(async () => control("download/42"));
    await act(async () => void (await vi.advanceTimersByTimeAsync(5_000)));
    expect(text()).toContain("Скачиваем обновление");
    expect(text()).toContain("42% · можно продолжать пользоваться приложением");
    expect(box.querySelector<HTMLElement>(".desktop-updater-progress span")!.style.width).toBe("42%");
    await click(".desktop-updater-close");
    expect(box.querySelector(".desktop-updater")).toBeNull();
    // Reopening during a download must not start a second check.
    await click(".desktop-update-trigger");
    expect(host.calls).toHaveLength(1);
    expect(text()).toContain("Скачиваем обновление");
  });

  it("a downloaded version offers the restart; a failed install shows its message and a retry", async () => {
    host = installFakeHost((cmd) => {
      if (cmd === "check_preview") return "0.19.0";
      throw "";
    });
    act(() => render(<UpdateCard />, box));
    await click(".desktop-update-trigger");
    expect(text()).toContain("Версия 0.19.0 готова");
    expect(text()).toContain("Перезапустите приложение для установки");
    await click(".desktop-updater-action");
    expect(box.querySelector(".desktop-updater.failed")).not.toBeNull();
    expect(text()).toContain("Не удалось проверить обновление");
    expect(text()).toContain("Повторим проверку при следующем запуске");
    expect(box.querySelector(".desktop-updater-action")!.textContent).toBe("Повторить");
    expect(host.sent().map(([c]) => c)).toEqual(["check_preview", "install_preview"]);
  });
});
