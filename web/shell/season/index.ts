export { activeSeason, applySeasonAttributes, greeting, SEASON_COLOURS, SEASON_THEMES, seasonTheme } from "./season";
export type { ActiveSeason, SeasonTheme } from "./season";
export { readZv, studioSwitch, writeZv } from "./storage";
export type { StudioSwitch } from "./storage";
export { useSeason } from "./useSeason";
export { HolidayOverlay } from "./HolidayOverlay";
export { Skyline } from "./Skyline";
export type { SkylineScene } from "./Skyline";
export { SeasonSettings } from "./SeasonSettings";
