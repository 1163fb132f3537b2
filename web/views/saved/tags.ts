// Tags of saved items, kept per account on this device only: a JSON object
// from saved-item id to its tag texts.

export const TAG_MAX = 26;
const STORED_TEXT_MAX = 100;
export const TAG_SAVE_FAILED = "Не удалось сохранить на этом устройстве";

export type SavedTags = Readonly<Record<string, readonly string[]>>;

export function tagsKey(accountId: string): string {
  return "zanvo.saved.tags.1." + accountId;
}

/** What is stored, with anything out of shape left out; unreadable storage is empty. */
export function parseTags(raw: string | null): SavedTags {
  if (raw === null) return {};
  let value: unknown;
  try {
    value = JSON.parse(raw);
  } catch {
    return {};
  }
  if (typeof value !== "object" || value === null || Array.isArray(value) || Object.getPrototypeOf(value) !== Object.prototype) return {};
  const out: Record<string, string[]> = Object.create(null);
  for (const [id, tags] of Object.entries(value as Record<string, unknown>)) {
    if (id.length > STORED_TEXT_MAX || !Array.isArray(tags)) continue;
    if (!tags.every((t) => typeof t === "string" && t.length <= STORED_TEXT_MAX)) continue;
    out[id] = [...new Set(tags as string[])];
  }
  return out;
}

/** The tag as kept: leading number signs dropped, trimmed, lower-cased; null when empty or too long. */
export function normalizeTag(text: string): string | null {
  const tag = text.trim().replace(/^#+/, "").trim().toLowerCase();
  return tag === "" || tag.length > TAG_MAX ? null : tag;
}

export function addTag(tags: SavedTags, id: string, text: string): SavedTags {
  const tag = normalizeTag(text);
  const current = tags[id] ?? [];
  if (tag === null || current.includes(tag)) return tags;
  return { ...tags, [id]: [...current, tag] };
}

export function removeTag(tags: SavedTags, id: string, tag: string): SavedTags {
  const current = tags[id];
  if (!current) return tags;
  const rest = current.filter((t) => t !== tag);
  const next = { ...tags };
  if (rest.length === 0) delete next[id];
  else next[id] = rest;
  return next;
}

export function dropItem(tags: SavedTags, id: string): SavedTags {
  if (!(id in tags)) return tags;
  const next = { ...tags };
  delete next[id];
  return next;
}

/** Every tag on the given items, in locale order. */
export function tagsInUse(tags: SavedTags, ids: readonly string[]): string[] {
  const found = new Set<string>();
  for (const id of ids) for (const t of tags[id] ?? []) found.add(t);
  return [...found].sort((a, b) => a.localeCompare(b, "ru"));
}

export interface TagStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export class TagStore {
  readonly #key: string;
  readonly #storage: () => TagStorage | null;

  constructor(accountId: string, storage: () => TagStorage | null = () => globalThis.localStorage ?? null) {
    this.#key = tagsKey(accountId);
    this.#storage = storage;
  }

  read(): SavedTags {
    try {
      return parseTags(this.#storage()?.getItem(this.#key) ?? null);
    } catch {
      return {};
    }
  }

  /** False when the device did not keep them. */
  write(tags: SavedTags): boolean {
    try {
      const storage = this.#storage();
      if (!storage) return false;
      const text = JSON.stringify(tags);
      storage.setItem(this.#key, text);
      return storage.getItem(this.#key) === text;
    } catch {
      return false;
    }
  }
}
