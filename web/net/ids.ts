// Identifiers that go into request paths or queries. They come from the
// server or the page, so each is checked to be a UUID and then encoded.

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

export const INVALID_IDENTIFIER = "Некорректный идентификатор";

export function isUuid(value: unknown): value is string {
  return typeof value === "string" && UUID.test(value);
}

/** The identifier ready for a path segment or query value; a TypeError for anything but a UUID. */
export function pathId(value: unknown): string {
  if (!isUuid(value)) throw new TypeError(INVALID_IDENTIFIER);
  return encodeURIComponent(value);
}
