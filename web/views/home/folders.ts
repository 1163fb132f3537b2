// Conversation folders, kept per account on this device only: a JSON object
// from folder name to the ids of its conversations, in the order the user
// made them.

export const FOLDER_NAME_MAX = 24;
const STORED_TEXT_MAX = 100;
export const BUILT_IN_CHIPS = Object.freeze(["Все", "Новые", "Группы"]);

export const FOLDER_NAME_TAKEN = "Выберите другое название";
export const FOLDER_SAVE_FAILED = "Не удалось сохранить на этом устройстве";

export type Folders = ReadonlyArray<{ readonly name: string; readonly ids: readonly string[] }>;

export function folderKey(accountId: string): string {
  return "zanvo.folders.1." + accountId;
}

/** What is stored, with anything out of shape left out; unreadable storage is empty. */
export function parseFolders(raw: string | null): Folders {
  if (raw === null) return [];
  let value: unknown;
  try {
    value = JSON.parse(raw);
  } catch {
    return [];
  }
  if (typeof value !== "object" || value === null || Array.isArray(value) || Object.getPrototypeOf(value) !== Object.prototype) return [];
  const folders: { name: string; ids: string[] }[] = [];
  for (const [name, ids] of Object.entries(value as Record<string, unknown>)) {
    if (name.length > STORED_TEXT_MAX || !Array.isArray(ids)) continue;
    if (!ids.every((id) => typeof id === "string" && id.length <= STORED_TEXT_MAX)) continue;
    folders.push({ name, ids: ids as string[] });
  }
  return folders;
}

export function serializeFolders(folders: Folders): string {
  const out: Record<string, readonly string[]> = {};
  for (const f of folders) out[f.name] = f.ids;
  return JSON.stringify(out);
}

/** Why a name cannot be saved: null when it can, "" when it is empty (nothing shown). */
export function folderNameProblem(name: string, folders: Folders, editing: string | null): string | null {
  const trimmed = name.trim();
  if (trimmed === "") return "";
  const lower = trimmed.toLocaleLowerCase("ru-RU");
  const taken =
    BUILT_IN_CHIPS.some((chip) => chip.toLocaleLowerCase("ru-RU") === lower) ||
    folders.some((f) => f.name !== editing && f.name.toLocaleLowerCase("ru-RU") === lower);
  return taken ? FOLDER_NAME_TAKEN : null;
}

/** The old name's entry replaced by the new one, in its place (a new folder goes last). */
export function saveFolder(folders: Folders, editing: string | null, name: string, ids: readonly string[]): Folders {
  const entry = { name: name.trim(), ids: [...ids] };
  const at = editing === null ? -1 : folders.findIndex((f) => f.name === editing);
  if (at < 0) return [...folders, entry];
  return folders.map((f, i) => (i === at ? entry : f));
}

export function deleteFolder(folders: Folders, name: string): Folders {
  return folders.filter((f) => f.name !== name);
}

export interface FolderStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export class FolderStore {
  readonly #key: string;
  readonly #storage: () => FolderStorage | null;

  constructor(accountId: string, storage: () => FolderStorage | null = () => globalThis.localStorage ?? null) {
    this.#key = folderKey(accountId);
    this.#storage = storage;
  }

  read(): Folders {
    try {
      return parseFolders(this.#storage()?.getItem(this.#key) ?? null);
    } catch {
      return [];
    }
  }

  /** False when the folders could not be stored (the caller shows why). */
  write(folders: Folders): boolean {
    try {
      const storage = this.#storage();
      if (!storage) return false;
      const text = serializeFolders(folders);
      storage.setItem(this.#key, text);
      return storage.getItem(this.#key) === text;
    } catch {
      return false;
    }
  }
}
