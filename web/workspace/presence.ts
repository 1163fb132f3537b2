// Presence as the workspace shows it: read from the presence calls, the
// members' records and the social socket, normalised once.
import { isObject } from "../net";

export type PresenceStatus = "online" | "idle" | "dnd" | "invisible" | "offline" | "unknown";
export type PresenceMode = "online" | "idle" | "dnd" | "invisible";

export interface Presence {
  readonly status: PresenceStatus;
  readonly custom_status: string | null;
  readonly last_seen_at: string | null;
  readonly game?: string | null;
}

export interface OwnPresence extends Presence {
  readonly mode: PresenceMode | null;
}

const STATUSES: readonly string[] = ["online", "idle", "dnd", "invisible", "offline", "unknown"];
const MODES: readonly string[] = ["online", "idle", "dnd", "invisible"];

export const UNKNOWN_PRESENCE: Presence = Object.freeze({ status: "unknown", custom_status: null, last_seen_at: null });

export const STATUS_LABELS: Readonly<Record<PresenceStatus, string>> = Object.freeze({
  online: "В сети",
  idle: "Отошёл",
  dnd: "Не беспокоить",
  invisible: "Невидимый",
  offline: "Не в сети",
  unknown: "Статус неизвестен",
});

function cutText(value: unknown, max: number): string | null {
  if (typeof value !== "string") return null;
  const trimmed = value.trim();
  if (trimmed === "") return null;
  return Array.from(trimmed).slice(0, max).join("");
}

export function readPresence(value: unknown): Presence {
  if (!isObject(value)) return UNKNOWN_PRESENCE;
  const status = (STATUSES.includes(value.status as string) ? value.status : "unknown") as PresenceStatus;
  const presence: { -readonly [K in keyof Presence]: Presence[K] } = {
    status,
    custom_status: cutText(value.custom_status, 128),
    last_seen_at: cutText(value.last_seen_at, 64),
  };
  if (status === "online" || status === "idle" || status === "dnd") presence.game = cutText(value.game, 80);
  return presence;
}

export function readOwnPresence(value: unknown): OwnPresence {
  const mode = isObject(value) && MODES.includes(value.mode as string) ? (value.mode as PresenceMode) : null;
  return { ...readPresence(value), mode };
}

/** The mode the user chose, else the one their status stands for, else "online". */
export function effectiveMode(presence: OwnPresence): PresenceMode {
  if (presence.mode) return presence.mode;
  return MODES.includes(presence.status) ? (presence.status as PresenceMode) : "online";
}

/** A map by user id from a list of entries or an object keyed by user id. */
export function readPresenceMap(value: unknown): Map<string, Presence> {
  const map = new Map<string, Presence>();
  if (Array.isArray(value)) {
    for (const entry of value) {
      if (!isObject(entry) || typeof entry.user_id !== "string") continue;
      map.set(entry.user_id, readPresence(isObject(entry.presence) ? entry.presence : entry));
    }
  } else if (isObject(value)) {
    for (const [userId, presence] of Object.entries(value)) map.set(userId, readPresence(presence));
  }
  return map;
}

export function isOnline(presence: Presence | undefined): boolean {
  return presence?.status === "online" || presence?.status === "idle" || presence?.status === "dnd";
}
