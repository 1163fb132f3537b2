import { render } from "preact";
import { act } from "preact/test-utils";
import { useRef } from "preact/hooks";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useModalKeys } from "../../workspace/modal";
import { setHidden } from "../testing/fakeHost";
import { flakeLayout, HolidayOverlay, TWINKLE_MS } from "./HolidayOverlay";
import { SeasonSettings } from "./SeasonSettings";
import { useSeason } from "./useSeason";

function Root() {
  const season = useSeason();
  return (
    <>
      <HolidayOverlay season={season} />
      <SeasonSettings />
    </>
  );
}

const root = document.documentElement;
let host: HTMLElement;

const mount = (node = <Root />) => act(() => render(node, host));
const button = (label: string) => [...host.querySelectorAll("button")].find((b) => b.textContent?.trim() === label)!;
const pressed = (label: string) => button(label).getAttribute("aria-pressed");
const click = (label: string) => act(() => button(label).click());
const flakes = () => host.querySelectorAll(".zv-flake").length;
const greetingText = () => host.querySelector(".zv-season-greeting")?.textContent ?? null;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "setTimeout", "clearTimeout", "Date"] });
  vi.setSystemTime(new Date(2026, 11, 19, 12));
  localStorage.clear();
  host = document.createElement("div");
  document.body.append(host);
});
afterEach(() => {
  act(() => render(null, host));
  host.remove();
  setHidden(false);
  vi.useRealTimers();
});

describe("season hook", () => {
  it("re-renders on every setting write, so the switches and the overlay follow both ways", async () => {
    await mount();
    expect(flakes()).toBeGreaterThan(0);
    for (const on of ["false", "true"]) {
      await click("Снег");
      expect(pressed("Снег")).toBe(on);
      expect(flakes() > 0).toBe(on === "true");
      await click("Zanvo Island");
      expect(pressed("Zanvo Island")).toBe(on);
    }
    // Both give the fir season today: only the pressed button tells them apart.
    for (const label of ["Хвоя", "По сезону", "Рябина", "По сезону"]) {
      await click(label);
      expect(pressed(label)).toBe("true");
    }
    expect(root.getAttribute("data-winter")).toBe("fir");
  });

  it("follows a change that another window stored", async () => {
    await mount();
    localStorage.setItem("zv.snow", "0");
    await act(() => void window.dispatchEvent(new StorageEvent("storage", { key: "zv.snow" })));
    expect(flakes()).toBe(0);
    expect(pressed("Снег")).toBe("false");
  });

  it.each([
    ["the greeting at midnight of 1 January", new Date(2026, 11, 31, 23, 59, 30), "С наступающим 2027!", "С Новым годом!"],
    ["the end of the automatic season", new Date(2027, 0, 14, 23, 59, 30), "С Новым годом!", null],
    ["the start of the automatic season", new Date(2026, 11, 9, 23, 59, 30), null, "С наступающим 2027!"],
  ])("re-checks every minute: %s", async (_what, now, before, after) => {
    vi.setSystemTime(now);
    await mount();
    expect(greetingText()).toBe(before);
    await act(() => void vi.advanceTimersByTime(60_000));
    expect(greetingText()).toBe(after);
    expect(root.hasAttribute("data-winter")).toBe(after !== null);
    expect(host.querySelector(".zv-holiday") !== null).toBe(after !== null);
  });
});

describe("holiday overlay", () => {
  const dimmed = () => host.querySelector(".zv-garland")!.hasAttribute("data-dim");

  it("draws the flakes of the edges only, faded towards the middle", () => {
    const layout = flakeLayout();
    expect(layout).toHaveLength(26);
    expect(layout.slice(0, 3).map((f) => [f.left, f.size, f.duration])).toEqual([
      [3, 2, 12],
      [40, 3, 13],
      [77, 4, 14],
    ]);
    const opacity = (left: number) => layout.find((f) => f.left === left)!.opacity;
    expect([3, 77, 25, 69, 40, 62].map(opacity)).toEqual([1, 0.7, 0.5, 0, 0, 0]);
  });

  it("twinkles on a slow timer while visible; power saving and a hidden page stop it and the snow", async () => {
    await mount();
    await act(() => void vi.advanceTimersByTime(TWINKLE_MS));
    expect(dimmed()).toBe(true);
    await act(() => void vi.advanceTimersByTime(TWINKLE_MS));
    expect(dimmed()).toBe(false);

    await act(() => void vi.advanceTimersByTime(TWINKLE_MS));
    await click("По сезону"); // any write re-renders; now turn power saving on
    localStorage.setItem("zv.studio.eco", "1");
    await act(() => void window.dispatchEvent(new Event("zv:studio")));
    expect(root.hasAttribute("data-zv-eco")).toBe(true);
    expect(dimmed()).toBe(false);
    await act(() => void vi.advanceTimersByTime(TWINKLE_MS * 3));
    expect(dimmed()).toBe(false);

    localStorage.removeItem("zv.studio.eco");
    await act(() => setHidden(true));
    expect(root.hasAttribute("data-zv-away")).toBe(true);
    await act(() => void vi.advanceTimersByTime(TWINKLE_MS * 3));
    expect(dimmed()).toBe(false);
    await act(() => setHidden(false));
    expect(root.hasAttribute("data-zv-away")).toBe(false);
    await act(() => void vi.advanceTimersByTime(TWINKLE_MS));
    expect(dimmed()).toBe(true);
  });
});

describe("modal marker", () => {
  function Dialog() {
    const ref = useRef<HTMLDivElement>(null);
    useModalKeys(ref, () => {}, () => null);
    return <div ref={ref} role="dialog" />;
  }

  it("marks the root while any modal dialog is open, nested ones included", async () => {
    const a = document.createElement("div");
    const b = document.createElement("div");
    document.body.append(a, b);
    await act(() => render(<Dialog />, a));
    await act(() => render(<Dialog />, b));
    expect(root.hasAttribute("data-zv-modal")).toBe(true);
    await act(() => render(null, a));
    expect(root.hasAttribute("data-zv-modal")).toBe(true);
    await act(() => render(null, b));
    expect(root.hasAttribute("data-zv-modal")).toBe(false);
    a.remove();
    b.remove();
  });
});
