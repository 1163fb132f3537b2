// The user's game activity choice, kept per user on this device.

export const GAME_SETTINGS_EVENT = "zanvo:game-settings";
export const GAME_NAME_LIMIT = 80;

export interface GameSettings {
  enabled: boolean;
  automatic: boolean;
  manual: string;
}

export const GAME_SETTINGS_OFF: GameSettings = Object.freeze({ enabled: false, automatic: false, manual: "" });

export function gameSettingsKey(userId: string): string {
  return "zanvo.game." + userId;
}

/** Cut by code points, so no surrogate pair is split. */
export function cutGameName(value: string): string {
  const points = Array.from(value);
  return points.length > GAME_NAME_LIMIT ? points.slice(0, GAME_NAME_LIMIT).join("") : value;
}

/** Anything that is not exactly the stored shape reads as off. */
export function parseGameSettings(raw: string | null): GameSettings {
  if (raw === null) return GAME_SETTINGS_OFF;
  let value: unknown;
  try {
    value = JSON.parse(raw);
  } catch {
    return GAME_SETTINGS_OFF;
  }
  if (typeof value !== "object" || value === null || Array.isArray(value)) return GAME_SETTINGS_OFF;
  const record = value as Record<string, unknown>;
  return {
    enabled: record.enabled === true,
    automatic: record.automatic === true,
    manual: typeof record.manual === "string" ? cutGameName(record.manual) : "",
  };
}

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function readGameSettings(userId: string): GameSettings {
  try {
    return parseGameSettings(storage()?.getItem(gameSettingsKey(userId)) ?? null);
  } catch {
    return GAME_SETTINGS_OFF;
  }
}

/** Stores the whole record and tells the reporter; false when the device refused. */
export function writeGameSettings(userId: string, settings: GameSettings): boolean {
  const record: GameSettings = { enabled: settings.enabled, automatic: settings.automatic, manual: cutGameName(settings.manual) };
  let stored = false;
  try {
    const s = storage();
    if (s) {
      s.setItem(gameSettingsKey(userId), JSON.stringify(record));
      stored = true;
    }
  } catch {
    stored = false;
  }
  window.dispatchEvent(new CustomEvent(GAME_SETTINGS_EVENT));
  return stored;
}
