// Scheduled messages: a message the server sends at a chosen moment, up to
// 366 days ahead, from the user's personal queue (at most 100 active).
//
// Every record is checked here before use; a failure refuses the whole answer
// with INVALID_SCHEDULED_DATA ("Некорректные данные отложенного сообщения").
// Identifiers are lower-case UUIDs only.
//
// Records (./records.ts):
//   checkScheduledMessage(payload)       the `message` of a create, normalised; ≤ 32,768 bytes of JSON
//   readScheduledMessage(value)          a queue row: defaults filled in, deep-frozen
//   readScheduledMediaItem, readQueuePage, readScheduledTarget, readScheduledPoll,
//   readScheduledEvent, readVideoCircleMeta, readAnimationMeta
//   scheduledTargetKey(target)           "channel:" + id or "direct:" + id
//   ScheduledDataError                   the error of every check (message INVALID_SCHEDULED_DATA)
//
// Time (./time.ts); failures are ScheduleTimeError with TIME_INVALID or HORIZON_TEXT:
//   normalizeTimestamp(text)             the grammar; UTC form "YYYY-MM-DDTHH:MM:SS.mmmZ" or null
//   resolveLocalTime(local, zone)        "2027-03-28T02:30" in an IANA zone -> TimeCandidate[]
//                                        ([] in a gap, two in a fold, sorted by dueAt)
//   requireScheduleHorizon(ts, now?)     normalised ts, later than now and ≤ now + 366 days
//   localTimeText(ts, zone)              "2027-03-28T03:30" (the value of a date-time input)
//   scheduleLabel(ts, zone)              "2027-03-28 03:30 · Europe/Berlin · UTC+02:00" (U+2212 for minus)
//   browserTimeZone()                    the browser's zone, "UTC" when unusable
//
// Calls (./api.ts), bearer token of the current account; server refusals are
// ScheduledApiError, a lost or malformed answer a NetworkError:
//   listScheduled({state?: "active"|"terminal"|"all", limit?: 1..100, before?, signal?}) -> QueuePage
//   getScheduled(id, signal?) -> ScheduledMessage
//   fetchScheduledMedia(scheduledId, {binding_id, size, media_type}, variant?, signal?) -> Blob
//     variant "file" | "/video-circle-poster" | "/sticker-animation"; exactly `size` bytes
//   buildScheduledCreate(accountId, {target, due_at, message, reply_to_message_id?}, id?)
//     checks the whole payload, then makes the receipt record
//
// Writes, with keys that survive a reload (../receipts, re-exported here):
//   buildScheduledAction(accountId, {kind: "reschedule"|"cancel"|"send_now", scheduledId, revision, dueAt?}, id?)
//   submitScheduledOperation(record, signal)   receipt | ScheduledApiError (rejected) | ScheduledOutcomeUnknown
//   checkScheduledOperation(record, signal)    lookup only (a definite 404 resends this page's identical body)
//   lookupScheduledReceipt(storedEntry, signal) lookup only, for a key left by an earlier page
//   storedScheduledReceipts(accountId)          may fail with RECEIPTS_UNREADABLE
//   pendingScheduledOperations(accountId), isScheduledOperationPending(record)
//   acknowledgeScheduledOperation(recordOrEntry) after the receipt was shown
//   onScheduledReceiptSettled(listener)         {accountId, operationId, reason}; returns unregister
// Receipt effects: create "created", reschedule "rescheduled", cancel "cancelled", send_now "queued_now".
export * from "./records.ts";
export * from "./time.ts";
export * from "./api.ts";
export {
  acknowledgeScheduledOperation,
  buildScheduledAction,
  checkScheduledOperation,
  isScheduledOperationPending,
  lookupScheduledReceipt,
  onScheduledReceiptSettled,
  pendingScheduledOperations,
  RECEIPT_NOT_STORED,
  RECEIPTS_UNREADABLE,
  SCHEDULED_OUTCOME_UNKNOWN,
  ScheduledApiError,
  ScheduledOutcomeUnknown,
  storedScheduledReceipts,
  submitScheduledOperation,
  type ScheduledKind,
  type ScheduledOperation,
  type ScheduledOperationMeta,
  type ScheduledReceipt,
  type ScheduledSettlement,
  type ScheduledTarget,
} from "../receipts/scheduled.ts";
