// The part of the notification preferences that the chat server sees: the
// desktop flag and the per-channel and per-community levels, nothing else.
import { isUuid } from "../../net/ids.ts";

export type ScopeLevel = "all" | "mentions" | "muted";

export interface PushPreferences {
  /** System notifications allowed ("Системные уведомления"). */
  desktop: boolean;
  /** "channel:<uuid>" or "space:<uuid>" to a level. */
  scopes: Readonly<Record<string, string>>;
}

export const MAX_SCOPES = 1000;

const LEVELS: ReadonlySet<string> = new Set(["all", "mentions", "muted"]);

function isScopeKey(key: string): boolean {
  const parts = key.split(":");
  return parts.length === 2 && (parts[0] === "channel" || parts[0] === "space") && isUuid(parts[1]);
}

/** The record sent with a device registration. */
export function filterPreferences(preferences: PushPreferences): { desktop: boolean; scopes: Record<string, ScopeLevel> } {
  const scopes: Record<string, ScopeLevel> = {};
  let kept = 0;
  const source = typeof preferences.scopes === "object" && preferences.scopes !== null ? preferences.scopes : {};
  for (const [key, level] of Object.entries(source)) {
    if (kept >= MAX_SCOPES) break;
    if (!isScopeKey(key) || typeof level !== "string" || !LEVELS.has(level)) continue;
    scopes[key] = level as ScopeLevel;
    kept += 1;
  }
  return { desktop: preferences.desktop === true, scopes };
}

/** Equal keys mean equal records as the server would see them. */
export function preferencesKey(preferences: PushPreferences): string {
  return JSON.stringify(filterPreferences(preferences));
}
