// At-most-once writes of the scheduled-message queue. The key of every write is
// stored before the request leaves, so a reload at any moment leaves either no
// request or a stored key; an undetermined write is only ever checked, never
// sent with another body.
import { abortableWait, isAbortError } from "../abort.ts";
import { unexpectedAnswer } from "../errors.ts";
import { isUuid, pathId } from "../ids.ts";
import { pageStorage } from "../storage.ts";
import { AccountGuard, TokenStore, type AccountSnapshot } from "../tokens.ts";
import { canonicalJson, deepFreeze, jsonCopy, sha256Hex } from "./canonical.ts";
import { hasExactKeys, isPositiveInteger, parseJson, receiptFetch } from "./request.ts";
import { checkOwner, isOperationId, newOperationId, normalizeTimestamp } from "./shared.ts";

export const SCHEDULED_RECEIPTS_KEY = "zanvo_scheduled_receipts_v1";
export const SCHEDULED_RECEIPTS_LIMIT = 200;
export const SCHEDULED_RECEIPTS_TEXT_LIMIT = 65_536;
export const INVALID_SCHEDULED_DATA = "Некорректные данные отложенного сообщения";
export const RECEIPTS_UNREADABLE = "Не удалось прочитать ключи незавершённых операций. Новая отправка остановлена.";
/** The key could not be stored and read back: the request is not sent. */
export const RECEIPT_NOT_STORED = "Не удалось сохранить ключ операции. Ничего не отправлено.";
export const SCHEDULED_OUTCOME_UNKNOWN = "Результат пока неизвестен. Ключ сохранён; доступна только проверка результата.";

export const SCHEDULED_POST_DEADLINE_MS = 65_000;
export const SCHEDULED_DEADLINE_MS = 30_000;
const SMALL_CAP = 4096;
const PAGE_CAP = 4_194_304;
const DEFAULT_CAP = 65_536;
const MESSAGE_JSON_LIMIT = 32_768;

export type ScheduledKind = "create" | "reschedule" | "cancel" | "send_now";
const KINDS: readonly ScheduledKind[] = ["create", "reschedule", "cancel", "send_now"];
const EFFECTS: Record<ScheduledKind, string> = {
  create: "created",
  reschedule: "rescheduled",
  cancel: "cancelled",
  send_now: "queued_now",
};
const ACTION_PATHS: Record<Exclude<ScheduledKind, "create">, string> = {
  reschedule: "reschedule",
  cancel: "cancel",
  send_now: "send-now",
};
const KNOWN_CODES = new Set([
  "idempotency_conflict",
  "stale_revision",
  "terminal_state",
  "authorization_changed",
  "source_unavailable",
  "send_denied",
  "storage_quota_exceeded",
  "queue_full",
  "slowmode",
]);

/** What is stored per key, and what a reload has left of an operation. */
export interface ScheduledOperationMeta {
  readonly accountId: string;
  readonly operationId: string;
  readonly kind: ScheduledKind;
  /** Absent for "create". */
  readonly scheduledId?: string;
}

export interface ScheduledOperation extends ScheduledOperationMeta {
  readonly path: string;
  /** The exact JSON body. */
  readonly payload: Readonly<Record<string, unknown>>;
  /** The account snapshot taken when the record was built. */
  readonly owner: AccountSnapshot;
}

export interface ScheduledReceipt {
  readonly operation_id: string;
  readonly kind: ScheduledKind;
  readonly status: "committed";
  readonly scheduled_id: string;
  readonly revision: number;
  readonly effect: string;
}

export type ScheduledTarget =
  | { readonly kind: "channel"; readonly channel_id: string }
  | { readonly kind: "direct"; readonly conversation_id: string };

export interface ScheduledCreateInput {
  target: ScheduledTarget;
  due_at: string;
  message: Record<string, unknown>;
  reply_to_message_id?: string | null;
}

export interface ScheduledSettlement {
  accountId: string;
  operationId: string;
  reason: "acknowledged" | "rejected";
}

export class ScheduledApiError extends Error {
  readonly status: number;
  readonly code: string | null;
  readonly retryAfter: string | null;

  constructor(status: number, detail: unknown = null, retryAfter: string | null = null) {
    super(
      status === 409
        ? "Сообщение изменилось. Обновите очередь."
        : status === 429
          ? "Лимит запросов. Повторите проверку позже."
          : status === 401
            ? "Войдите в аккаунт заново"
            : "Не удалось выполнить действие с отложенным сообщением",
    );
    this.name = "ScheduledApiError";
    this.status = status;
    const code =
      typeof detail === "string"
        ? detail
        : typeof detail === "object" && detail !== null && !Array.isArray(detail)
          ? (detail as { code?: unknown }).code
          : null;
    this.code = typeof code === "string" && KNOWN_CODES.has(code) ? code : null;
    this.retryAfter = retryAfter;
  }
}

export class ScheduledOutcomeUnknown extends Error {
  readonly operation: ScheduledOperationMeta;

  constructor(operation: ScheduledOperationMeta) {
    super(SCHEDULED_OUTCOME_UNKNOWN);
    this.name = "ScheduledOutcomeUnknown";
    this.operation = metaOf(operation);
  }
}

const invalid = () => new TypeError(INVALID_SCHEDULED_DATA);
const conflict = () => new ScheduledApiError(409, "idempotency_conflict");

function metaOf(m: ScheduledOperationMeta): ScheduledOperationMeta {
  const meta: ScheduledOperationMeta =
    m.kind === "create"
      ? { accountId: m.accountId, operationId: m.operationId, kind: m.kind }
      : { accountId: m.accountId, operationId: m.operationId, kind: m.kind, scheduledId: m.scheduledId };
  return Object.freeze(meta);
}

// ---- transport -------------------------------------------------------------

/** The answer cap of a scheduled-message call by its method and path. */
export function scheduledBodyCap(method: string, path: string): number {
  if (method === "POST" || path.startsWith("/scheduled-operations/")) return SMALL_CAP;
  if (path.startsWith("/scheduled-messages") && path.includes("?")) return PAGE_CAP;
  return DEFAULT_CAP;
}

/**
 * One scheduled-message call for `owner`. Resolves with the parsed JSON of a
 * success; fails with ScheduledApiError for a refusal (and for no token), an
 * AbortError when the account changed or `signal` fired, a NetworkError
 * otherwise (no answer, deadline, oversized or malformed body).
 */
export async function scheduledRequest(
  method: "GET" | "POST",
  path: string,
  owner: AccountSnapshot,
  body?: string,
  signal?: AbortSignal | null,
): Promise<unknown> {
  if (owner.token === null) throw new ScheduledApiError(401);
  const answer = await receiptFetch({
    method,
    path,
    body,
    snapshot: owner,
    signal,
    deadlineMs: method === "POST" ? SCHEDULED_POST_DEADLINE_MS : SCHEDULED_DEADLINE_MS,
    cap: scheduledBodyCap(method, path),
    tooLarge: unexpectedAnswer,
  });
  const parsed = parseJson(answer.bytes);
  if (answer.status < 200 || answer.status > 299) {
    const detail = typeof parsed === "object" && parsed !== null ? (parsed as { detail?: unknown }).detail : null;
    throw new ScheduledApiError(answer.status, detail ?? null, answer.headers.get("retry-after"));
  }
  if (parsed === undefined) throw unexpectedAnswer();
  return parsed;
}

// ---- stored keys -------------------------------------------------------------

const unreadable = () => new Error(RECEIPTS_UNREADABLE);

function readStoredText(): string | null {
  const storage = pageStorage();
  if (storage === null) return null;
  try {
    return storage.getItem(SCHEDULED_RECEIPTS_KEY);
  } catch {
    throw unreadable();
  }
}

function isMeta(entry: unknown): entry is ScheduledOperationMeta {
  if (typeof entry !== "object" || entry === null || Array.isArray(entry)) return false;
  const e = entry as Record<string, unknown>;
  const kind = e.kind as ScheduledKind;
  if (!KINDS.includes(kind)) return false;
  const keys = kind === "create" ? ["accountId", "operationId", "kind"] : ["accountId", "operationId", "kind", "scheduledId"];
  const own = Object.keys(e);
  if (own.length !== keys.length || own.some((key, i) => key !== keys[i])) return false;
  return isUuid(e.accountId) && isOperationId(e.operationId) && (kind === "create" || isUuid(e.scheduledId));
}

/** The stored list; a missing one is empty, a bad one fails (and is left as it is). */
function readStore(): ScheduledOperationMeta[] {
  const text = readStoredText();
  if (text === null) return [];
  if (text.length > SCHEDULED_RECEIPTS_TEXT_LIMIT) throw unreadable();
  let list: unknown;
  try {
    list = JSON.parse(text);
  } catch {
    throw unreadable();
  }
  if (!Array.isArray(list) || list.length > SCHEDULED_RECEIPTS_LIMIT || !list.every(isMeta)) throw unreadable();
  return list.map(metaOf);
}

const sameOperation = (a: ScheduledOperationMeta, b: ScheduledOperationMeta) =>
  a.accountId === b.accountId && a.operationId === b.operationId;

/** Writes the list and reads it back; false when the storage did not keep exactly it. */
function writeStore(list: readonly ScheduledOperationMeta[]): boolean {
  const storage = pageStorage();
  if (storage === null) return false;
  const text = JSON.stringify(list.map(metaOf));
  if (text.length > SCHEDULED_RECEIPTS_TEXT_LIMIT) return false;
  try {
    if (list.length === 0) storage.removeItem(SCHEDULED_RECEIPTS_KEY);
    else storage.setItem(SCHEDULED_RECEIPTS_KEY, text);
    const back = storage.getItem(SCHEDULED_RECEIPTS_KEY);
    return list.length === 0 ? back === null : back === text;
  } catch {
    return false;
  }
}

function storeEntry(meta: ScheduledOperationMeta): void {
  const list = readStore();
  if (list.some((entry) => sameOperation(entry, meta))) return;
  if (list.length >= SCHEDULED_RECEIPTS_LIMIT) throw invalid();
  if (!writeStore([...list, meta])) throw new Error(RECEIPT_NOT_STORED);
}

/** Removes a settled key. A list that cannot be read is left untouched, so no other key is lost. */
function unstoreEntry(meta: ScheduledOperationMeta): void {
  let list: ScheduledOperationMeta[];
  try {
    list = readStore();
  } catch {
    return;
  }
  const rest = list.filter((entry) => !sameOperation(entry, meta));
  if (rest.length !== list.length) writeStore(rest);
}

export function storedScheduledReceipts(accountId: string): ScheduledOperationMeta[] {
  return readStore().filter((entry) => entry.accountId === accountId);
}

// ---- page state --------------------------------------------------------------

interface State {
  readonly meta: ScheduledOperationMeta;
  hash: string | null;
  submitted: boolean;
  /** This page sent the body with this hash: after a definite 404 it may send it again. */
  sentHere: boolean;
  acknowledged: boolean;
  receipt: ScheduledReceipt | null;
  rejection: ScheduledApiError | null;
  request: Promise<ScheduledReceipt> | null;
  lookup: Promise<ScheduledReceipt> | null;
}

const genuine = new WeakSet<ScheduledOperation>();
const hashes = new WeakMap<ScheduledOperation, string>();
const states = new Map<string, State>();
const submittedHere = new Map<string, ScheduledOperation>();
const listeners = new Set<(settlement: ScheduledSettlement) => void>();

TokenStore.subscribe(() => {
  states.clear();
  submittedHere.clear();
});

const stateKey = (revision: number, meta: ScheduledOperationMeta) => JSON.stringify([revision, meta.accountId, meta.operationId]);

function notify(settlement: ScheduledSettlement): void {
  for (const listener of [...listeners]) {
    try {
      listener(settlement);
    } catch {
      // A broken view must not keep the others from hearing it.
    }
  }
}

export function onScheduledReceiptSettled(listener: (settlement: ScheduledSettlement) => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

// ---- records -------------------------------------------------------------------

function operationIdOf(given: string | undefined): string {
  if (given === undefined) return newOperationId();
  if (!isOperationId(given)) throw invalid();
  return given;
}

function readTarget(value: unknown): ScheduledTarget {
  if (hasExactKeys(value, ["kind", "channel_id"]) && value.kind === "channel" && isUuid(value.channel_id)) {
    return { kind: "channel", channel_id: value.channel_id };
  }
  if (hasExactKeys(value, ["kind", "conversation_id"]) && value.kind === "direct" && isUuid(value.conversation_id)) {
    return { kind: "direct", conversation_id: value.conversation_id };
  }
  throw invalid();
}

const MESSAGE_KEYS = new Set([
  "content",
  "attachment_ids",
  "voice_attachment_id",
  "video_circle_attachment_id",
  "custom_sticker_id",
  "sticker_id",
  "poll",
  "event",
]);

// The outer form of the message; its fields are checked where it is composed.
function readMessage(value: unknown): Record<string, unknown> {
  if (typeof value !== "object" || value === null || Array.isArray(value)) throw invalid();
  if (!Object.keys(value).every((key) => MESSAGE_KEYS.has(key))) throw invalid();
  let copy: Record<string, unknown>;
  try {
    copy = jsonCopy(value as Record<string, unknown>);
  } catch {
    throw invalid();
  }
  if (new TextEncoder().encode(JSON.stringify(copy)).byteLength > MESSAGE_JSON_LIMIT) throw invalid();
  return copy;
}

function seal(record: ScheduledOperation): ScheduledOperation {
  deepFreeze(record);
  genuine.add(record);
  return record;
}

export function buildScheduledCreate(accountId: string, input: ScheduledCreateInput, operationId?: string): ScheduledOperation {
  if (!isUuid(accountId) || typeof input !== "object" || input === null) throw invalid();
  const id = operationIdOf(operationId);
  const dueAt = normalizeTimestamp(input.due_at);
  if (dueAt === null) throw invalid();
  const payload: Record<string, unknown> = {
    operation_id: id,
    target: readTarget(input.target),
    due_at: dueAt,
    message: readMessage(input.message),
  };
  const reply = input.reply_to_message_id;
  if (reply !== undefined && reply !== null) {
    if (!isUuid(reply)) throw invalid();
    payload.reply_to_message_id = reply;
  }
  return seal({
    accountId,
    operationId: id,
    kind: "create",
    path: "/scheduled-messages",
    payload,
    owner: AccountGuard.snapshot(),
  });
}

export interface ScheduledActionInput {
  kind: Exclude<ScheduledKind, "create">;
  scheduledId: string;
  revision: number;
  /** Reschedule only. */
  dueAt?: string;
}

export function buildScheduledAction(accountId: string, input: ScheduledActionInput, operationId?: string): ScheduledOperation {
  if (!isUuid(accountId) || typeof input !== "object" || input === null) throw invalid();
  const { kind } = input;
  if (kind !== "reschedule" && kind !== "cancel" && kind !== "send_now") throw invalid();
  if (!isUuid(input.scheduledId) || !isPositiveInteger(input.revision)) throw invalid();
  const id = operationIdOf(operationId);
  const payload: Record<string, unknown> = { operation_id: id, revision: input.revision };
  if (kind === "reschedule") {
    const dueAt = normalizeTimestamp(input.dueAt);
    if (dueAt === null) throw invalid();
    payload.due_at = dueAt;
  }
  return seal({
    accountId,
    operationId: id,
    kind,
    scheduledId: input.scheduledId,
    path: `/scheduled-messages/${pathId(input.scheduledId)}/${ACTION_PATHS[kind]}`,
    payload,
    owner: AccountGuard.snapshot(),
  });
}

/** SHA-256 of the canonical JSON of the record's kind, path and payload. */
export function scheduledPayloadHash(record: ScheduledOperation): string {
  let hash = hashes.get(record);
  if (hash === undefined) {
    hash = sha256Hex(canonicalJson({ kind: record.kind, path: record.path, payload: record.payload }));
    if (genuine.has(record)) hashes.set(record, hash);
  }
  return hash;
}

function checkRecord(record: ScheduledOperation, signal?: AbortSignal | null): void {
  if (!genuine.has(record)) throw invalid();
  checkOwner(record.owner, signal);
}

const sameTarget = (state: State, meta: ScheduledOperationMeta) =>
  state.meta.kind === meta.kind && (state.meta.scheduledId ?? null) === (meta.scheduledId ?? null);

/** The page state of `record`, made on first use from the stored key when there is one. */
function stateFor(record: ScheduledOperation): State {
  const hash = scheduledPayloadHash(record);
  const key = stateKey(record.owner.revision, record);
  const existing = states.get(key);
  if (existing) {
    if (!sameTarget(existing, record) || (existing.hash !== null && existing.hash !== hash)) throw conflict();
    existing.hash = hash;
    return existing;
  }
  const stored = readStore().find((entry) => sameOperation(entry, record));
  if (stored && !sameTarget({ meta: stored } as State, record)) throw conflict();
  const state: State = {
    meta: metaOf(record),
    hash,
    submitted: stored !== undefined,
    sentHere: false,
    acknowledged: false,
    receipt: null,
    rejection: null,
    request: null,
    lookup: null,
  };
  states.set(key, state);
  return state;
}

// ---- settling --------------------------------------------------------------------

function readReceipt(value: unknown, meta: ScheduledOperationMeta): ScheduledReceipt | null {
  if (!hasExactKeys(value, ["operation_id", "kind", "status", "scheduled_id", "revision", "effect"])) return null;
  const ok =
    value.operation_id === meta.operationId &&
    value.kind === meta.kind &&
    value.status === "committed" &&
    value.effect === EFFECTS[meta.kind] &&
    isUuid(value.scheduled_id) &&
    (meta.scheduledId === undefined || value.scheduled_id.toLowerCase() === meta.scheduledId.toLowerCase()) &&
    isPositiveInteger(value.revision);
  if (!ok) return null;
  return Object.freeze({
    operation_id: meta.operationId,
    kind: meta.kind,
    status: "committed",
    scheduled_id: value.scheduled_id as string,
    revision: value.revision as number,
    effect: EFFECTS[meta.kind],
  });
}

function confirm(state: State, body: unknown): ScheduledReceipt {
  const receipt = readReceipt(body, state.meta);
  if (receipt === null) throw new ScheduledOutcomeUnknown(state.meta);
  state.receipt = receipt;
  return receipt;
}

const isRejection = (error: unknown): error is ScheduledApiError =>
  error instanceof ScheduledApiError && error.status < 500 && error.status !== 408;

function post(record: ScheduledOperation, state: State): Promise<ScheduledReceipt> {
  const work = (async () => {
    try {
      return confirm(state, await scheduledRequest("POST", record.path, record.owner, JSON.stringify(record.payload)));
    } catch (error) {
      if (isRejection(error)) {
        state.rejection = error;
        submittedHere.delete(stateKey(record.owner.revision, record));
        unstoreEntry(state.meta);
        notify({ accountId: state.meta.accountId, operationId: state.meta.operationId, reason: "rejected" });
        throw error;
      }
      if (isAbortError(error) || error instanceof ScheduledOutcomeUnknown) throw error;
      throw new ScheduledOutcomeUnknown(state.meta);
    } finally {
      state.request = null;
    }
  })();
  state.request = work;
  return work;
}

/** The shared lookup of a state; `resend` is the record to send again after a definite 404. */
function lookup(state: State, owner: AccountSnapshot, resend: ScheduledOperation | null): Promise<ScheduledReceipt> {
  if (state.lookup) return state.lookup;
  const work = (async () => {
    try {
      const body = await scheduledRequest("GET", `/scheduled-operations/${pathId(state.meta.operationId)}`, owner);
      return confirm(state, body);
    } catch (error) {
      if (!(error instanceof ScheduledApiError && error.status === 404)) throw error;
      // The server has no such operation. Only the body this page sent under
      // this key may go out again; after a reload the body is not known.
      if (resend === null || !state.sentHere || state.receipt !== null) throw new ScheduledOutcomeUnknown(state.meta);
      if (state.request) return state.request;
      // The key may have been settled from another window meanwhile: store it again first.
      storeEntry(state.meta);
      return post(resend, state);
    } finally {
      state.lookup = null;
    }
  })();
  state.lookup = work;
  return work;
}

async function settle(state: State, record: ScheduledOperation, signal: AbortSignal | null | undefined, send: boolean) {
  if (state.receipt) return state.receipt;
  if (state.rejection) throw state.rejection;
  if (state.request) return abortableWait(state.request, signal);
  if (state.submitted || !send) return abortableWait(lookup(state, record.owner, record), signal);
  storeEntry(state.meta);
  submittedHere.set(stateKey(record.owner.revision, record), record);
  state.submitted = true;
  state.sentHere = true;
  return abortableWait(post(record, state), signal);
}

/**
 * Sends the record once. Gives the receipt; fails with ScheduledApiError for a
 * refusal (the key is dropped), ScheduledOutcomeUnknown when the outcome is not
 * known (the key stays), or an AbortError.
 */
export async function submitScheduledOperation(record: ScheduledOperation, signal?: AbortSignal | null): Promise<ScheduledReceipt> {
  checkRecord(record, signal);
  return settle(stateFor(record), record, signal, true);
}

/** The receipt by lookup (and, after a definite 404, the identical request this page sent). */
export async function checkScheduledOperation(record: ScheduledOperation, signal?: AbortSignal | null): Promise<ScheduledReceipt> {
  checkRecord(record, signal);
  return settle(stateFor(record), record, signal, false);
}

function readMetaArgument(meta: ScheduledOperationMeta): ScheduledOperationMeta {
  const copy = typeof meta === "object" && meta !== null ? metaOf(meta) : null;
  if (copy === null || !isMeta({ ...copy })) throw invalid();
  return copy;
}

/** The receipt of a stored key by lookup only: what is left after a reload. */
export async function lookupScheduledReceipt(stored: ScheduledOperationMeta, signal?: AbortSignal | null): Promise<ScheduledReceipt> {
  const meta = readMetaArgument(stored);
  const owner = AccountGuard.snapshot();
  checkOwner(owner, signal);
  const key = stateKey(owner.revision, meta);
  let state = states.get(key);
  if (state && !sameTarget(state, meta)) throw conflict();
  if (!state) {
    state = {
      meta,
      hash: null,
      submitted: true,
      sentHere: false,
      acknowledged: false,
      receipt: null,
      rejection: null,
      request: null,
      lookup: null,
    };
    states.set(key, state);
  }
  if (state.receipt) return state.receipt;
  if (state.rejection) throw state.rejection;
  if (state.request) return abortableWait(state.request, signal);
  return abortableWait(lookup(state, owner, null), signal);
}

export function pendingScheduledOperations(accountId: string): ScheduledOperation[] {
  return [...submittedHere.values()].filter((record) => record.accountId === accountId && AccountGuard.isCurrent(record.owner));
}

export function isScheduledOperationPending(record: ScheduledOperation): boolean {
  if (!genuine.has(record) || !AccountGuard.isCurrent(record.owner)) return false;
  if (submittedHere.get(stateKey(record.owner.revision, record)) !== record) return false;
  return states.get(stateKey(record.owner.revision, record))?.acknowledged === false;
}

/**
 * Drops a settled operation's key, once the caller has shown its receipt, and
 * tells every listener. Takes a record, or the stored entry after a reload.
 */
export function acknowledgeScheduledOperation(operation: ScheduledOperation | ScheduledOperationMeta): void {
  const meta = readMetaArgument(operation);
  const revision = genuine.has(operation as ScheduledOperation) ? (operation as ScheduledOperation).owner.revision : TokenStore.revision;
  const key = stateKey(revision, meta);
  unstoreEntry(meta);
  submittedHere.delete(key);
  const state = states.get(key);
  if (state) state.acknowledged = true;
  notify({ accountId: meta.accountId, operationId: meta.operationId, reason: "acknowledged" });
}
