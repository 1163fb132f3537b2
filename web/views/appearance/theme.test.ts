import { afterEach, describe, expect, it, vi } from "vitest";
import { applyStoredTheme, normaliseTheme, setThemePreference, themeAttributes, THEME_KEY } from "./theme";

function fakeSystem(dark: boolean | null) {
  const listeners = new Set<() => void>();
  const query = {
    get matches() {
      return state.dark;
    },
    addEventListener: (_: string, fn: () => void) => listeners.add(fn),
    removeEventListener: (_: string, fn: () => void) => listeners.delete(fn),
  };
  const state = { dark: dark ?? true };
  vi.stubGlobal("matchMedia", dark === null ? undefined : () => query);
  return {
    listeners,
    switchTo(next: boolean) {
      state.dark = next;
      for (const fn of [...listeners]) fn();
    },
  };
}

const root = () => document.documentElement;

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  localStorage.clear();
});

describe("theme preference", () => {
  it.each([
    ["dark", "midnight"],
    ["midnight", "midnight"],
    ["oled", "oled"],
    ["light", "light"],
    ["Light", "system"],
    ["", "system"],
    [null, "system"],
    [undefined, "system"],
    ["dark ", "system"],
  ])("stored %j reads as %s", (stored, expected) => {
    expect(normaliseTheme(stored)).toBe(expected);
  });

  it.each([
    ["system", true, "midnight", "dark"],
    ["system", false, "light", "light"],
    ["light", true, "light", "light"],
    ["violet", false, "violet", "dark"],
    ["ocean", false, "ocean", "dark"],
    ["oled", true, "oled", "dark"],
  ] as const)("%s with a dark system %s shows %s in the %s scheme", (pref, dark, theme, scheme) => {
    expect(themeAttributes(pref, dark)).toEqual({ "data-theme": theme, "data-theme-preference": pref, colorScheme: scheme });
  });

  it("a stored older 'dark' is applied as midnight before rendering, an unknown value as the system's", () => {
    fakeSystem(false);
    localStorage.setItem(THEME_KEY, "dark");
    expect(applyStoredTheme()).toBe("midnight");
    expect([root().dataset.theme, root().dataset.themePreference, root().style.colorScheme]).toEqual(["midnight", "midnight", "dark"]);
    localStorage.setItem(THEME_KEY, "sepia");
    expect(applyStoredTheme()).toBe("system");
    expect(root().dataset.theme).toBe("light");
  });

  it("without the media query the system preference is dark", () => {
    fakeSystem(null);
    localStorage.removeItem(THEME_KEY);
    applyStoredTheme();
    expect(root().dataset.theme).toBe("midnight");
  });

  it("'system' follows the device until another preference is chosen", () => {
    const system = fakeSystem(true);
    setThemePreference("system");
    expect(root().dataset.theme).toBe("midnight");
    system.switchTo(false);
    expect(root().dataset.theme).toBe("light");
    setThemePreference("ocean");
    expect(system.listeners.size).toBe(0);
    system.switchTo(true);
    expect(root().dataset.theme).toBe("ocean");
    expect(localStorage.getItem(THEME_KEY)).toBe("ocean");
  });

  it("a storage that refuses still applies the theme", () => {
    fakeSystem(true);
    vi.spyOn(localStorage, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    expect(setThemePreference("violet")).toBe("violet");
    expect(root().dataset.theme).toBe("violet");
  });
});
