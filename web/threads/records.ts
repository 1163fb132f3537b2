// Strict readers for everything thread-related that the chat server sends.
// A record either passes whole or is refused with one plain error; what
// passes is a deep copy, so nothing the caller holds aliases the answer.
import { codePoints, isTimestamp, REACTIONS } from "../net/messageRecord.ts";

export const THREAD_DATA_INVALID = "Некорректные данные обсуждения";

export function invalidThreadData(): Error {
  return new Error(THREAD_DATA_INVALID);
}

function fail(): never {
  throw invalidThreadData();
}

/** The reactions a reply may carry, in the order the picker offers them. */
export const THREAD_REACTIONS: readonly string[] = REACTIONS;

export const MAX_SAFE_COUNT = Number.MAX_SAFE_INTEGER;
export const THREAD_MESSAGE_MAX_LENGTH = 4000;

// ---- value rules ----

type Json = Record<string, unknown>;

/** A non-array object; with `keys`, no key outside them. */
export function objectRule(value: unknown, keys?: readonly string[]): Json {
  if (typeof value !== "object" || value === null || Array.isArray(value)) fail();
  if (keys) for (const key of Object.keys(value)) if (!keys.includes(key)) fail();
  return value as Json;
}

/** A string of `min`..`max` code points. */
export function textRule(value: unknown, max: number, min = 0): string {
  // A string longer than 2 * max UTF-16 units cannot fit: no need to count.
  if (typeof value !== "string" || value.length > 2 * max) fail();
  const n = codePoints(value);
  if (n < min || n > max) fail();
  return value;
}

export function countRule(value: unknown, min = 0, max = MAX_SAFE_COUNT): number {
  if (typeof value !== "number" || !Number.isSafeInteger(value) || value < min || value > max) fail();
  return value;
}

const LOWER_UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

export function isThreadUuid(value: unknown): value is string {
  return typeof value === "string" && LOWER_UUID.test(value);
}

/** Lower-case only: the server writes ids in lower case, so anything else is not its id. */
export function uuidRule(value: unknown): string {
  if (!isThreadUuid(value)) fail();
  return value;
}

/** ISO date and time with seconds; strict allows only "Z", loose also a "+hh:mm" offset. */
export function timestampRule(value: unknown, form: "strict" | "loose"): string {
  if (!isTimestamp(value) || (form === "strict" && !value.endsWith("Z"))) fail();
  return value;
}

export function oneOfRule<T extends string>(value: unknown, list: readonly T[]): T {
  if (!(list as readonly unknown[]).includes(value)) fail();
  return value as T;
}

export function flagRule(value: unknown): boolean {
  if (typeof value !== "boolean") fail();
  return value;
}

function uuidOrNull(value: unknown): string | null {
  return value === null ? null : uuidRule(value);
}

function listRule(value: unknown, max: number): unknown[] {
  if (!Array.isArray(value) || value.length > max) fail();
  return value;
}

/** A deep copy of a JSON value; anything that is not JSON is refused. */
function copyJson(value: unknown): unknown {
  if (value === null || typeof value === "string" || typeof value === "boolean") return value;
  if (typeof value === "number") {
    if (!Number.isFinite(value)) fail();
    return value;
  }
  if (Array.isArray(value)) return value.map(copyJson);
  // fromEntries defines each key, so a "__proto__" key stays a key.
  if (typeof value === "object") return Object.fromEntries(Object.entries(value).map(([key, entry]) => [key, copyJson(entry)]));
  return fail();
}

/**
 * Runs a reader so that every failure, also one the JSON itself provokes
 * (a nesting too deep to copy), is the one plain error.
 */
function strict<A extends unknown[], T>(read: (...args: A) => T): (...args: A) => T {
  return (...args) => {
    try {
      return read(...args);
    } catch {
      throw invalidThreadData();
    }
  };
}

// ---- records ----

export interface ThreadTarget {
  kind: "channel";
  channel_id: string;
}

export interface ThreadRoot {
  kind: "channel";
  channel_id: string;
  root_message_id: string;
}

export interface ThreadSummary {
  id: string;
  target: ThreadTarget;
  root_message_id: string;
  reply_count: number;
  unread_count: number;
  mention_count: number;
  last_reply_at: string | null;
  last_reply_id: string | null;
}

export interface ThreadAuthor {
  id: string;
  username: string;
  display_name: string;
  avatar_color: string | null;
  bio?: unknown;
  favorite_games?: unknown;
  banner_color?: unknown;
}

export interface ThreadReaction {
  emoji: string;
  user_ids: string[];
}

export interface ThreadAttachment {
  id: string;
  filename: string;
  size: number;
  media_type: string;
}

/** What a channel root message and a reply share; extras are checked by the views that show them. */
interface ThreadMessageBase {
  id: string;
  channel_id: string;
  content: string;
  created_at: string;
  author: ThreadAuthor;
  reactions: ThreadReaction[];
  attachments?: ThreadAttachment[];
  sticker_id?: unknown;
  custom_sticker?: unknown;
  voice_note?: unknown;
  video_circle?: unknown;
  retained_media?: unknown;
  origin?: unknown;
  is_pinned?: unknown;
  poll?: unknown;
  event?: unknown;
}

export interface ChannelRootMessage extends ThreadMessageBase {
  thread_id?: null;
  thread_revision?: null;
  thread?: ThreadSummary | null;
}

export interface ThreadReply extends ThreadMessageBase {
  thread_id: string;
  thread_revision: number;
  thread: null;
}

export interface ThreadReadState {
  thread_id: string;
  unread_count: number;
  mention_count: number;
  last_read_message_id: string;
  last_read_at: string;
}

const TARGET_KEYS = ["kind", "channel_id"] as const;
const ROOT_KEYS = ["kind", "channel_id", "root_message_id"] as const;
const SUMMARY_KEYS = [
  "id",
  "target",
  "root_message_id",
  "reply_count",
  "unread_count",
  "mention_count",
  "last_reply_at",
  "last_reply_id",
] as const;
const MESSAGE_KEYS = [
  "id",
  "channel_id",
  "content",
  "sticker_id",
  "custom_sticker",
  "voice_note",
  "video_circle",
  "retained_media",
  "origin",
  "is_pinned",
  "created_at",
  "author",
  "reactions",
  "attachments",
  "poll",
  "event",
  "thread_id",
  "thread_revision",
  "thread",
] as const;
const AUTHOR_KEYS = ["id", "username", "display_name", "avatar_color", "bio", "favorite_games", "banner_color"] as const;
export const READ_STATE_KEYS = ["thread_id", "unread_count", "mention_count", "last_read_message_id", "last_read_at"] as const;

const KINDS = ["channel"] as const;

function targetOf(value: unknown): ThreadTarget {
  const r = objectRule(value, TARGET_KEYS);
  return { kind: oneOfRule(r.kind, KINDS), channel_id: uuidRule(r.channel_id) };
}

function rootOf(value: unknown): ThreadRoot {
  const r = objectRule(value, ROOT_KEYS);
  return { kind: oneOfRule(r.kind, KINDS), channel_id: uuidRule(r.channel_id), root_message_id: uuidRule(r.root_message_id) };
}

function summaryOf(value: unknown): ThreadSummary {
  const r = objectRule(value, SUMMARY_KEYS);
  const summary: ThreadSummary = {
    id: uuidRule(r.id),
    target: targetOf(r.target),
    root_message_id: uuidRule(r.root_message_id),
    reply_count: countRule(r.reply_count),
    unread_count: countRule(r.unread_count),
    mention_count: countRule(r.mention_count),
    last_reply_at: r.last_reply_at === null ? null : timestampRule(r.last_reply_at, "strict"),
    last_reply_id: uuidOrNull(r.last_reply_id),
  };
  if ((summary.last_reply_at === null) !== (summary.last_reply_id === null)) fail();
  return summary;
}

function authorOf(value: unknown): ThreadAuthor {
  const r = objectRule(value, AUTHOR_KEYS);
  uuidRule(r.id);
  textRule(r.username, 80, 1);
  textRule(r.display_name, 120);
  // Users who never picked a colour have none.
  if (r.avatar_color !== null) textRule(r.avatar_color, 64);
  return copyJson(r) as ThreadAuthor;
}

function reactionsOf(value: unknown): void {
  for (const entry of listRule(value, THREAD_REACTIONS.length)) {
    const r = objectRule(entry);
    oneOfRule(r.emoji, THREAD_REACTIONS);
    for (const id of listRule(r.user_ids, 100_000)) uuidRule(id);
  }
}

function attachmentsOf(value: unknown): void {
  for (const entry of listRule(value, 5)) {
    const r = objectRule(entry);
    uuidRule(r.id);
    textRule(r.filename, 255);
    countRule(r.size, 1, 104_857_600);
    textRule(r.media_type, 150, 1);
  }
}

/** The rules every thread message obeys; the copy keeps exactly the keys that came. */
function messageOf(value: unknown): Json {
  const r = objectRule(value, MESSAGE_KEYS);
  uuidRule(r.id);
  uuidRule(r.channel_id);
  textRule(r.content, THREAD_MESSAGE_MAX_LENGTH);
  timestampRule(r.created_at, "loose");
  const author = authorOf(r.author);
  reactionsOf(r.reactions);
  if ("attachments" in r) attachmentsOf(r.attachments);
  const copy = copyJson(r) as Json;
  copy.author = author;
  return copy;
}

function channelRootMessageOf(value: unknown): ChannelRootMessage {
  const message = messageOf(value);
  if (message.thread_id != null || message.thread_revision != null) fail();
  if (message.thread != null) {
    const summary = summaryOf(message.thread);
    if (summary.root_message_id !== message.id || summary.target.channel_id !== message.channel_id) fail();
    message.thread = summary;
  }
  return message as unknown as ChannelRootMessage;
}

function threadReplyOf(value: unknown): ThreadReply {
  const message = messageOf(value);
  uuidRule(message.thread_id);
  countRule(message.thread_revision, 1);
  if (!("thread" in message) || message.thread !== null) fail();
  return message as unknown as ThreadReply;
}

function readStateOf(value: unknown): ThreadReadState {
  const r = objectRule(value, READ_STATE_KEYS);
  return {
    thread_id: uuidRule(r.thread_id),
    unread_count: countRule(r.unread_count),
    mention_count: countRule(r.mention_count),
    last_read_message_id: uuidRule(r.last_read_message_id),
    last_read_at: timestampRule(r.last_read_at, "strict"),
  };
}

export const readThreadTarget = strict(targetOf);
export const readThreadRoot = strict(rootOf);
export const readThreadSummary = strict(summaryOf);
export const readChannelRootMessage = strict(channelRootMessageOf);
export const readThreadReply = strict(threadReplyOf);
export const readThreadReadState = strict(readStateOf);

// ---- errors ----

/** What the server may name as "detail" of a refusal. */
export const THREAD_ERROR_CODES = Object.freeze([
  "session_invalid",
  "send_denied",
  "delete_denied",
  "edit_denied",
  "thread_unavailable",
  "message_unavailable",
  "operation_unavailable",
  "cursor_unavailable",
  "idempotency_conflict",
  "stale_revision",
  "storage_quota_exceeded",
  "body_too_large",
  "unsupported_target",
  "unsupported_message_kind",
  "unsupported_reply",
  "reply_too_long",
  "thread_context_required",
  "unsupported_reaction",
  "slowmode",
  "service_unavailable",
] as const);

export type ThreadErrorCode = (typeof THREAD_ERROR_CODES)[number];

export function isThreadErrorCode(value: unknown): value is ThreadErrorCode {
  return (THREAD_ERROR_CODES as readonly unknown[]).includes(value);
}

function threadErrorText(status: number): string {
  switch (status) {
    case 401:
      return "Войдите в аккаунт заново";
    case 404:
      return "Обсуждение недоступно";
    case 409:
      return "Сообщение изменилось. Обновите обсуждение.";
    case 429:
      return "Подождите перед следующим действием.";
    default:
      return "Не удалось выполнить действие с обсуждением";
  }
}

/** A refusal of the threads API; the message depends on the status only. */
export class ThreadApiError extends Error {
  readonly status: number;
  readonly code: ThreadErrorCode | null;
  /** The "retry-after" header when it is 1 to 6 decimal digits. */
  readonly retryAfter: string | null;

  constructor(status: number, code: unknown = null, retryAfter: unknown = null) {
    super(threadErrorText(status));
    this.name = "ThreadApiError";
    this.status = status;
    this.code = isThreadErrorCode(code) ? code : null;
    this.retryAfter = typeof retryAfter === "string" && /^\d{1,6}$/.test(retryAfter) ? retryAfter : null;
  }
}

export const OUTCOME_UNKNOWN_TEXT =
  "Результат пока неизвестен. Ключ операции сохранён; проверьте результат, не отправляя повторно.";

/** A write whose outcome could not be learnt; it is checked, never sent again. */
export class ThreadOutcomeUnknown extends Error {
  readonly operation_id: string;

  constructor(operationId: string) {
    super(OUTCOME_UNKNOWN_TEXT);
    this.name = "ThreadOutcomeUnknown";
    this.operation_id = operationId;
  }
}

// ---- events ----

export interface ThreadMessageEvent {
  type: "thread_message" | "thread_message_updated";
  thread_id: string;
  message: ThreadReply;
}

export interface ThreadMessageDeletedEvent {
  type: "thread_message_deleted";
  thread_id: string;
  message_id: string;
  revision: number;
}

export interface ThreadActivityEvent {
  type: "thread_activity";
  thread_id: string;
  channel_id: string;
}

export interface ThreadReadEvent extends ThreadReadState {
  type: "thread_read";
}

export type ThreadEvent = ThreadMessageEvent | ThreadMessageDeletedEvent | ThreadActivityEvent | ThreadReadEvent;

export const THREAD_EVENT_MAX_CHARS = 2_097_152;

function eventOf(value: unknown): ThreadEvent {
  const r = objectRule(value);
  const json = JSON.stringify(r);
  if (json === undefined || json.length > THREAD_EVENT_MAX_CHARS) fail();
  const threadId = uuidRule(r.thread_id);
  switch (r.type) {
    case "thread_message":
    case "thread_message_updated": {
      objectRule(r, ["type", "thread_id", "message"]);
      const message = threadReplyOf(r.message);
      if (message.thread_id !== threadId) fail();
      return { type: r.type, thread_id: threadId, message };
    }
    case "thread_message_deleted":
      objectRule(r, ["type", "thread_id", "message_id", "revision"]);
      return { type: r.type, thread_id: threadId, message_id: uuidRule(r.message_id), revision: countRule(r.revision, 1) };
    case "thread_activity":
      objectRule(r, ["type", "thread_id", "channel_id"]);
      return { type: r.type, thread_id: threadId, channel_id: uuidRule(r.channel_id) };
    case "thread_read": {
      const rest: Json = { ...r };
      delete rest.type;
      return { type: r.type, ...readStateOf(rest) };
    }
    default:
      return fail();
  }
}

/** The thread event a socket message is, as a copy; anything else fails. */
export const readThreadEvent = strict(eventOf);
