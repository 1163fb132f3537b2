// Time rules of scheduled messages. A user picks a wall-clock time in an IANA
// zone; that time may not exist (clocks jump forward) or occur twice (clocks
// fall back), so it resolves to zero, one or two instants and the user picks.
import { normalizeTimestamp } from "../receipts/shared.ts";

export { normalizeTimestamp };

export const TIME_INVALID = "Укажите корректные дату, время и часовой пояс";
export const HORIZON_TEXT = "Выберите будущее время в пределах 366 дней";
export const HORIZON_MS = 366 * 86_400_000;

export class ScheduleTimeError extends Error {
  constructor(message: string = TIME_INVALID) {
    super(message);
    this.name = "ScheduleTimeError";
  }
}

export interface TimeCandidate {
  /** UTC timestamp with three fraction digits. */
  readonly dueAt: string;
  readonly offsetMinutes: number;
  /** "2027-03-28 02:30 · Europe/Berlin · UTC+01:00" */
  readonly label: string;
}

interface Fields {
  year: number;
  month: number;
  day: number;
  hour: number;
  minute: number;
  second: number;
}

const formatters = new Map<string, Intl.DateTimeFormat>();

export function isZoneName(zone: unknown): zone is string {
  return typeof zone === "string" && zone.length >= 1 && zone.length <= 100 && zone[0] !== "+" && zone[0] !== "-";
}

function formatterFor(zone: string): Intl.DateTimeFormat {
  if (!isZoneName(zone)) throw new ScheduleTimeError();
  let formatter = formatters.get(zone);
  if (formatter === undefined) {
    try {
      formatter = new Intl.DateTimeFormat("en-CA", {
        timeZone: zone,
        year: "numeric",
        month: "2-digit",
        day: "2-digit",
        hour: "2-digit",
        minute: "2-digit",
        second: "2-digit",
        hourCycle: "h23",
      });
    } catch {
      throw new ScheduleTimeError();
    }
    if (formatters.size >= 64) formatters.clear();
    formatters.set(zone, formatter);
  }
  return formatter;
}

/** The wall-clock fields of `instant` (ms) in `zone`. */
function localFields(instant: number, zone: string): Fields {
  const parts: Record<string, number> = {};
  let formatted: Intl.DateTimeFormatPart[];
  try {
    formatted = formatterFor(zone).formatToParts(new Date(instant));
  } catch (error) {
    if (error instanceof ScheduleTimeError) throw error;
    throw new ScheduleTimeError();
  }
  for (const part of formatted) if (part.type !== "literal") parts[part.type] = Number(part.value);
  const fields = { year: parts.year, month: parts.month, day: parts.day, hour: parts.hour % 24, minute: parts.minute, second: parts.second };
  if (!Object.values(fields).every(Number.isInteger)) throw new ScheduleTimeError();
  return fields;
}

/** The fields read as if they were UTC (ms); years below 100 stay as they are. */
function asUtc(f: Fields): number {
  const at = new Date(0);
  at.setUTCFullYear(f.year, f.month - 1, f.day);
  at.setUTCHours(f.hour, f.minute, f.second, 0);
  return at.getTime();
}

const LOCAL = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})$/;

/** A date-time input's value ("2027-03-28T02:30"), or null when it names no real minute. */
function parseLocal(local: unknown): Fields | null {
  if (typeof local !== "string") return null;
  const m = LOCAL.exec(local);
  if (!m) return null;
  const normalized = normalizeTimestamp(`${local}:00Z`);
  if (normalized === null) return null;
  const [year, month, day, hour, minute] = m.slice(1).map(Number);
  return { year, month, day, hour, minute, second: 0 };
}

const sameMinute = (a: Fields, b: Fields) =>
  a.year === b.year && a.month === b.month && a.day === b.day && a.hour === b.hour && a.minute === b.minute;

const pad = (n: number, width = 2) => String(n).padStart(width, "0");

function offsetText(minutes: number): string {
  const sign = minutes < 0 ? "\u2212" : "+";
  const abs = Math.abs(minutes);
  return `UTC${sign}${pad(Math.floor(abs / 60))}:${pad(abs % 60)}`;
}

function instantOf(timestamp: string): number {
  const normalized = normalizeTimestamp(timestamp);
  if (normalized === null) throw new ScheduleTimeError();
  return Date.parse(normalized);
}

/** The local date-time of `timestamp` in `zone` to the minute ("2027-03-28T03:30"). */
export function localTimeText(timestamp: string, zone: string): string {
  const f = localFields(instantOf(timestamp), zone);
  return `${pad(f.year, 4)}-${pad(f.month)}-${pad(f.day)}T${pad(f.hour)}:${pad(f.minute)}`;
}

function offsetAt(instant: number, zone: string): number {
  const whole = Math.floor(instant / 1000) * 1000;
  return Math.round((asUtc(localFields(whole, zone)) - whole) / 60_000);
}

/** "2027-03-28 03:30 · Europe/Berlin · UTC+02:00" */
export function scheduleLabel(timestamp: string, zone: string): string {
  const instant = instantOf(timestamp);
  return `${localTimeText(timestamp, zone).replace("T", " ")} · ${zone} · ${offsetText(offsetAt(instant, zone))}`;
}

/**
 * The instants at which the wall clock of `zone` shows `local`, earliest
 * first: none inside a gap, two inside a fold.
 */
export function resolveLocalTime(local: string, zone: string): TimeCandidate[] {
  const wanted = parseLocal(local);
  if (wanted === null) throw new ScheduleTimeError();
  formatterFor(zone);
  const s = asUtc(wanted);
  const offsets = new Set<number>();
  for (let m = -48; m <= 48; m += 3) {
    const at = s + m * 3_600_000;
    offsets.add(Math.round((asUtc(localFields(at, zone)) - at) / 60_000));
  }
  const found = new Map<number, number>();
  for (const offset of offsets) {
    const instant = s - offset * 60_000;
    if (sameMinute(localFields(instant, zone), wanted)) found.set(instant, offset);
  }
  return [...found]
    .sort(([a], [b]) => a - b)
    .map(([instant, offset]) => {
      const dueAt = new Date(instant).toISOString();
      return Object.freeze({ dueAt, offsetMinutes: offset, label: scheduleLabel(dueAt, zone) });
    });
}

/** The normalised timestamp when it lies after now and at most 366 days ahead. */
export function requireScheduleHorizon(timestamp: string, now: number = Date.now()): string {
  const normalized = normalizeTimestamp(timestamp);
  if (normalized === null) throw new ScheduleTimeError();
  const at = Date.parse(normalized);
  if (!(at > now && at <= now + HORIZON_MS)) throw new ScheduleTimeError(HORIZON_TEXT);
  return normalized;
}

/** The browser's own zone, "UTC" when it names none this module can use. */
export function browserTimeZone(): string {
  try {
    const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
    if (isZoneName(zone)) {
      formatterFor(zone);
      return zone;
    }
  } catch {
    // Fall through to UTC.
  }
  return "UTC";
}
