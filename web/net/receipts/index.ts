// Operation receipts: client-made identifiers for writes that must happen at
// most once although the network may fail at any point.
//
// Every intent gets a lower-case v4 UUID ("operation_id") before anything is
// sent. An operation ends in one of three outcome classes:
//   confirmed     a valid receipt arrived (from the write or from a lookup);
//   rejected      a definite refusal: the identifier is dropped, a retry is a new intent;
//   undetermined  anything else: the identifier is kept and only a check is offered.
// Records are deep-frozen, accepted only when made by this module's builders,
// and tied to the account snapshot taken when they were built: once it is
// stale, or the caller's signal fired, every call fails with an AbortError.
//
// Scheduled messages (stored keys survive a reload, "zanvo_scheduled_receipts_v1"):
//   buildScheduledCreate(accountId, {target, due_at, message, reply_to_message_id?}, id?)
//   buildScheduledAction(accountId, {kind, scheduledId, revision, dueAt?}, id?)
//   submitScheduledOperation(record, signal)  receipt | ScheduledApiError | ScheduledOutcomeUnknown
//   checkScheduledOperation(record, signal)   lookup (a definite 404 resends this page's identical body)
//   lookupScheduledReceipt(storedEntry, signal)  lookup only, for keys left by an earlier page
//   storedScheduledReceipts(accountId)        stored keys; fails with RECEIPTS_UNREADABLE on a bad list
//   pendingScheduledOperations(accountId), isScheduledOperationPending(record)
//   acknowledgeScheduledOperation(recordOrEntry)  after showing the receipt: drops the key
//   onScheduledReceiptSettled(listener)       {accountId, operationId, reason}; returns unregister
//   scheduledRequest(method, path, owner, body?, signal?)  the queue's transport
// A key is written and read back before its request leaves; when that fails
// nothing is sent (RECEIPT_NOT_STORED). An unreadable list is never rewritten.
//
// Sticker packs (page memory):
//   buildPackCreate(title, stickerIds, id?), buildPackInstall(shareId, id?)
//   submitPackOperation, checkPackOperation (404 resends the same record)
//   findPendingPackOperation(kind, shareId?), pendingPackInstalls(), forgetPackOperation(record)
//   PackOutcomeUnknown
//
// Forwarding, saved copies and notes (page memory, one record per intent):
//   relayOperation(kind, params)        same intent, same record while unsettled
//   submitRelayOperation(record, signal), lookupRelayReceipt(operationId, signal) (null: none yet)
//   isDefiniteRelayRejection(error), readRelayReceipt, messageSourceKey, relayTargetKey
//
// Thread operations (stored keys with their request, "zanvo_thread_receipts_v1"):
//   listThreadReceiptKeys(account, root?), addThreadReceiptKey(account, root, operation),
//   removeThreadReceiptKey(account, operationId), threadReceiptWarning() (an unreadable list
//   is kept under THREAD_RECEIPTS_BACKUP_KEY and replaced by an empty one)
//
// canonicalJson(value, order) and sha256Hex(text) are the hashing helpers.
export { canonicalJson, sha256Hex, type Order } from "./canonical.ts";
export { isOperationId, normalizeTimestamp } from "./shared.ts";
export {
  acknowledgeScheduledOperation,
  buildScheduledAction,
  buildScheduledCreate,
  checkScheduledOperation,
  INVALID_SCHEDULED_DATA,
  isScheduledOperationPending,
  lookupScheduledReceipt,
  onScheduledReceiptSettled,
  pendingScheduledOperations,
  RECEIPT_NOT_STORED,
  RECEIPTS_UNREADABLE,
  SCHEDULED_OUTCOME_UNKNOWN,
  SCHEDULED_RECEIPTS_KEY,
  ScheduledApiError,
  scheduledBodyCap,
  ScheduledOutcomeUnknown,
  scheduledPayloadHash,
  scheduledRequest,
  storedScheduledReceipts,
  submitScheduledOperation,
  type ScheduledActionInput,
  type ScheduledCreateInput,
  type ScheduledKind,
  type ScheduledOperation,
  type ScheduledOperationMeta,
  type ScheduledReceipt,
  type ScheduledSettlement,
  type ScheduledTarget,
} from "./scheduled.ts";
export {
  buildPackCreate,
  buildPackInstall,
  checkPackOperation,
  findPendingPackOperation,
  forgetPackOperation,
  INVALID_PACK_DATA,
  PACK_OUTCOME_UNKNOWN,
  PackOutcomeUnknown,
  packTitle,
  pendingPackInstalls,
  submitPackOperation,
  type PackKind,
  type PackOperation,
  type PackReceipt,
} from "./pack.ts";
export {
  buildRelayRecord,
  isDefiniteRelayRejection,
  lookupRelayReceipt,
  messageSourceKey,
  readRelayReceipt,
  RELAY_ACCOUNT_CHANGED,
  RELAY_TEXTS,
  RelayDataError,
  relayOperation,
  relayTargetKey,
  submitRelayOperation,
  type MessageSource,
  type RelayKind,
  type RelayOperation,
  type RelayParams,
  type RelayReceipt,
  type RelayResult,
  type RelayTarget,
} from "./relay.ts";
export {
  addThreadReceiptKey,
  listThreadReceiptKeys,
  removeThreadReceiptKey,
  resetThreadReceiptWarning,
  THREAD_RECEIPT_NOT_STORED,
  THREAD_RECEIPTS_BACKUP_KEY,
  THREAD_RECEIPTS_FULL,
  THREAD_RECEIPTS_KEY,
  THREAD_RECEIPTS_LIMIT,
  THREAD_RECEIPTS_RESET_WARNING,
  THREAD_RECEIPTS_UNREADABLE,
  THREAD_STATE_INVALID,
  threadReceiptWarning,
  type StoredThreadRequest,
  type StoredThreadRoot,
  type ThreadOperationKind,
  type ThreadReceiptKey,
  type ThreadReceiptOperation,
} from "./thread.ts";
