// The winter season: its themes, the automatic period and the greeting.
import { readZv, studioSwitch } from "./storage";

export type SeasonTheme = "auto" | "frost" | "fir" | "berry" | "off";
export type ActiveSeason = "frost" | "fir" | "berry";

export interface SeasonThemeInfo {
  id: SeasonTheme;
  label: string;
  swatch: readonly string[];
}

export const SEASON_THEMES: readonly SeasonThemeInfo[] = [
  { id: "auto", label: "По сезону", swatch: ["#122f53", "#6ef5db", "#ffdfab"] },
  { id: "frost", label: "Иней", swatch: ["#172852", "#8cc7ff", "#b29dff"] },
  { id: "fir", label: "Хвоя", swatch: ["#0d403e", "#71e1b5", "#ffd58a"] },
  { id: "berry", label: "Рябина", swatch: ["#501735", "#fb8296", "#ffe1b0"] },
  { id: "off", label: "Без праздника", swatch: [] },
];

export interface SeasonColours {
  ice: string;
  glow: string;
  night: string;
  low: string;
  sky: string;
}

export const SEASON_COLOURS: Record<ActiveSeason, SeasonColours> = {
  fir: { ice: "#77e6c6", glow: "#ffc479", night: "#0b2833", low: "#144348", sky: "#328079" },
  frost: { ice: "#91dfff", glow: "#ceabff", night: "#17224a", low: "#263c74", sky: "#5677c3" },
  berry: { ice: "#ffa6af", glow: "#ffd498", night: "#3d142b", low: "#68213d", sky: "#af4868" },
};

const THEME_IDS = new Set<string>(SEASON_THEMES.map((t) => t.id));

/** The stored season theme; anything that is not one of the five ids counts as "auto". */
export function seasonTheme(): SeasonTheme {
  const stored = readZv("winter", "auto");
  return THEME_IDS.has(stored) ? (stored as SeasonTheme) : "auto";
}

/** "auto" is the fir season from 10 December to 14 January inclusive, by local date. */
export function activeSeason(theme: SeasonTheme, date: Date = new Date()): ActiveSeason | null {
  if (theme === "off") return null;
  if (theme !== "auto") return theme;
  const month = date.getMonth();
  const day = date.getDate();
  if ((month === 11 && day >= 10) || (month === 0 && day <= 14)) return "fir";
  return null;
}

export function greeting(date: Date = new Date()): string {
  return date.getMonth() === 11 ? `С наступающим ${date.getFullYear() + 1}!` : "С Новым годом!";
}

const COLOUR_NAMES = ["ice", "glow", "night", "low", "sky"] as const;

// "#rrggbb" as "r, g, b", so style sheets can mix a season colour in with rgba().
function channels(hex: string): string {
  const n = parseInt(hex.slice(1), 16);
  return `${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}`;
}

// Writes only what changes: the hook runs this on every render of its users.
function toggle(root: Element, name: string, on: boolean) {
  if (on && !root.hasAttribute(name)) root.setAttribute(name, "");
  else if (!on && root.hasAttribute(name)) root.removeAttribute(name);
}

function setStyle(root: HTMLElement, name: string, value: string | null) {
  if (root.style.getPropertyValue(name) === (value ?? "")) return;
  if (value === null) root.style.removeProperty(name);
  else root.style.setProperty(name, value);
}

/**
 * Mirrors the active season, its colours and the power-saving switch onto the root element,
 * and "data-zv-away" while the page is hidden, so the decorations can stand still.
 */
export function applySeasonAttributes(doc: Document = document, date: Date = new Date()): ActiveSeason | null {
  const root = doc.documentElement;
  const season = activeSeason(seasonTheme(), date);
  if (season && root.getAttribute("data-winter") !== season) root.setAttribute("data-winter", season);
  if (!season) toggle(root, "data-winter", false);
  const c = season ? SEASON_COLOURS[season] : null;
  for (const name of COLOUR_NAMES) {
    setStyle(root, `--zv-${name}`, c ? c[name] : null);
    setStyle(root, `--zv-${name}-rgb`, c ? channels(c[name]) : null);
  }
  toggle(root, "data-zv-eco", studioSwitch("eco"));
  toggle(root, "data-zv-away", doc.visibilityState === "hidden");
  return season;
}
