export { applyStoredTheme, effectiveTheme, normaliseTheme, readThemePreference, setThemePreference, themeAttributes, THEMES, THEME_KEY } from "./theme";
export type { EffectiveTheme, ThemeId, ThemeInfo } from "./theme";
export { NEUTRAL_BANNER, ProfileFinishView, STORAGE_REFUSED, StudioSettings, ThemePicker } from "./AppearanceSettings";
