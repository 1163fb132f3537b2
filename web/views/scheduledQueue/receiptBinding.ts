// The receipt store's side of the panel's calls.
import {
  acknowledgeScheduledOperation,
  buildScheduledAction,
  checkScheduledOperation,
  lookupScheduledReceipt,
  onScheduledReceiptSettled,
  pendingScheduledOperations,
  storedScheduledReceipts,
  submitScheduledOperation,
} from "../../net/receipts/index.ts";
import { AccountGuard } from "../../net/tokens.ts";
import type { QueueApi } from "./queueModel.ts";

export const receiptCalls: Omit<QueueApi, "list" | "get"> = {
  guard: AccountGuard,
  stored: storedScheduledReceipts,
  pending: pendingScheduledOperations,
  buildAction: buildScheduledAction,
  submit: submitScheduledOperation,
  check: checkScheduledOperation,
  lookup: lookupScheduledReceipt,
  acknowledge: acknowledgeScheduledOperation,
  onSettled: onScheduledReceiptSettled,
};
