// The files of the message being written: each is uploaded as soon as it is
// added, one request at a time, so that sending only names their ids.
import { errorText } from "../../net/errors.ts";
import { AccountGuard } from "../../net/tokens.ts";
import { UPLOAD_NOT_CONFIRMED, type UploadRecord } from "../../net/upload.ts";
import { ATTACHMENT_MAX_BYTES, ATTACHMENTS_PER_MESSAGE, FILE_NAME_MAX_LENGTH } from "../../media/preview/limits.ts";

export const TOO_MANY_FILES = "В одном сообщении — не больше 5 файлов";
export const FILE_SIZE_RULE = "Размер каждого файла: от 1 байта до 20 МБ";
export const ENTRY_GONE = "Вложение больше не доступно";
export const FILE_NAME_RULE = "Укажите имя файла: до 150 символов, без слешей и управляющих знаков";
export const UPLOAD_FAILED = "Загрузка не удалась";
export const UPLOAD_PAUSED = "Загрузка приостановлена. Повторите вручную.";

export type UploadStatus = "uploading" | "ready" | "failed";

export interface QueueEntry {
  key: number;
  file: File;
  status: UploadStatus;
  record: UploadRecord | null;
  error: string;
}

export interface QueueState {
  entries: readonly QueueEntry[];
  uploading: boolean;
  ready: boolean;
  attachments: UploadRecord[];
}

export type Uploader = (file: File, signal: AbortSignal) => Promise<UploadRecord>;

const fitsSize = (file: Blob) => Number.isSafeInteger(file.size) && file.size >= 1 && file.size <= ATTACHMENT_MAX_BYTES;

/** The count and size rule for `adding` files on top of `queued` ones; an error text or null. */
export function checkSelection(queued: number, adding: readonly Blob[]): string | null {
  if (queued + adding.length > ATTACHMENTS_PER_MESSAGE) return TOO_MANY_FILES;
  if (!adding.every(fitsSize)) return FILE_SIZE_RULE;
  return null;
}

// Control characters, slashes and backslashes.
const FORBIDDEN = /[\u0000-\u001f\u007f/\\]/;

/** The trimmed name when it may name a file, else null. */
export function checkFileName(name: string): string | null {
  const trimmed = name.trim();
  const length = [...trimmed].length;
  if (length < 1 || length > FILE_NAME_MAX_LENGTH) return null;
  if (FORBIDDEN.test(trimmed) || trimmed === "." || trimmed === "..") return null;
  return trimmed;
}

/** The file under the typed name: the same object when unchanged, else a copy with its type and time. */
export function renameFile(file: File, name: string): { file: File } | { error: string } {
  const checked = checkFileName(name);
  if (checked === null) return { error: FILE_NAME_RULE };
  if (checked === file.name) return { file };
  return { file: new File([file], checked, { type: file.type, lastModified: file.lastModified }) };
}

export class UploadQueue {
  #entries: QueueEntry[] = [];
  #controllers = new Map<number, AbortController>();
  #nextKey = 1;
  // Batches run strictly one after another.
  #chain: Promise<void> = Promise.resolve();
  #listeners = new Set<() => void>();
  #state: QueueState = derive([]);

  constructor(private readonly upload: Uploader) {}

  get state(): QueueState {
    return this.#state;
  }

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  /** Appends the files and uploads them in order; an error text refuses them all. */
  add(files: readonly File[]): string | null {
    const refused = checkSelection(this.#entries.length, files);
    if (refused !== null) return refused;
    if (files.length === 0) return null;
    const keys = files.map((file) => this.#append(file));
    this.#commit();
    this.#schedule(keys);
    return null;
  }

  replace(key: number, file: File): string | null {
    const at = this.#entries.findIndex((e) => e.key === key);
    if (at < 0) return ENTRY_GONE;
    if (!fitsSize(file)) return FILE_SIZE_RULE;
    this.#abort(key);
    const entry = this.#fresh(file);
    this.#entries.splice(at, 1, entry);
    this.#commit();
    this.#schedule([entry.key]);
    return null;
  }

  remove(key: number): void {
    this.#abort(key);
    const before = this.#entries.length;
    this.#entries = this.#entries.filter((e) => e.key !== key);
    if (this.#entries.length !== before) this.#commit();
  }

  clear(): void {
    for (const key of [...this.#controllers.keys()]) this.#abort(key);
    if (this.#entries.length === 0) return;
    this.#entries = [];
    this.#commit();
  }

  retry(key: number): void {
    const entry = this.#find(key);
    if (!entry || entry.status !== "failed") return;
    this.#update(key, { status: "uploading", error: "" });
    this.#schedule([key]);
  }

  #fresh(file: File): QueueEntry {
    return { key: this.#nextKey++, file, status: "uploading", record: null, error: "" };
  }

  #append(file: File): number {
    const entry = this.#fresh(file);
    this.#entries.push(entry);
    return entry.key;
  }

  #find(key: number): QueueEntry | undefined {
    return this.#entries.find((e) => e.key === key);
  }

  #abort(key: number): void {
    this.#controllers.get(key)?.abort();
    this.#controllers.delete(key);
  }

  #update(key: number, change: Partial<QueueEntry>): void {
    this.#entries = this.#entries.map((e) => (e.key === key ? { ...e, ...change } : e));
    this.#commit();
  }

  #commit(): void {
    this.#state = derive(this.#entries);
    for (const listener of [...this.#listeners]) listener();
  }

  #schedule(keys: number[]): void {
    const run = async () => {
      const snapshot = AccountGuard.snapshot();
      for (let i = 0; i < keys.length; i++) {
        if (!AccountGuard.isCurrent(snapshot)) return;
        const outcome = await this.#uploadOne(keys[i]);
        if (outcome !== "failed") continue;
        // A failure pauses the rest of its batch until the user retries.
        for (const later of keys.slice(i + 1)) {
          const entry = this.#find(later);
          if (entry && entry.status === "uploading" && !this.#controllers.has(later)) {
            this.#update(later, { status: "failed", error: UPLOAD_PAUSED });
          }
        }
        return;
      }
    };
    this.#chain = this.#chain.then(run, run);
  }

  async #uploadOne(key: number): Promise<"ready" | "failed" | "skipped"> {
    const entry = this.#find(key);
    if (!entry || this.#controllers.has(key) || entry.status !== "uploading") return "skipped";
    const controller = new AbortController();
    this.#controllers.set(key, controller);
    this.#update(key, { status: "uploading", error: "" });
    const snapshot = AccountGuard.snapshot();
    // Only this very upload may still record: not a removed, replaced or another account's one.
    const current = () => this.#controllers.get(key) === controller && !!this.#find(key) && AccountGuard.isCurrent(snapshot);
    try {
      const record = await this.upload(entry.file, controller.signal);
      if (!current()) return "skipped";
      this.#controllers.delete(key);
      if (typeof record?.id !== "string" || record.id.trim() === "") {
        this.#update(key, { status: "failed", error: UPLOAD_NOT_CONFIRMED });
        return "failed";
      }
      this.#update(key, { status: "ready", record, error: "" });
      return "ready";
    } catch (error) {
      if (!current()) return "skipped";
      this.#controllers.delete(key);
      this.#update(key, { status: "failed", error: errorText(error, UPLOAD_FAILED) });
      return "failed";
    }
  }
}

function derive(entries: readonly QueueEntry[]): QueueState {
  return {
    entries,
    uploading: entries.some((e) => e.status === "uploading"),
    ready: entries.every((e) => e.status === "ready"),
    attachments: entries.filter((e) => e.status === "ready" && e.record).map((e) => e.record as UploadRecord),
  };
}
