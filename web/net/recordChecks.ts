// The small checks both record readers build on. Each refuses the whole
// answer as an unexpected answer.
import { unexpectedAnswer } from "./errors.ts";

export function fail(): never {
  throw unexpectedAnswer();
}

export function text(value: unknown, min: number, max: number): string {
  if (typeof value !== "string" || value.length < min || value.length > max) fail();
  return value;
}

export function optionalText(value: unknown, max: number): string | null {
  return value === null || value === undefined ? null : text(value, 0, max);
}

export function list<T>(value: unknown, read: (entry: unknown) => T): T[] {
  if (!Array.isArray(value)) fail();
  return value.map(read);
}
