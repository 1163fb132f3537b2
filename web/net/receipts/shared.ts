// Pieces the three receipt families share: identifiers, the genuine-record
// check and the timestamp form the scheduled payloads use.
import { abortError } from "../abort.ts";
import { AccountGuard, type AccountSnapshot } from "../tokens.ts";

const LOWER_UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

/** An operation identifier as this client makes them: a UUID in lower-case hyphenated form. */
export function isOperationId(value: unknown): value is string {
  return typeof value === "string" && LOWER_UUID.test(value);
}

/** A fresh random (version 4) operation identifier. */
export function newOperationId(): string {
  return crypto.randomUUID().toLowerCase();
}

/** Fails with the AbortError `message` once `owner` is stale or `signal` fired. */
export function checkOwner(owner: AccountSnapshot, signal: AbortSignal | null | undefined, message?: string): void {
  if (signal?.aborted || !AccountGuard.isCurrent(owner)) throw abortError(message);
}

const TIMESTAMP = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,6}))?(?:Z|([+-])(\d{2}):(\d{2}))$/;

/**
 * A timestamp text in its UTC form with three fraction digits ("2027-01-02T03:04:05.678Z"),
 * or null when it does not follow the grammar or names no real moment.
 */
export function normalizeTimestamp(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const m = TIMESTAMP.exec(value);
  if (!m) return null;
  const [year, month, day, hour, minute, second] = m.slice(1, 7).map(Number);
  if (year < 1 || month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59) return null;
  const monthStart = new Date(0);
  monthStart.setUTCFullYear(year, month, 0);
  if (day < 1 || day > monthStart.getUTCDate()) return null;
  const offsetHours = m[9] === undefined ? 0 : Number(m[9]);
  const offsetMinutes = m[10] === undefined ? 0 : Number(m[10]);
  if (offsetHours > 23 || offsetMinutes > 59) return null;
  const sign = m[8] === "-" ? -1 : 1;
  const fraction = Math.floor(Number(((m[7] ?? "") + "000000").slice(0, 6)) / 1000);
  const at = new Date(0);
  at.setUTCFullYear(year, month - 1, day);
  at.setUTCHours(hour, minute, second, fraction);
  const ms = at.getTime() - sign * (offsetHours * 60 + offsetMinutes) * 60_000;
  const out = new Date(ms);
  if (!Number.isFinite(ms) || out.getUTCFullYear() < 1 || out.getUTCFullYear() > 9999) return null;
  return out.toISOString();
}
