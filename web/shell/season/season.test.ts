import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { activeSeason, applySeasonAttributes, greeting, seasonTheme } from "./season";
import { readZv, studioSwitch, writeZv } from "./storage";

const day = (y: number, m: number, d: number) => new Date(y, m - 1, d, 12);

describe("season dates", () => {
  it.each([
    [day(2026, 12, 9), null],
    [day(2026, 12, 10), "fir"],
    [day(2027, 1, 14), "fir"],
    [day(2027, 1, 15), null],
    [day(2026, 7, 1), null],
  ])("auto on %s", (date, expected) => {
    expect(activeSeason("auto", date)).toBe(expected);
  });

  it("explicit themes ignore the date, off shows nothing", () => {
    expect(activeSeason("berry", day(2026, 7, 1))).toBe("berry");
    expect(activeSeason("off", day(2026, 12, 31))).toBeNull();
  });

  it("greets the coming year in December only", () => {
    expect(greeting(day(2026, 12, 31))).toBe("С наступающим 2027!");
    expect(greeting(day(2027, 1, 1))).toBe("С Новым годом!");
  });
});

describe("season storage", () => {
  beforeEach(() => localStorage.clear());
  afterEach(() => vi.restoreAllMocks());

  it("an unknown stored theme counts as auto", () => {
    localStorage.setItem("zv.winter", "spring");
    expect(seasonTheme()).toBe("auto");
    localStorage.setItem("zv.winter", "frost");
    expect(seasonTheme()).toBe("frost");
  });

  it("a write dispatches zv:studio; a refused write dispatches nothing", () => {
    const seen = vi.fn();
    window.addEventListener("zv:studio", seen);
    expect(writeZv("snow", "0")).toBe(true);
    expect(readZv("snow", "1")).toBe("0");
    const refuse = vi.spyOn(window.localStorage, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    expect(writeZv("snow", "1")).toBe(false);
    refuse.mockRestore();
    expect(readZv("snow", "1")).toBe("0");
    expect(seen).toHaveBeenCalledTimes(1);
    window.removeEventListener("zv:studio", seen);
  });

  it("studio switches: missing is the default, only 1 is on", () => {
    expect(studioSwitch("beacon")).toBe(true);
    expect(studioSwitch("eco")).toBe(false);
    localStorage.setItem("zv.studio.beacon", "true");
    expect(studioSwitch("beacon")).toBe(false);
    localStorage.setItem("zv.studio.eco", "1");
    expect(studioSwitch("eco")).toBe(true);
  });

  it("applies the season and power-saving attributes to the root", () => {
    localStorage.setItem("zv.winter", "berry");
    localStorage.setItem("zv.studio.eco", "1");
    applySeasonAttributes(document, day(2026, 7, 1));
    expect(document.documentElement.getAttribute("data-winter")).toBe("berry");
    expect(document.documentElement.style.getPropertyValue("--zv-night")).toBe("#3d142b");
    expect(document.documentElement.hasAttribute("data-zv-eco")).toBe(true);
    localStorage.setItem("zv.winter", "off");
    localStorage.removeItem("zv.studio.eco");
    applySeasonAttributes(document, day(2026, 12, 20));
    expect(document.documentElement.hasAttribute("data-winter")).toBe(false);
    expect(document.documentElement.hasAttribute("data-zv-eco")).toBe(false);
  });
});
