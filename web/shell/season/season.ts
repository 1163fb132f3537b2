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

/** Mirrors the active season and the power-saving switch onto the root element. */
export function applySeasonAttributes(doc: Document = document, date: Date = new Date()): ActiveSeason | null {
  const root = doc.documentElement;
  const season = activeSeason(seasonTheme(), date);
  if (season) {
    root.setAttribute("data-winter", season);
    const c = SEASON_COLOURS[season];
    root.style.setProperty("--zv-ice", c.ice);
    root.style.setProperty("--zv-glow", c.glow);
    root.style.setProperty("--zv-night", c.night);
    root.style.setProperty("--zv-low", c.low);
    root.style.setProperty("--zv-sky", c.sky);
  } else {
    root.removeAttribute("data-winter");
    for (const name of ["--zv-ice", "--zv-glow", "--zv-night", "--zv-low", "--zv-sky"]) root.style.removeProperty(name);
  }
  if (studioSwitch("eco")) root.setAttribute("data-zv-eco", "");
  else root.removeAttribute("data-zv-eco");
  return season;
}
