// Thread writes as idempotent operations: the client picks the id, the server
// commits at most once and answers a receipt; a lost answer is settled by a
// lookup of that id, and only a lookup that definitely finds nothing lets the
// identical request go again under the same id.
import { abortError } from "../net/abort.ts";
import { pathId } from "../net/ids.ts";
import { AccountGuard, type AccountSnapshot } from "../net/tokens.ts";
import type { ThreadReceiptKey } from "../net/receipts/thread.ts";
import { builtInSticker } from "../media/emoji/emoji.ts";
import {
  countRule,
  invalidThreadData,
  isThreadUuid,
  objectRule,
  oneOfRule,
  textRule,
  THREAD_REACTIONS,
  ThreadApiError,
  ThreadOutcomeUnknown,
  timestampRule,
  type ThreadRoot,
} from "./records.ts";
import { getThreadOperation } from "./api.ts";
import { threadRequest } from "./request.ts";

export type ThreadOperationKind = "send" | "edit" | "delete" | "reaction";

export interface ThreadOperation {
  readonly operation_id: string;
  readonly kind: ThreadOperationKind;
  readonly path: string;
  readonly method: "POST" | "PATCH";
  readonly payload: Readonly<Record<string, unknown>>;
}

export interface ThreadOperationReceipt {
  operation_id: string;
  kind: ThreadOperationKind;
  status: "committed";
  thread_id: string;
  message_id: string;
  revision: number;
  effect: "sent" | "edited" | "deleted" | "reaction_updated";
}

export type ThreadMessageChange =
  | { kind: "edit"; revision: number; content: string }
  | { kind: "delete"; revision: number }
  | { kind: "reaction"; emoji: string };

export const THREAD_BODY_MAX_BYTES = 32_768;
const EFFECT = { send: "sent", edit: "edited", delete: "deleted", reaction: "reaction_updated" } as const;
const FINAL_STATUSES = new Set([400, 401, 403, 404, 409, 413, 422, 429]);
const BODY_KEYS = ["content", "attachment_ids", "voice_attachment_id", "video_circle_attachment_id", "sticker_id", "custom_sticker_id", "poll", "event"];

function must(condition: boolean): void {
  if (!condition) throw invalidThreadData();
}

function deepFreeze<T>(value: T): T {
  if (typeof value === "object" && value !== null) {
    for (const entry of Object.values(value)) deepFreeze(entry);
    Object.freeze(value);
  }
  return value;
}

function readPoll(value: unknown): Record<string, unknown> {
  const p = objectRule(value, ["question", "options", "closes_at"]);
  const question = textRule(p.question, 200, 1);
  must(Array.isArray(p.options) && p.options.length >= 2 && p.options.length <= 10);
  const options = (p.options as unknown[]).map((o) => textRule(o, 100, 1));
  const seen = new Set(options.map((o) => o.trim().toLowerCase()));
  must(seen.size === options.length);
  const poll: Record<string, unknown> = { question, options };
  if ("closes_at" in p) poll.closes_at = timestampRule(p.closes_at, "loose");
  return poll;
}

function readEvent(value: unknown): Record<string, unknown> {
  const e = objectRule(value, ["title", "game", "description", "starts_at", "duration_minutes", "capacity"]);
  const event: Record<string, unknown> = { title: textRule(e.title, 100, 1) };
  if ("game" in e) event.game = textRule(e.game, 100);
  if ("description" in e) event.description = textRule(e.description, 500);
  if ("starts_at" in e) event.starts_at = timestampRule(e.starts_at, "loose");
  if ("duration_minutes" in e) event.duration_minutes = countRule(e.duration_minutes, 15, 1440);
  if ("capacity" in e) event.capacity = countRule(e.capacity, 0, 1000);
  return event;
}

/** A new reply's body, checked and copied; throws the invalid-data error. */
export function readReplyBody(value: unknown): Record<string, unknown> {
  try {
    const b = objectRule(value, BODY_KEYS);
    const body: Record<string, unknown> = {};
    if ("content" in b) body.content = textRule(b.content, 4000);
    if ("attachment_ids" in b) {
      must(Array.isArray(b.attachment_ids) && b.attachment_ids.length <= 5);
      const ids = b.attachment_ids as unknown[];
      must(ids.every(isThreadUuid) && new Set(ids).size === ids.length);
      body.attachment_ids = [...ids];
    }
    for (const key of ["voice_attachment_id", "video_circle_attachment_id", "custom_sticker_id"]) {
      if (key in b) {
        must(isThreadUuid(b[key]));
        body[key] = b[key];
      }
    }
    if ("sticker_id" in b) {
      must(builtInSticker(b.sticker_id) !== null);
      body.sticker_id = b.sticker_id;
    }
    if ("poll" in b) body.poll = readPoll(b.poll);
    if ("event" in b) body.event = readEvent(b.event);

    const text = typeof body.content === "string" && body.content.trim() !== "";
    const files = Array.isArray(body.attachment_ids) && body.attachment_ids.length > 0;
    const has = (key: string) => key in body;
    must(text || files || ["voice_attachment_id", "video_circle_attachment_id", "custom_sticker_id", "sticker_id", "poll", "event"].some(has));
    must(!(has("poll") && has("event")));
    const others = (key: string) => Object.keys(body).filter((k) => k !== key && !(k === "content" && body.content === "") && !(k === "attachment_ids" && !files));
    if (has("video_circle_attachment_id")) must(others("video_circle_attachment_id").length === 0);
    if (has("voice_attachment_id")) must(others("voice_attachment_id").length === 0);
    if (has("custom_sticker_id")) must(!text && !files && !has("sticker_id") && !has("poll") && !has("event"));
    if (has("sticker_id")) must(!files && !has("poll") && !has("event"));
    must(new TextEncoder().encode(JSON.stringify(body)).length <= THREAD_BODY_MAX_BYTES);
    return body;
  } catch {
    throw invalidThreadData();
  }
}

function readRoot(root: unknown): ThreadRoot {
  const r = objectRule(root, ["kind", "channel_id", "root_message_id"]);
  must(r.kind === "channel" && isThreadUuid(r.channel_id) && isThreadUuid(r.root_message_id));
  return { kind: "channel", channel_id: r.channel_id as string, root_message_id: r.root_message_id as string };
}

// ---- execution state, private to each operation ----

interface ExecutionState {
  owner: AccountSnapshot;
  sent: boolean;
  receipt: ThreadOperationReceipt | null;
  rejection: unknown;
  inFlight: Promise<ThreadOperationReceipt> | null;
}

const states = new WeakMap<ThreadOperation, ExecutionState>();

function make(kind: ThreadOperationKind, path: string, method: "POST" | "PATCH", payload: Record<string, unknown>, id?: string): ThreadOperation {
  const operationId = id ?? crypto.randomUUID().toLowerCase();
  must(isThreadUuid(operationId));
  const operation = deepFreeze({ operation_id: operationId, kind, path, method, payload: { operation_id: operationId, ...payload } });
  states.set(operation, { owner: AccountGuard.snapshot(), sent: false, receipt: null, rejection: undefined, inFlight: null });
  return operation;
}

/** A new reply to `root`; `replyTo` undefined leaves "reply_to_message_id" out. */
export function buildSendOperation(root: unknown, body: unknown, replyTo?: string | null, operationId?: string): ThreadOperation {
  try {
    const checkedRoot = readRoot(root);
    const message = readReplyBody(body);
    const payload: Record<string, unknown> = { root: checkedRoot, message };
    if (replyTo !== undefined) {
      must(replyTo === null || isThreadUuid(replyTo));
      if (replyTo !== null) {
        const plain = ["voice_attachment_id", "video_circle_attachment_id", "sticker_id", "custom_sticker_id", "poll", "event"].every((k) => !(k in message));
        must(plain);
      }
      payload.reply_to_message_id = replyTo;
    }
    return make("send", "/threads/replies", "POST", payload, operationId);
  } catch {
    throw invalidThreadData();
  }
}

/** An edit, deletion or reaction of one reply. */
export function buildMessageOperation(threadId: unknown, replyId: unknown, change: unknown, operationId?: string): ThreadOperation {
  try {
    must(isThreadUuid(threadId) && isThreadUuid(replyId));
    const base = "/threads/" + pathId(threadId as string) + "/messages/" + pathId(replyId as string);
    const c = objectRule(change);
    if (c.kind === "edit") {
      objectRule(change, ["kind", "revision", "content"]);
      return make("edit", base, "PATCH", { revision: countRule(c.revision, 1), content: textRule(c.content, 4000, 1) }, operationId);
    }
    if (c.kind === "delete") {
      objectRule(change, ["kind", "revision"]);
      return make("delete", base + "/delete", "POST", { revision: countRule(c.revision, 1) }, operationId);
    }
    if (c.kind === "reaction") {
      objectRule(change, ["kind", "emoji"]);
      return make("reaction", base + "/reaction", "POST", { emoji: oneOfRule(c.emoji, THREAD_REACTIONS as string[]) }, operationId);
    }
    throw invalidThreadData();
  } catch {
    throw invalidThreadData();
  }
}

const MESSAGE_PATH = /^\/threads\/([0-9a-f-]{36})\/messages\/([0-9a-f-]{36})(\/delete|\/reaction)?$/;

/** The operation a stored key was made from, rebuilt through the same checks and under the same id. */
export function restoreThreadOperation(entry: ThreadReceiptKey): ThreadOperation {
  const p = entry.request.payload;
  if (entry.kind === "send") {
    must(entry.request.path === "/threads/replies");
    return buildSendOperation(entry.root, p.message, p.reply_to_message_id as string | null | undefined, entry.operationId);
  }
  const m = MESSAGE_PATH.exec(entry.request.path);
  must(m !== null);
  const { operation_id: _id, ...rest } = p;
  const operation = buildMessageOperation(m![1], m![2], { kind: entry.kind, ...rest }, entry.operationId);
  must(operation.path === entry.request.path);
  return operation;
}

/** The ids an edit, deletion or reaction is about; null for a send. */
function pathIds(operation: ThreadOperation): { threadId: string; messageId: string } | null {
  const m = MESSAGE_PATH.exec(operation.path);
  return m ? { threadId: m[1], messageId: m[2] } : null;
}

/** A receipt for `operation`, or the invalid-data error. */
export function readThreadReceipt(operation: ThreadOperation, value: unknown): ThreadOperationReceipt {
  try {
    const r = objectRule(value, ["operation_id", "kind", "status", "thread_id", "message_id", "revision", "effect"]);
    must(r.operation_id === operation.operation_id && r.kind === operation.kind && r.status === "committed");
    must(r.effect === EFFECT[operation.kind] && isThreadUuid(r.thread_id) && isThreadUuid(r.message_id));
    const revision = countRule(r.revision, 1);
    const ids = pathIds(operation);
    if (ids) must(ids.threadId === r.thread_id && ids.messageId === r.message_id);
    return Object.freeze({
      operation_id: operation.operation_id,
      kind: operation.kind,
      status: "committed",
      thread_id: r.thread_id as string,
      message_id: r.message_id as string,
      revision,
      effect: EFFECT[operation.kind],
    });
  } catch {
    throw invalidThreadData();
  }
}

function stateOf(operation: ThreadOperation): ExecutionState {
  const state = states.get(operation);
  if (!state) throw invalidThreadData();
  return state;
}

function current(state: ExecutionState, signal?: AbortSignal | null): boolean {
  return !signal?.aborted && AccountGuard.isCurrent(state.owner);
}

async function send(operation: ThreadOperation, signal?: AbortSignal | null): Promise<unknown> {
  return threadRequest(operation.path, signal, { method: operation.method, body: JSON.stringify(operation.payload) });
}

/**
 * Runs `operation` once: the first call sends it; a later call (after an
 * unknown outcome) only looks it up. With `resendWhenUnknownToServer`, a
 * lookup that answers none sends the identical request again under the same id.
 */
export function executeThreadOperation(
  operation: ThreadOperation,
  signal?: AbortSignal | null,
  resendWhenUnknownToServer = false,
): Promise<ThreadOperationReceipt> {
  const state = stateOf(operation);
  if (!current(state, signal)) return Promise.reject(abortError());
  if (state.receipt) return Promise.resolve(state.receipt);
  if (state.rejection !== undefined) return Promise.reject(state.rejection);
  if (state.inFlight) return state.inFlight;
  const run = async (): Promise<ThreadOperationReceipt> => {
    try {
      let answer: unknown;
      if (!state.sent) {
        state.sent = true;
        answer = await send(operation, signal);
      } else {
        answer = await getThreadOperation(operation.operation_id, signal ?? undefined);
        if (answer === null && resendWhenUnknownToServer) {
          if (!current(state, signal)) throw abortError();
          answer = await send(operation, signal);
        } else if (answer === null) {
          throw new ThreadOutcomeUnknown(operation.operation_id);
        }
      }
      if (!current(state, signal)) throw abortError();
      let receipt: ThreadOperationReceipt;
      try {
        receipt = readThreadReceipt(operation, answer);
      } catch {
        throw new ThreadOutcomeUnknown(operation.operation_id);
      }
      state.receipt = receipt;
      return receipt;
    } catch (error) {
      if (error instanceof ThreadApiError && FINAL_STATUSES.has(error.status)) {
        state.rejection = error;
        throw error;
      }
      if (!current(state, signal)) throw abortError();
      if (error instanceof ThreadOutcomeUnknown) throw error;
      throw new ThreadOutcomeUnknown(operation.operation_id);
    } finally {
      state.inFlight = null;
    }
  };
  state.inFlight = run();
  return state.inFlight;
}

/** Marks a restored operation as sent before (it came from a stored key). */
export function markThreadOperationSent(operation: ThreadOperation): void {
  stateOf(operation).sent = true;
}

/** The server's receipt for an operation id, or null when it has none. */
export async function checkThreadOperation(operation: ThreadOperation, signal?: AbortSignal | null): Promise<ThreadOperationReceipt | null> {
  const answer = await getThreadOperation(operation.operation_id, signal ?? undefined);
  return answer === null ? null : readThreadReceipt(operation, answer);
}
