import { render, type ComponentChild } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ProfileFinishView, STORAGE_REFUSED, StudioSettings, ThemePicker } from "./AppearanceSettings";

let host: HTMLElement;
const mount = (node: ComponentChild) => {
  act(() => render(node, host));
  return { container: host };
};
const buttons = (role = "button") => [...host.querySelectorAll<HTMLElement>("button")].filter((b) => (b.getAttribute("role") ?? "button") === role);
const byName = (role: string, name: RegExp | string) =>
  buttons(role).find((b) => (typeof name === "string" ? b.textContent?.trim() === name : name.test(b.textContent ?? ""))) ?? null;
const click = (el: HTMLElement | null) => act(() => el!.click());

beforeEach(() => {
  host = document.createElement("div");
  document.body.append(host);
});
afterEach(() => {
  act(() => render(null, host));
  host.remove();
  vi.restoreAllMocks();
  localStorage.clear();
});

describe("appearance views", () => {
  it("the picker marks the stored older 'dark' as Midnight and sets what is pressed", () => {
    const onTheme = vi.fn();
    mount(<ThemePicker theme="dark" onTheme={onTheme} />);
    const pressed = buttons().filter((b) => b.getAttribute("aria-pressed") === "true");
    expect(pressed.map((b) => b.dataset.themeId)).toEqual(["midnight"]);
    click(byName("button", /OLED Black/));
    expect(onTheme).toHaveBeenCalledWith("oled");
  });

  it.each([
    ["#5241A6", "orbit"],
    ["#5241a7", undefined],
    ["#6554c0", undefined],
  ])("banner %s shows finish %s", (color, finish) => {
    const { container } = mount(<ProfileFinishView color={color} onColor={() => {}} name="мира" />);
    expect(container.querySelector<HTMLElement>(".zv-finish-banner")!.dataset.finish).toBe(finish);
    expect(container.querySelector<HTMLElement>(".zv-finish-avatar")!.dataset.ring).toBe(finish);
    expect(container.querySelector(".zv-finish-avatar")!.textContent).toBe("МИ");
    const none = byName("button", "Без рамки")!;
    expect(none.getAttribute("aria-pressed")).toBe(String(finish === undefined));
  });

  it("studio switches: beacon missing is on, stored 'true' is off, a press stores the opposite and tells consumers", () => {
    const seen = vi.fn();
    window.addEventListener("zv:studio", seen);
    localStorage.setItem("zv.studio.aurora", "true");
    mount(<StudioSettings />);
    const beacon = byName("switch", /Живая иконка/)!;
    const aurora = byName("switch", /Aurora/)!;
    expect([beacon.getAttribute("aria-checked"), aurora.getAttribute("aria-checked")]).toEqual(["true", "false"]);
    click(aurora);
    expect(localStorage.getItem("zv.studio.aurora")).toBe("1");
    expect(aurora.getAttribute("aria-checked")).toBe("true");
    expect(seen).toHaveBeenCalledTimes(1);
    window.removeEventListener("zv:studio", seen);
  });

  it("a full storage shows the note and the switch keeps its value; the mute theme hides the previews", () => {
    localStorage.setItem("zv.studio.sound", "mute");
    mount(<StudioSettings />);
    expect(byName("button", "▷ Сообщение")).toBeNull();
    vi.spyOn(localStorage, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    const eco = byName("switch", /Экономия ресурсов/)!;
    click(eco);
    expect(host.querySelector("[role=alert]")?.textContent).toBe(STORAGE_REFUSED);
    expect(eco.getAttribute("aria-checked")).toBe("false");
  });
});
