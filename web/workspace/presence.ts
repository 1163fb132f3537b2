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

/** What the user can choose, in the order offered. */
export const PRESENCE_MODES: readonly { value: PresenceMode; label: string; description: string }[] = Object.freeze([
  { value: "online", label: "В сети", description: "Вы доступны для общения" },
  { value: "idle", label: "Отошёл", description: "Вы временно не у компьютера" },
  { value: "dnd", label: "Не беспокоить", description: "Звуки уведомлений отключены" },
  { value: "invisible", label: "Невидимый", description: "Другие увидят вас не в сети" },
]);

export const CUSTOM_STATUS_LIMIT = 128;

export function modeDescription(mode: PresenceMode): string {
  return PRESENCE_MODES.find((m) => m.value === mode)!.description;
}

const relative = new Intl.RelativeTimeFormat("ru", { numeric: "auto" });
const dayMonth = new Intl.DateTimeFormat("ru-RU", { day: "numeric", month: "short" });

/** "Был(а) …" from `last_seen_at`, or null when there is no readable time. */
export function lastSeenText(lastSeenAt: string | null | undefined, now: number = Date.now()): string | null {
  if (typeof lastSeenAt !== "string") return null;
  const at = Date.parse(lastSeenAt);
  if (!Number.isFinite(at)) return null;
  const seconds = Math.max(0, Math.round((now - at) / 1000));
  if (seconds < 60) return "Был(а) только что";
  if (seconds < 3_600) return "Был(а) " + relative.format(-Math.round(seconds / 60), "minute");
  if (seconds < 86_400) return "Был(а) " + relative.format(-Math.round(seconds / 3_600), "hour");
  if (seconds < 604_800) return "Был(а) " + relative.format(-Math.round(seconds / 86_400), "day");
  return "Был(а) " + dayMonth.format(at);
}

/** The custom status; else the last-seen text of someone away; else the label. */
export function statusLine(presence: Presence, now: number = Date.now()): string {
  if (presence.custom_status) return presence.custom_status;
  if (presence.status === "offline" || presence.status === "unknown") {
    const seen = lastSeenText(presence.last_seen_at, now);
    if (seen) return seen;
  }
  return STATUS_LABELS[presence.status];
}

/** The label, and the status line after it when that says something else. */
export function presenceLine(presence: Presence, now: number = Date.now()): string {
  const label = STATUS_LABELS[presence.status];
  const line = statusLine(presence, now);
  return line === label ? label : label + " · " + line;
}

/** The body of PATCH "/social/presence". */
export function presenceRequest(mode: PresenceMode, customStatus: string): { mode: PresenceMode; custom_status: string | null } {
  const trimmed = customStatus.trim();
  return { mode, custom_status: trimmed === "" ? null : trimmed };
}

/** A 404 from the presence calls: this server keeps no presence. */
export function presenceUnsupported(error: unknown): boolean {
  return (error as { status?: unknown } | null)?.status === 404;
}
