// The account's notification preferences on this device. Whatever the storage
// holds is read defensively: a broken or foreign value falls back field by
// field to the defaults instead of failing.
import { isObject } from "../net/records.ts";

export type ScopeLevel = "all" | "mentions" | "muted";

export interface NotificationPreferences {
  /** System notifications ("Системные уведомления"). */
  readonly desktop: boolean;
  /** Sound for new messages and meet-up reminders. */
  readonly messages: boolean;
  /** Sound when people join or leave the current voice room. */
  readonly voice: boolean;
  /** 0..1. */
  readonly volume: number;
  /** Message text and caller name in notifications. */
  readonly previews: boolean;
  /** "space:<id>" or "channel:<id>" to a level. */
  readonly scopes: Readonly<Record<string, ScopeLevel>>;
}

export const DEFAULT_PREFERENCES: NotificationPreferences = Object.freeze({
  desktop: true,
  messages: true,
  voice: true,
  volume: 0.65,
  previews: false,
  scopes: Object.freeze({}),
});

export const MAX_SCOPES = 1000;

const SCOPE_KEY = /^(space|channel):[0-9a-fA-F-]{36}$/;
const LEVELS: ReadonlySet<string> = new Set(["all", "mentions", "muted"]);
const FLAGS = ["desktop", "messages", "voice", "previews"] as const;

export function preferencesStorageKey(userId: string): string {
  return `zanvo.notifications.${userId}`;
}

export function spaceScope(spaceId: string): string {
  return `space:${spaceId}`;
}

export function channelScope(channelId: string): string {
  return `channel:${channelId}`;
}

/** Only the first 1,000 entries are looked at; of those, well-formed keys with a known level stay. */
function readScopes(value: unknown): Record<string, ScopeLevel> {
  const scopes: Record<string, ScopeLevel> = {};
  if (!isObject(value)) return scopes;
  let seen = 0;
  for (const [key, level] of Object.entries(value)) {
    if (seen++ >= MAX_SCOPES) break;
    if (SCOPE_KEY.test(key) && typeof level === "string" && LEVELS.has(level)) scopes[key] = level as ScopeLevel;
  }
  return scopes;
}

/** Any value to a complete record: each field that fails its rule keeps its default. */
export function normalizePreferences(value: unknown): NotificationPreferences {
  if (!isObject(value)) return DEFAULT_PREFERENCES;
  const read = { ...DEFAULT_PREFERENCES } as { -readonly [K in keyof NotificationPreferences]: NotificationPreferences[K] };
  for (const flag of FLAGS) {
    if (typeof value[flag] === "boolean") read[flag] = value[flag] as boolean;
  }
  const volume = value.volume;
  if (typeof volume === "number" && Number.isFinite(volume)) read.volume = Math.min(1, Math.max(0, volume));
  read.scopes = readScopes(value.scopes);
  return read;
}

/** The stored text (or null when nothing is stored) to preferences. */
export function parsePreferences(text: string | null): NotificationPreferences {
  if (text === null) return DEFAULT_PREFERENCES;
  try {
    return normalizePreferences(JSON.parse(text));
  } catch {
    return DEFAULT_PREFERENCES;
  }
}

export function loadPreferences(storage: Storage | null, userId: string): NotificationPreferences {
  try {
    return parsePreferences(storage?.getItem(preferencesStorageKey(userId)) ?? null);
  } catch {
    return DEFAULT_PREFERENCES;
  }
}

/** Stores the whole record; a storage that refuses leaves the preferences in effect for this page only. */
export function savePreferences(storage: Storage | null, userId: string, preferences: NotificationPreferences): void {
  try {
    storage?.setItem(preferencesStorageKey(userId), JSON.stringify(preferences));
  } catch {
    // Private mode or a full quota: nothing to tell the user.
  }
}
