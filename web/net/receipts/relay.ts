// At-most-once forwarding, saved copies and notes. Records live as long as the
// page and the account: the same intent keeps the same identifier until it is
// settled, so a repeat after a lost answer can never copy twice.
import { isUuid, pathId } from "../ids.ts";
import { ApiError, NetworkError } from "../errors.ts";
import { AccountGuard, TokenStore, type AccountSnapshot } from "../tokens.ts";
import { canonicalJson, deepFreeze, jsonCopy } from "./canonical.ts";
import { hasExactKeys, parseJson, receiptFetch } from "./request.ts";
import { checkOwner, isOperationId, newOperationId } from "./shared.ts";

export const RELAY_ACCOUNT_CHANGED = "Аккаунт изменился или действие отменено";
export const RELAY_DEADLINE_MS = 60_000;
export const RELAY_RECEIPT_CAP = 65_536;
export const RELAY_INTENT_LIMIT = 100;
export const MAX_RELAY_SOURCES = 20;
export const MAX_RELAY_TARGETS = 5;
export const MAX_RELAY_COPIES = 50;
export const NOTE_LIMIT = 4000;

export const RELAY_TEXTS = {
  tooManyIntents: "Сначала проверьте результаты незавершённых операций",
  badParameters: "Некорректные параметры операции",
  badOperation: "Некорректная операция",
  badNote: "Некорректная заметка",
  badMessage: "Некорректное сообщение",
  badSources: "Некорректные источники",
  badTarget: "Некорректный получатель",
  badTargets: "Некорректные получатели",
  badReceipt: "Некорректная квитанция",
  repeatedReceipt: "Повтор квитанции",
  mismatchedReceipt: "Несовпадение квитанции",
  incompleteReceipt: "Неполная квитанция",
  unavailable: "Операция недоступна",
  tooLarge: "Превышен лимит ответа",
  empty: "Пустой ответ",
} as const;

export type MessageSource =
  | { readonly kind: "saved"; readonly message_id: string }
  | { readonly kind: "channel"; readonly channel_id: string; readonly message_id: string }
  | { readonly kind: "direct"; readonly conversation_id: string; readonly message_id: string };

export type RelayTarget =
  | { readonly kind: "channel"; readonly channel_id: string }
  | { readonly kind: "direct"; readonly conversation_id: string };

export type RelayKind = "note" | "save" | "forward";

export interface RelayParams {
  note: { content: string };
  save: { sources: readonly MessageSource[] };
  forward: { sources: readonly MessageSource[]; targets: readonly RelayTarget[] };
}

export type RelayOperation =
  | { readonly kind: "note"; readonly operation_id: string; readonly content: string }
  | { readonly kind: "save"; readonly operation_id: string; readonly sources: readonly MessageSource[] }
  | {
      readonly kind: "forward";
      readonly operation_id: string;
      readonly sources: readonly MessageSource[];
      readonly targets: readonly RelayTarget[];
    };

export interface RelayResult {
  readonly source_index: number;
  readonly target_index: number;
  readonly kind: "saved" | "channel" | "direct";
  readonly message_id: string;
}

export interface RelayReceipt {
  readonly operation_id: string;
  readonly status: "committed";
  readonly results: readonly RelayResult[];
}

/** A relay parameter or receipt that fails its check; the message is for display. */
export class RelayDataError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "RelayDataError";
  }
}

const fail = (message: string): never => {
  throw new RelayDataError(message);
};

// ---- parameters ------------------------------------------------------------

/** The source's key ("saved:id", "channel:channel:id", "direct:conversation:id"), or a failure. */
export function messageSourceKey(source: unknown): string {
  if (hasExactKeys(source, ["kind", "message_id"]) && source.kind === "saved" && isUuid(source.message_id)) {
    return `saved:${source.message_id}`;
  }
  if (hasExactKeys(source, ["kind", "channel_id", "message_id"]) && source.kind === "channel") {
    if (isUuid(source.channel_id) && isUuid(source.message_id)) return `channel:${source.channel_id}:${source.message_id}`;
  }
  if (hasExactKeys(source, ["kind", "conversation_id", "message_id"]) && source.kind === "direct") {
    if (isUuid(source.conversation_id) && isUuid(source.message_id)) return `direct:${source.conversation_id}:${source.message_id}`;
  }
  return fail(RELAY_TEXTS.badMessage);
}

export function relayTargetKey(target: unknown): string {
  if (hasExactKeys(target, ["kind", "channel_id"]) && target.kind === "channel" && isUuid(target.channel_id)) {
    return `channel:${target.channel_id}`;
  }
  if (hasExactKeys(target, ["kind", "conversation_id"]) && target.kind === "direct" && isUuid(target.conversation_id)) {
    return `direct:${target.conversation_id}`;
  }
  return fail(RELAY_TEXTS.badTarget);
}

function readSources(value: unknown, allowSaved: boolean): MessageSource[] {
  if (!Array.isArray(value) || value.length < 1 || value.length > MAX_RELAY_SOURCES) fail(RELAY_TEXTS.badSources);
  const list = value as unknown[];
  const keys = list.map((source) => messageSourceKey(source).toLowerCase());
  if (new Set(keys).size !== keys.length) fail(RELAY_TEXTS.badSources);
  if (!allowSaved && list.some((source) => (source as MessageSource).kind === "saved")) fail(RELAY_TEXTS.badSources);
  return jsonCopy(list as MessageSource[]);
}

function readTargets(value: unknown, sourceCount: number): RelayTarget[] {
  if (!Array.isArray(value) || value.length < 1 || value.length > MAX_RELAY_TARGETS) fail(RELAY_TEXTS.badTargets);
  const list = value as unknown[];
  const keys = list.map((target) => relayTargetKey(target).toLowerCase());
  if (new Set(keys).size !== keys.length || sourceCount * list.length > MAX_RELAY_COPIES) fail(RELAY_TEXTS.badTargets);
  return jsonCopy(list as RelayTarget[]);
}

const PARAM_KEYS: Record<RelayKind, readonly string[]> = {
  note: ["content"],
  save: ["sources"],
  forward: ["sources", "targets"],
};

/** Builds and checks the record of an intent with the identifier `operationId`. */
export function buildRelayRecord(kind: RelayKind, params: unknown, operationId: string): RelayOperation {
  if (!Object.prototype.hasOwnProperty.call(PARAM_KEYS, kind)) fail(RELAY_TEXTS.badParameters);
  if (!hasExactKeys(params, PARAM_KEYS[kind])) fail(RELAY_TEXTS.badParameters);
  if (!isOperationId(operationId)) fail(RELAY_TEXTS.badOperation);
  const p = params as Record<string, unknown>;
  if (kind === "note") {
    const content = p.content;
    if (typeof content !== "string" || !/\S/.test(content) || content.length > NOTE_LIMIT) fail(RELAY_TEXTS.badNote);
    return { kind, operation_id: operationId, content: content as string };
  }
  if (kind === "save") return { kind, operation_id: operationId, sources: readSources(p.sources, false) };
  const sources = readSources(p.sources, true);
  return { kind, operation_id: operationId, sources, targets: readTargets(p.targets, sources.length) };
}

// ---- page memory -------------------------------------------------------------

const owners = new WeakMap<RelayOperation, AccountSnapshot>();
const intents = new Map<string, RelayOperation>();

TokenStore.subscribe(() => intents.clear());

function intentKey(kind: RelayKind, params: unknown): string {
  if (typeof params !== "object" || params === null || Array.isArray(params) || "kind" in params) fail(RELAY_TEXTS.badParameters);
  try {
    return canonicalJson({ kind, ...(params as object) }, "locale");
  } catch {
    return fail(RELAY_TEXTS.badParameters);
  }
}

/** The record of this intent: the unsettled one already made for it, or a new one. */
export function relayOperation<K extends RelayKind>(kind: K, params: RelayParams[K]): RelayOperation {
  const key = intentKey(kind, params);
  const existing = intents.get(key);
  if (existing && AccountGuard.isCurrent(owners.get(existing)!)) return existing;
  if (intents.size >= RELAY_INTENT_LIMIT) fail(RELAY_TEXTS.tooManyIntents);
  const record = deepFreeze(buildRelayRecord(kind, params, newOperationId()));
  owners.set(record, AccountGuard.snapshot());
  intents.set(key, record);
  return record;
}

function forget(operationId: string): void {
  for (const [key, record] of intents) if (record.operation_id === operationId) intents.delete(key);
}

function ownerOf(record: RelayOperation, signal?: AbortSignal | null): AccountSnapshot {
  const owner = owners.get(record);
  if (owner === undefined) return fail(RELAY_TEXTS.badOperation);
  checkOwner(owner, signal, RELAY_ACCOUNT_CHANGED);
  return owner;
}

// ---- receipts ------------------------------------------------------------------

const RESULT_KINDS = new Set(["saved", "channel", "direct"]);

/** The receipt checked on its own and, when `request` is given, against it. */
export function readRelayReceipt(value: unknown, operationId: string, request?: RelayOperation): RelayReceipt {
  if (!hasExactKeys(value, ["operation_id", "status", "results"])) return fail(RELAY_TEXTS.badReceipt);
  if (value.operation_id !== operationId || value.status !== "committed") fail(RELAY_TEXTS.badReceipt);
  const raw = value.results;
  if (!Array.isArray(raw) || raw.length < 1 || raw.length > MAX_RELAY_COPIES) return fail(RELAY_TEXTS.badReceipt);
  const pairs = new Set<string>();
  const results = raw.map((entry: unknown): RelayResult => {
    if (!hasExactKeys(entry, ["source_index", "target_index", "kind", "message_id"])) return fail(RELAY_TEXTS.badReceipt);
    const { source_index: s, target_index: t, kind, message_id: id } = entry;
    const index = (n: unknown, max: number) => Number.isSafeInteger(n) && (n as number) >= 0 && (n as number) <= max;
    if (!index(s, MAX_RELAY_SOURCES - 1) || !index(t, MAX_RELAY_TARGETS - 1)) fail(RELAY_TEXTS.badReceipt);
    if (typeof kind !== "string" || !RESULT_KINDS.has(kind) || !isUuid(id)) fail(RELAY_TEXTS.badReceipt);
    return { source_index: s as number, target_index: t as number, kind: kind as RelayResult["kind"], message_id: id as string };
  });
  for (const r of results) {
    const pair = `${r.source_index}:${r.target_index}`;
    if (pairs.has(pair)) fail(RELAY_TEXTS.repeatedReceipt);
    pairs.add(pair);
  }
  if (request !== undefined) {
    const sourceCount = request.kind === "note" ? 1 : request.sources.length;
    const targets = request.kind === "forward" ? request.targets : null;
    const targetCount = targets?.length ?? 1;
    for (const r of results) {
      const expected = targets === null ? "saved" : targets[r.target_index]?.kind;
      if (r.source_index >= sourceCount || r.target_index >= targetCount || r.kind !== expected) fail(RELAY_TEXTS.mismatchedReceipt);
    }
    if (results.length !== sourceCount * targetCount) fail(RELAY_TEXTS.incompleteReceipt);
  }
  return deepFreeze({ operation_id: operationId, status: "committed", results });
}

/** A refusal that means nothing was written: the record is dropped. */
export function isDefiniteRelayRejection(error: unknown): boolean {
  return error instanceof ApiError && [400, 401, 403, 404, 409, 413, 422, 429].includes(error.status);
}

const PATHS: Record<RelayKind, string> = { note: "/saved/messages", save: "/saved/copies", forward: "/messages/forward" };

async function relayRequest(method: "GET" | "POST", path: string, owner: AccountSnapshot, signal: AbortSignal | null | undefined, body?: string) {
  const answer = await receiptFetch({
    method,
    path,
    body,
    snapshot: owner,
    signal,
    deadlineMs: RELAY_DEADLINE_MS,
    cap: RELAY_RECEIPT_CAP,
    tooLarge: () => new NetworkError(RELAY_TEXTS.tooLarge),
    accountChanged: RELAY_ACCOUNT_CHANGED,
  });
  return answer;
}

function answerBody(answer: { status: number; bytes: Uint8Array; hasBody: boolean }): unknown {
  if (answer.status < 200 || answer.status > 299) throw new ApiError(RELAY_TEXTS.unavailable, answer.status);
  if (answer.status === 204) return {};
  if (!answer.hasBody || answer.bytes.byteLength === 0) throw new NetworkError(RELAY_TEXTS.empty);
  const body = parseJson(answer.bytes);
  if (body === undefined) fail(RELAY_TEXTS.badReceipt);
  return body;
}

/**
 * POSTs the record (without its kind). A receipt settles it; a definite
 * refusal drops it and is thrown; any other failure is thrown and keeps it,
 * so the same identifier is used again.
 */
export async function submitRelayOperation(record: RelayOperation, signal?: AbortSignal | null): Promise<RelayReceipt> {
  const owner = ownerOf(record, signal);
  const { kind, ...body } = record;
  try {
    const answer = await relayRequest("POST", PATHS[kind], owner, signal, JSON.stringify(body));
    const receipt = readRelayReceipt(answerBody(answer), record.operation_id, record);
    forget(record.operation_id);
    return receipt;
  } catch (error) {
    if (isDefiniteRelayRejection(error)) forget(record.operation_id);
    throw error;
  }
}

/** The server's receipt of `operationId`, or null when it has no such operation yet. */
export async function lookupRelayReceipt(operationId: string, signal?: AbortSignal | null): Promise<RelayReceipt | null> {
  if (!isOperationId(operationId)) fail(RELAY_TEXTS.badOperation);
  const request = [...intents.values()].find((record) => record.operation_id === operationId);
  const owner = request !== undefined ? ownerOf(request, signal) : AccountGuard.snapshot();
  checkOwner(owner, signal, RELAY_ACCOUNT_CHANGED);
  const answer = await relayRequest("GET", `/message-operations/${pathId(operationId)}`, owner, signal);
  if (answer.status === 404) return null;
  const receipt = readRelayReceipt(answerBody(answer), operationId, request);
  forget(operationId);
  return receipt;
}
