// Keys of thread operations whose outcome is not yet known, kept in local
// storage per account so that a reload still checks, and never repeats with a
// new key, a write that may already have happened. Each entry also keeps the
// request itself (the reply text among it): after a reload the text is shown,
// and a lookup that definitely finds nothing lets the same request go again
// under the same key.
import { isOperationId } from "./shared.ts";

export const THREAD_RECEIPTS_KEY = "zanvo_thread_receipts_v1";
/** Where an unreadable list is kept, so nothing in it is lost. */
export const THREAD_RECEIPTS_BACKUP_KEY = "zanvo_thread_receipts_v1.backup";
export const THREAD_RECEIPTS_LIMIT = 100;
export const THREAD_RECEIPTS_MAX_CHARS = 65_536;

export const THREAD_RECEIPTS_UNREADABLE = "Не удалось прочитать ключи незавершённых операций. Новая отправка остановлена.";
export const THREAD_RECEIPTS_RESET_WARNING =
  "Ключи незавершённых операций повреждены и сохранены отдельно. Проверьте ответы обсуждения, прежде чем отправлять их снова.";
export const THREAD_RECEIPTS_FULL = "Проверьте результаты незавершённых операций перед новой отправкой.";
export const THREAD_STATE_INVALID = "Некорректное состояние обсуждения";
export const THREAD_RECEIPT_NOT_STORED = "Не удалось сохранить ключ операции. Сообщение не отправлено.";

export type ThreadOperationKind = "send" | "edit" | "delete" | "reaction";
const KINDS: readonly ThreadOperationKind[] = ["send", "edit", "delete", "reaction"];

export interface StoredThreadRoot {
  kind: "channel";
  channel_id: string;
  root_message_id: string;
}

/** The request as it was first sent; replayed only under the same key. */
export interface StoredThreadRequest {
  path: string;
  method: "POST" | "PATCH";
  payload: Record<string, unknown>;
}

export interface ThreadReceiptKey {
  accountId: string;
  root: StoredThreadRoot;
  operationId: string;
  kind: ThreadOperationKind;
  request: StoredThreadRequest;
}

/** What is added: an operation as the builders make it. */
export interface ThreadReceiptOperation {
  operation_id: string;
  kind: ThreadOperationKind;
  path: string;
  method: string;
  payload: Readonly<Record<string, unknown>>;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const hasOnly = (v: Record<string, unknown>, keys: readonly string[]) =>
  Object.keys(v).every((k) => keys.includes(k)) && keys.every((k) => k in v);

function readRoot(value: unknown): StoredThreadRoot | null {
  if (!isObject(value) || !hasOnly(value, ["kind", "channel_id", "root_message_id"])) return null;
  if (value.kind !== "channel" || !isOperationId(value.channel_id) || !isOperationId(value.root_message_id)) return null;
  return { kind: "channel", channel_id: value.channel_id, root_message_id: value.root_message_id };
}

function readEntry(value: unknown): ThreadReceiptKey | null {
  if (!isObject(value) || !hasOnly(value, ["accountId", "root", "operationId", "kind", "request"])) return null;
  const root = readRoot(value.root);
  const r = value.request;
  if (!root || !isOperationId(value.accountId) || !isOperationId(value.operationId)) return null;
  if (!KINDS.includes(value.kind as ThreadOperationKind) || !isObject(r) || !hasOnly(r, ["path", "method", "payload"])) return null;
  if (typeof r.path !== "string" || !r.path.startsWith("/threads/") || r.path.length > 300) return null;
  if (r.method !== "POST" && r.method !== "PATCH") return null;
  if (!isObject(r.payload) || r.payload.operation_id !== value.operationId) return null;
  return {
    accountId: value.accountId,
    root,
    operationId: value.operationId,
    kind: value.kind as ThreadOperationKind,
    request: { path: r.path, method: r.method, payload: r.payload },
  };
}

class UnreadableStore extends Error {}

function parse(text: string | null): ThreadReceiptKey[] {
  if (text === null) return [];
  if (text.length > THREAD_RECEIPTS_MAX_CHARS) throw new UnreadableStore();
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw new UnreadableStore();
  }
  if (!Array.isArray(value) || value.length > THREAD_RECEIPTS_LIMIT) throw new UnreadableStore();
  const entries = value.map(readEntry);
  if (entries.some((e) => e === null)) throw new UnreadableStore();
  return entries as ThreadReceiptKey[];
}

let resetWarning = false;

/**
 * The stored list. An unreadable one is moved to the backup key first and an
 * empty list takes its place, with a warning for the panel to show; when even
 * that cannot be written, every use fails as the store is unreadable.
 */
function load(): ThreadReceiptKey[] {
  let text: string | null;
  try {
    text = localStorage.getItem(THREAD_RECEIPTS_KEY);
  } catch {
    throw new Error(THREAD_RECEIPTS_UNREADABLE);
  }
  try {
    return parse(text);
  } catch {
    try {
      // An earlier backup is never overwritten by a later corruption.
      if (localStorage.getItem(THREAD_RECEIPTS_BACKUP_KEY) === null) localStorage.setItem(THREAD_RECEIPTS_BACKUP_KEY, text ?? "");
      localStorage.setItem(THREAD_RECEIPTS_KEY, "[]");
      if (localStorage.getItem(THREAD_RECEIPTS_KEY) !== "[]") throw new Error("not kept");
    } catch {
      throw new Error(THREAD_RECEIPTS_UNREADABLE);
    }
    resetWarning = true;
    return [];
  }
}

function save(entries: ThreadReceiptKey[]): void {
  const text = JSON.stringify(entries);
  if (text.length > THREAD_RECEIPTS_MAX_CHARS) throw new Error(THREAD_RECEIPTS_FULL);
  try {
    localStorage.setItem(THREAD_RECEIPTS_KEY, text);
    if (localStorage.getItem(THREAD_RECEIPTS_KEY) !== text) throw new Error("not kept");
  } catch {
    throw new Error(THREAD_RECEIPT_NOT_STORED);
  }
}

/** The warning to show once an unreadable list was set aside on this page; empty when none. */
export function threadReceiptWarning(): string {
  return resetWarning ? THREAD_RECEIPTS_RESET_WARNING : "";
}

const sameRoot = (a: StoredThreadRoot, b: StoredThreadRoot) => a.channel_id === b.channel_id && a.root_message_id === b.root_message_id;

export function listThreadReceiptKeys(accountId: string, root?: StoredThreadRoot | null): ThreadReceiptKey[] {
  return load().filter((e) => e.accountId === accountId && (!root || sameRoot(e.root, root)));
}

/** Stores the key before the operation is first sent; fails (nothing sent) when it cannot be kept. */
export function addThreadReceiptKey(accountId: string, root: StoredThreadRoot, operation: ThreadReceiptOperation): void {
  const entries = load();
  const known = entries.find((e) => e.accountId === accountId && e.operationId === operation.operation_id);
  if (known) {
    if (!sameRoot(known.root, root) || known.kind !== operation.kind) throw new Error(THREAD_STATE_INVALID);
    return;
  }
  if (entries.length >= THREAD_RECEIPTS_LIMIT) throw new Error(THREAD_RECEIPTS_FULL);
  const entry = readEntry({
    accountId,
    root: { kind: root.kind, channel_id: root.channel_id, root_message_id: root.root_message_id },
    operationId: operation.operation_id,
    kind: operation.kind,
    request: { path: operation.path, method: operation.method, payload: JSON.parse(JSON.stringify(operation.payload)) },
  });
  if (!entry) throw new Error(THREAD_STATE_INVALID);
  save([...entries, entry]);
}

export function removeThreadReceiptKey(accountId: string, operationId: string): void {
  const entries = load();
  const kept = entries.filter((e) => !(e.accountId === accountId && e.operationId === operationId));
  if (kept.length !== entries.length) save(kept);
}

/** Tests only: forget the page's warning. */
export function resetThreadReceiptWarning(): void {
  resetWarning = false;
}
