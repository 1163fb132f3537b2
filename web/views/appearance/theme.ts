// The interface theme: a per-device preference applied to the root element
// before the first render, and followed live while it is "system".
import { pageStorage } from "../../net/storage.ts";

export type ThemeId = "system" | "light" | "midnight" | "violet" | "ocean" | "oled";
export type EffectiveTheme = Exclude<ThemeId, "system">;

export interface ThemeInfo {
  id: ThemeId;
  name: string;
  description: string;
  preview: readonly [string, string, string];
}

/** In the order the picker shows them. */
export const THEMES: readonly ThemeInfo[] = [
  { id: "system", name: "Системная", description: "Как на устройстве · меняется автоматически", preview: ["#f5f6fb", "#0b0d12", "#5865d8"] },
  { id: "light", name: "Светлая", description: "Светлые поверхности и мягкий индиго", preview: ["#f5f6fb", "#ffffff", "#5865d8"] },
  { id: "midnight", name: "Midnight", description: "Графит и индиго", preview: ["#0b0d12", "#7c8cff", "#a477ff"] },
  { id: "violet", name: "Nitro Violet", description: "Глубокий фиолетовый неон", preview: ["#100b1b", "#c56cff", "#7657ff"] },
  { id: "ocean", name: "Deep Ocean", description: "Холодный синий и бирюза", preview: ["#071116", "#38d9c5", "#4d8dff"] },
  { id: "oled", name: "OLED Black", description: "Чистый чёрный и контраст", preview: ["#000000", "#ff66b3", "#a87cff"] },
];

export const THEME_KEY = "zanvo.theme";
const DARK_QUERY = "(prefers-color-scheme: dark)";

/** A stored or chosen value as a preference: "dark" is the older name of "midnight"; anything unknown is "system". */
export function normaliseTheme(value: unknown): ThemeId {
  if (value === "dark") return "midnight";
  return THEMES.some((t) => t.id === value) ? (value as ThemeId) : "system";
}

export function effectiveTheme(preference: ThemeId, systemDark: boolean): EffectiveTheme {
  if (preference === "system") return systemDark ? "midnight" : "light";
  return preference;
}

/** The attributes and colour scheme the root element gets for a preference. */
export function themeAttributes(preference: ThemeId, systemDark: boolean) {
  const theme = effectiveTheme(preference, systemDark);
  return { "data-theme": theme, "data-theme-preference": preference, colorScheme: theme === "light" ? "light" : "dark" } as const;
}

function darkQuery(): MediaQueryList | null {
  try {
    return typeof window.matchMedia === "function" ? window.matchMedia(DARK_QUERY) : null;
  } catch {
    return null;
  }
}

/** Dark is assumed when the query cannot be evaluated. */
function systemPrefersDark(query = darkQuery()): boolean {
  return query ? query.matches : true;
}

function applyTheme(preference: ThemeId, systemDark: boolean): void {
  const root = document.documentElement;
  const attrs = themeAttributes(preference, systemDark);
  root.setAttribute("data-theme", attrs["data-theme"]);
  root.setAttribute("data-theme-preference", attrs["data-theme-preference"]);
  root.style.colorScheme = attrs.colorScheme;
}

export function readThemePreference(): ThemeId {
  try {
    return normaliseTheme(pageStorage()?.getItem(THEME_KEY));
  } catch {
    return "system";
  }
}

let stopFollowing: (() => void) | null = null;

// Only "system" follows the device; any later choice ends it.
function follow(preference: ThemeId): void {
  stopFollowing?.();
  stopFollowing = null;
  if (preference !== "system") return;
  const query = darkQuery();
  if (!query) return;
  const changed = () => applyTheme("system", query.matches);
  if (typeof query.addEventListener === "function") {
    query.addEventListener("change", changed);
    stopFollowing = () => query.removeEventListener("change", changed);
  } else if (typeof query.addListener === "function") {
    query.addListener(changed);
    stopFollowing = () => query.removeListener(changed);
  }
}

/** Runs before the first render (and again when a profile import may have brought a theme). */
export function applyStoredTheme(): ThemeId {
  const preference = readThemePreference();
  applyTheme(preference, systemPrefersDark());
  follow(preference);
  return preference;
}

/** Applies, stores (a refusing storage is ignored) and, for "system", follows the device. */
export function setThemePreference(value: unknown): ThemeId {
  const preference = normaliseTheme(value);
  applyTheme(preference, systemPrefersDark());
  try {
    pageStorage()?.setItem(THEME_KEY, preference);
  } catch {
    // The theme still applies for this page; the default returns after a reload.
  }
  follow(preference);
  return preference;
}
