// At-most-once creation and installation of sticker packs, kept for the life
// of the page and the account. A repeat of an unconfirmed record always reuses
// its identifier, so a lost answer never makes a second pack.
import { isAbortError } from "../abort.ts";
import { ApiError } from "../errors.ts";
import { isUuid, pathId } from "../ids.ts";
import { TokenStore, AccountGuard, type AccountSnapshot } from "../tokens.ts";
import { deepFreeze } from "./canonical.ts";
import { hasExactKeys, parseJson, receiptFetch } from "./request.ts";
import { checkOwner, isOperationId, newOperationId } from "./shared.ts";

export const INVALID_PACK_DATA = "Некорректные данные набора";
export const PACK_OUTCOME_UNKNOWN = "Проверяем результат. Повтор использует тот же ключ; новый набор не создаётся.";
export const PACK_UNAVAILABLE = "Стикер недоступен";
export const PACK_DEADLINE_MS = 30_000;
export const PACK_BODY_CAP = 2_097_152;
export const PACK_OPERATION_LIMIT = 100;
export const PACK_STICKER_LIMIT = 50;

export type PackKind = "create" | "install";

export interface PackOperation {
  readonly operationId: string;
  readonly kind: PackKind;
  readonly path: string;
  readonly payload: Readonly<Record<string, unknown>>;
  readonly owner: AccountSnapshot;
}

export interface PackReceipt {
  readonly operation_id: string;
  readonly kind: PackKind;
  readonly status: "committed";
  readonly pack_id: string;
}

export class PackOutcomeUnknown extends Error {
  readonly operation: PackOperation;

  constructor(operation: PackOperation) {
    super(PACK_OUTCOME_UNKNOWN);
    this.name = "PackOutcomeUnknown";
    this.operation = operation;
  }
}

const invalid = () => new TypeError(INVALID_PACK_DATA);

/** The trimmed title, 1 to 64 code points without control characters, or null. */
export function packTitle(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const title = value.trim();
  const points = [...title];
  if (points.length < 1 || points.length > 64) return null;
  if (points.some((c) => c.codePointAt(0)! < 32 || c.codePointAt(0) === 127)) return null;
  return title;
}

const genuine = new WeakSet<PackOperation>();
const operations = new Map<string, PackOperation>();
const receipts = new WeakMap<PackOperation, PackReceipt>();

TokenStore.subscribe(() => operations.clear());

function operationIdOf(given: string | undefined): string {
  if (given === undefined) return newOperationId();
  if (!isOperationId(given)) throw invalid();
  return given;
}

function seal(record: PackOperation): PackOperation {
  deepFreeze(record);
  genuine.add(record);
  return record;
}

export function buildPackCreate(title: string, stickerIds: readonly string[], operationId?: string): PackOperation {
  const trimmed = packTitle(title);
  if (trimmed === null || !Array.isArray(stickerIds) || stickerIds.length > PACK_STICKER_LIMIT) throw invalid();
  if (!stickerIds.every(isUuid)) throw invalid();
  if (new Set(stickerIds.map((id) => id.toLowerCase())).size !== stickerIds.length) throw invalid();
  const id = operationIdOf(operationId);
  return seal({
    operationId: id,
    kind: "create",
    path: "/sticker-packs",
    payload: { operation_id: id, title: trimmed, sticker_ids: [...stickerIds] },
    owner: AccountGuard.snapshot(),
  });
}

export function buildPackInstall(shareId: string, operationId?: string): PackOperation {
  if (!isUuid(shareId)) throw invalid();
  const id = operationIdOf(operationId);
  return seal({
    operationId: id,
    kind: "install",
    path: `/sticker-pack-shares/${pathId(shareId)}/install`,
    payload: { operation_id: id },
    owner: AccountGuard.snapshot(),
  });
}

function checkRecord(record: PackOperation, signal?: AbortSignal | null): void {
  if (!genuine.has(record)) throw invalid();
  checkOwner(record.owner, signal);
}

async function packRequest(record: PackOperation, method: "GET" | "POST", path: string, signal?: AbortSignal | null) {
  if (record.owner.token === null) throw invalid();
  const answer = await receiptFetch({
    method,
    path,
    body: method === "POST" ? JSON.stringify(record.payload) : undefined,
    snapshot: record.owner,
    signal,
    deadlineMs: PACK_DEADLINE_MS,
    cap: PACK_BODY_CAP,
    tooLarge: invalid,
  });
  if (answer.status < 200 || answer.status > 299) throw new ApiError(PACK_UNAVAILABLE, answer.status);
  const body = parseJson(answer.bytes);
  if (!hasExactKeys(body, ["operation_id", "kind", "status", "pack_id"])) throw invalid();
  if (body.operation_id !== record.operationId || body.kind !== record.kind || body.status !== "committed" || !isUuid(body.pack_id)) {
    throw invalid();
  }
  const receipt: PackReceipt = Object.freeze({
    operation_id: record.operationId,
    kind: record.kind,
    status: "committed",
    pack_id: body.pack_id,
  });
  receipts.set(record, receipt);
  return receipt;
}

async function post(record: PackOperation, signal: AbortSignal | null | undefined, forceRepeat: boolean): Promise<PackReceipt> {
  const known = receipts.get(record);
  if (known) return known;
  const repeat = forceRepeat || operations.has(record.operationId);
  if (!repeat && operations.size >= PACK_OPERATION_LIMIT) throw invalid();
  operations.set(record.operationId, record);
  try {
    return await packRequest(record, "POST", record.path, signal);
  } catch (error) {
    if (isAbortError(error)) throw error;
    const definite = error instanceof ApiError && error.status < 500 && error.status !== 408;
    if (!definite || (repeat && !receipts.has(record))) throw new PackOutcomeUnknown(record);
    if (!receipts.has(record) && operations.get(record.operationId) === record) operations.delete(record.operationId);
    throw error;
  }
}

/** Sends the record; gives its receipt, the refusal of a first attempt, or PackOutcomeUnknown. */
export async function submitPackOperation(record: PackOperation, signal?: AbortSignal | null): Promise<PackReceipt> {
  checkRecord(record, signal);
  return post(record, signal, false);
}

/** The receipt by lookup; when the server has none, the same record is sent again. */
export async function checkPackOperation(record: PackOperation, signal?: AbortSignal | null): Promise<PackReceipt> {
  checkRecord(record, signal);
  const known = receipts.get(record);
  if (known) return known;
  try {
    return await packRequest(record, "GET", `/sticker-pack-operations/${pathId(record.operationId)}`, signal);
  } catch (error) {
    if (error instanceof ApiError && error.status === 404) return post(record, signal, true);
    throw error;
  }
}

export function findPendingPackOperation(kind: PackKind, shareId?: string): PackOperation | null {
  for (const record of operations.values()) {
    if (record.kind !== kind || !AccountGuard.isCurrent(record.owner)) continue;
    if (kind === "install" && (!isUuid(shareId) || record.path !== `/sticker-pack-shares/${pathId(shareId)}/install`)) continue;
    return record;
  }
  return null;
}

export function pendingPackInstalls(): { operationId: string; shareId: string }[] {
  return [...operations.values()]
    .filter((record) => record.kind === "install" && AccountGuard.isCurrent(record.owner))
    .map((record) => ({ operationId: record.operationId, shareId: decodeURIComponent(record.path.split("/")[2]) }));
}

/** Called once the caller has used the receipt. */
export function forgetPackOperation(record: PackOperation): void {
  if (operations.get(record.operationId) === record) operations.delete(record.operationId);
}
