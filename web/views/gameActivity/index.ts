// Game activity: the per-user setting, its section of the profile dialog and
// the reporter the workspace mounts.
export { GameActivityReporter } from "./GameActivityReporter";
export { GameActivitySettings, type GameActivitySettingsProps } from "./GameActivitySettings";
export { GAME_REPORT_INTERVAL_MS, GameReportSchedule, sendGameActivity, type GameReportDeps } from "./reporter";
export { cutGameName, GAME_NAME_LIMIT, GAME_SETTINGS_EVENT, gameSettingsKey, parseGameSettings, readGameSettings, writeGameSettings, type GameSettings } from "./settings";
