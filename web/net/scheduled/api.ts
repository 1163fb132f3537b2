// The read calls of the scheduled queue and the checked "create" builder.
// Writes go through the receipt operations (../receipts), which own the key.
import { unexpectedAnswer } from "../errors.ts";
import { pathId } from "../ids.ts";
import {
  buildScheduledCreate as buildCreateRecord,
  scheduledRequest,
  ScheduledApiError,
  type ScheduledCreateInput,
  type ScheduledOperation,
} from "../receipts/scheduled.ts";
import { receiptFetch } from "../receipts/request.ts";
import { isOperationId } from "../receipts/shared.ts";
import { AccountGuard } from "../tokens.ts";
import { sniffImageBytes } from "../../media/preview/sniff.ts";
import {
  checkScheduledMessage,
  QUEUE_CURSOR_LIMIT,
  QUEUE_PAGE_LIMIT,
  readQueuePage,
  readScheduledMessage,
  readScheduledTarget,
  SCHEDULED_MEDIA_MAX_BYTES,
  ScheduledDataError,
  type QueuePage,
  type ScheduledMessage,
  type ScheduledMessagePayload,
} from "./records.ts";

const MEDIA_DEADLINE_MS = 30_000;

export type QueueState = "active" | "terminal" | "all";

export interface ListScheduledOptions {
  state?: QueueState;
  /** 1 to 100, 50 by default. */
  limit?: number;
  /** The `next_cursor` of the previous page. */
  before?: string | null;
  signal?: AbortSignal | null;
}

/** One page of the personal queue, in the order the server gives. */
export async function listScheduled(options: ListScheduledOptions = {}): Promise<QueuePage> {
  const { state = "active", limit = 50, before = null, signal } = options;
  if (state !== "active" && state !== "terminal" && state !== "all") throw new ScheduledDataError();
  if (!Number.isSafeInteger(limit) || limit < 1 || limit > QUEUE_PAGE_LIMIT) throw new ScheduledDataError();
  if (before !== null && (typeof before !== "string" || before.length === 0 || before.length > QUEUE_CURSOR_LIMIT)) {
    throw new ScheduledDataError();
  }
  const query = new URLSearchParams({ state, limit: String(limit) });
  if (before !== null) query.set("before", before);
  const answer = await scheduledRequest("GET", `/scheduled-messages?${query}`, AccountGuard.snapshot(), undefined, signal);
  return readQueuePage(answer);
}

/** One scheduled message; an answer about another message is refused. */
export async function getScheduled(id: string, signal?: AbortSignal | null): Promise<ScheduledMessage> {
  if (!isOperationId(id)) throw new ScheduledDataError();
  const answer = await scheduledRequest("GET", `/scheduled-messages/${pathId(id)}`, AccountGuard.snapshot(), undefined, signal);
  const message = readScheduledMessage(answer);
  if (message.id !== id) throw new ScheduledDataError();
  return message;
}

export interface ScheduledMediaRef {
  binding_id: string;
  size: number;
  media_type: string;
}

export type ScheduledMediaVariant = "file" | "/video-circle-poster" | "/sticker-animation";

/**
 * The bytes of a scheduled message's media item (or its poster or animation),
 * exactly `item.size` of them. Pictures keep their type only when their
 * signature matches it; anything else is application/octet-stream.
 */
export async function fetchScheduledMedia(
  scheduledId: string,
  item: ScheduledMediaRef,
  variant: ScheduledMediaVariant = "file",
  signal?: AbortSignal | null,
): Promise<Blob> {
  if (!isOperationId(scheduledId) || typeof item !== "object" || item === null || !isOperationId(item.binding_id)) {
    throw new ScheduledDataError();
  }
  if (!Number.isSafeInteger(item.size) || item.size < 1 || item.size > SCHEDULED_MEDIA_MAX_BYTES) throw new ScheduledDataError();
  if (typeof item.media_type !== "string") throw new ScheduledDataError();
  if (variant !== "file" && variant !== "/video-circle-poster" && variant !== "/sticker-animation") throw new ScheduledDataError();
  const owner = AccountGuard.snapshot();
  if (owner.token === null) throw new ScheduledApiError(401);
  const path = `/scheduled-messages/${pathId(scheduledId)}/media/${pathId(item.binding_id)}${variant === "file" ? "" : variant}`;
  const answer = await receiptFetch({
    method: "GET",
    path,
    snapshot: owner,
    signal,
    deadlineMs: MEDIA_DEADLINE_MS,
    cap: item.size,
    tooLarge: unexpectedAnswer,
  });
  if (answer.status < 200 || answer.status > 299) throw new ScheduledApiError(answer.status, null, answer.headers.get("retry-after"));
  if (answer.bytes.byteLength !== item.size) throw unexpectedAnswer();
  const bytes = answer.bytes;
  const sniffed = item.media_type.startsWith("image/") ? sniffImageBytes(bytes) : null;
  const type = sniffed !== null && sniffed.type === item.media_type ? sniffed.type : "application/octet-stream";
  return new Blob([bytes as Uint8Array<ArrayBuffer>], { type });
}

export interface ScheduledCreate extends Omit<ScheduledCreateInput, "message"> {
  message: ScheduledMessagePayload;
}

/**
 * The "create" record of a message to schedule, after the whole payload passed
 * its checks (target, timestamp, every field of the message and its size).
 */
export function buildScheduledCreate(accountId: string, input: ScheduledCreate, operationId?: string): ScheduledOperation {
  if (typeof input !== "object" || input === null) throw new ScheduledDataError();
  const target = readScheduledTarget(input.target);
  const message = checkScheduledMessage(input.message);
  const reply = input.reply_to_message_id;
  if (reply !== undefined && reply !== null && !isOperationId(reply)) throw new ScheduledDataError();
  return buildCreateRecord(
    accountId,
    { target, due_at: input.due_at, message: message as Record<string, unknown>, ...(reply ? { reply_to_message_id: reply } : {}) },
    operationId,
  );
}
