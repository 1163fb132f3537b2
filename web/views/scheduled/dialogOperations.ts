// Operations the scheduling dialogs of this page have under way, by dialog
// key. A dialog opened again with the same key resumes its operation instead
// of building a new one; the map empties on every token change and forgets an
// operation once anything settles it.
import {
  isScheduledOperationPending,
  onScheduledReceiptSettled,
  scheduledTargetKey,
  storedScheduledReceipts,
  type ScheduledOperation,
  type ScheduledTarget,
} from "../../net/scheduled";
import { TokenStore } from "../../net/tokens.ts";

export const DIALOG_OPERATION_LIMIT = 100;
export const TOO_MANY_PENDING = "Сначала проверьте результаты незавершённых операций в очереди";

const operations = new Map<string, ScheduledOperation>();

TokenStore.subscribe(() => operations.clear());
onScheduledReceiptSettled(({ accountId, operationId }) => {
  for (const [key, op] of operations) if (op.accountId === accountId && op.operationId === operationId) operations.delete(key);
});

export interface DialogKeyParts {
  accountId: string;
  revision: number;
  target: ScheduledTarget;
  capturedIdentity: string;
  scopeEpoch: number | null | undefined;
}

export function scheduleDialogKey(p: DialogKeyParts): string {
  return JSON.stringify([p.accountId, p.revision, scheduledTargetKey(p.target), p.capturedIdentity, p.scopeEpoch ?? null]);
}

/** The operation a dialog of `key` left pending here; a settled one is forgotten. */
export function resumableOperation(key: string): ScheduledOperation | null {
  const op = operations.get(key);
  if (op === undefined) return null;
  if (isScheduledOperationPending(op)) return op;
  operations.delete(key);
  return null;
}

export function peekOperation(key: string): ScheduledOperation | null {
  return operations.get(key) ?? null;
}

export function rememberOperation(key: string, op: ScheduledOperation): void {
  if (!operations.has(key) && operations.size >= DIALOG_OPERATION_LIMIT) throw new Error(TOO_MANY_PENDING);
  operations.set(key, op);
}

export function canRememberMore(key: string): boolean {
  return operations.has(key) || operations.size < DIALOG_OPERATION_LIMIT;
}

export function forgetOperation(key: string, op?: ScheduledOperation): void {
  if (op === undefined || operations.get(key) === op) operations.delete(key);
}

export type StoredBlock = "none" | "stored" | "unreadable";

/**
 * Whether a stored key from an earlier page (or another view) blocks a new
 * write: for a reschedule an entry of the same message, for a new message any
 * "create". A list that cannot be read blocks every new write.
 */
export function storedKeyBlock(accountId: string, rescheduleId: string | null): StoredBlock {
  try {
    const stored = storedScheduledReceipts(accountId);
    const blocks = rescheduleId !== null ? stored.some((e) => e.scheduledId === rescheduleId) : stored.some((e) => e.kind === "create");
    return blocks ? "stored" : "none";
  } catch {
    return "unreadable";
  }
}
