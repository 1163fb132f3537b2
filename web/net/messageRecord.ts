// The one check for chat messages, wherever they come from: history pages,
// socket frames and the answers of sends. A record that fails is dropped by
// lists and frames; keys outside the allow-list are not passed on.
import { isObject, type JsonObject } from "./records.ts";
import { isUuid } from "./ids.ts";

export const MESSAGE_MAX_LENGTH = 4000;

/** The six reactions, in the order the picker offers them. */
export const REACTIONS = Object.freeze(["👍", "❤️", "😂", "🔥", "🎉", "👀"] as const);

export interface MessageAuthor {
  id: string;
  username: string;
  display_name: string;
  avatar_color: string | null;
}

export interface MessageReaction {
  emoji: string;
  user_ids: string[];
}

export interface MessageAttachment {
  id: string;
  filename: string;
  size: number;
  media_type: string;
}

export interface ChatMessage {
  id: string;
  /** Set for community messages. */
  channel_id?: string;
  /** Set for personal and group conversations. */
  conversation_id?: string;
  content: string;
  created_at: string;
  author: MessageAuthor;
  reactions: MessageReaction[];
  attachments: MessageAttachment[];
  is_pinned: boolean;
  /** Media and extras, checked in depth by the views that render them. */
  sticker_id?: string | null;
  custom_sticker?: JsonObject | null;
  voice_note?: JsonObject | null;
  video_circle?: JsonObject | null;
  /** Kept media of a forwarded copy: checked item by item by its card. */
  retained_media?: unknown[] | null;
  origin?: JsonObject | null;
  poll?: JsonObject | null;
  event?: JsonObject | null;
  /** The thread hanging off a channel message, or null. */
  thread?: JsonObject | null;
}

export type MessageScope = "channel" | "conversation";

const OBJECT_EXTRAS = ["custom_sticker", "voice_note", "video_circle", "origin", "poll", "event", "thread"] as const;

// ISO 8601 date and time with seconds, up to 6 fraction digits and a zone.
const TIMESTAMP = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(?:\.\d{1,6})?(?:Z|[+-]\d{2}:\d{2})$/;

export function isTimestamp(value: unknown): value is string {
  return typeof value === "string" && value.length <= 40 && TIMESTAMP.test(value) && Number.isFinite(Date.parse(value));
}

/** Length in Unicode code points, as the server counts text. */
export function codePoints(text: string): number {
  let n = 0;
  for (const _ of text) n++;
  return n;
}

/** Lengths count code points, so a limit never splits an emoji. */
function isText(value: unknown, min: number, max: number): value is string {
  if (typeof value !== "string" || value.length > 2 * max) return false;
  const n = value.length <= max && min === 0 ? value.length : codePoints(value);
  return n >= min && n <= max;
}

function readAuthor(value: unknown): MessageAuthor | null {
  if (!isObject(value) || !isUuid(value.id) || !isText(value.username, 1, 80)) return null;
  const name = value.display_name ?? "";
  const color = value.avatar_color ?? null;
  if (!isText(name, 0, 120) || (color !== null && !isText(color, 0, 64))) return null;
  return { id: value.id, username: value.username, display_name: name, avatar_color: color };
}

function readReactions(value: unknown): MessageReaction[] | null {
  if (value === undefined || value === null) return [];
  if (!Array.isArray(value) || value.length > REACTIONS.length) return null;
  const out: MessageReaction[] = [];
  for (const entry of value) {
    if (!isObject(entry) || !(REACTIONS as readonly unknown[]).includes(entry.emoji)) return null;
    const ids = entry.user_ids;
    if (!Array.isArray(ids) || ids.length > 100_000 || !ids.every(isUuid)) return null;
    out.push({ emoji: entry.emoji as string, user_ids: [...ids] });
  }
  return out;
}

function readAttachments(value: unknown): MessageAttachment[] | null {
  if (value === undefined || value === null) return [];
  if (!Array.isArray(value) || value.length > 5) return null;
  const out: MessageAttachment[] = [];
  for (const entry of value) {
    if (!isObject(entry) || !isUuid(entry.id) || !isText(entry.filename, 0, 255) || !isText(entry.media_type, 1, 150)) return null;
    const size = entry.size;
    if (!Number.isSafeInteger(size) || (size as number) < 1 || (size as number) > 104_857_600) return null;
    out.push({ id: entry.id, filename: entry.filename, size: size as number, media_type: entry.media_type });
  }
  return out;
}

/**
 * The message as the views may use it, or null when it fails. `scope` names
 * the key that ties it to its place ("channel_id" or "conversation_id").
 */
export function readMessage(value: unknown, scope: MessageScope): ChatMessage | null {
  if (!isObject(value) || !isUuid(value.id) || !isTimestamp(value.created_at)) return null;
  const place = scope === "channel" ? value.channel_id : value.conversation_id;
  if (!isUuid(place)) return null;
  const content = value.content ?? "";
  if (!isText(content, 0, MESSAGE_MAX_LENGTH)) return null;
  const author = readAuthor(value.author);
  const reactions = readReactions(value.reactions);
  const attachments = readAttachments(value.attachments);
  if (!author || !reactions || !attachments) return null;
  const pinned = value.is_pinned ?? false;
  if (typeof pinned !== "boolean") return null;
  // Thread replies travel in thread frames, never in a channel's own list.
  if (scope === "channel" && value.thread_id !== undefined && value.thread_id !== null) return null;

  const message: ChatMessage = {
    id: value.id,
    content,
    created_at: value.created_at,
    author,
    reactions,
    attachments,
    is_pinned: pinned,
  };
  if (scope === "channel") message.channel_id = place;
  else message.conversation_id = place;
  if (value.sticker_id !== undefined) {
    if (value.sticker_id !== null && !isText(value.sticker_id, 1, 100)) return null;
    message.sticker_id = value.sticker_id;
  }
  const kept = value.retained_media;
  if (kept !== undefined) {
    if (kept !== null && (!Array.isArray(kept) || kept.length > 7 || !kept.every(isObject))) return null;
    message.retained_media = kept === null ? null : [...kept];
  }
  for (const key of OBJECT_EXTRAS) {
    const extra = value[key];
    if (extra === undefined) continue;
    if (extra !== null && !isObject(extra)) return null;
    message[key] = extra;
  }
  return message;
}

/** The records of a list that pass; the others are dropped. */
export function readMessages(value: unknown, scope: MessageScope): ChatMessage[] {
  if (!Array.isArray(value)) return [];
  const out: ChatMessage[] = [];
  for (const entry of value) {
    const message = readMessage(entry, scope);
    if (message) out.push(message);
  }
  return out;
}

const times = new WeakMap<object, number>();

/** The creation time in milliseconds (cached per record). */
export function messageTime(message: { created_at: string }): number {
  let t = times.get(message);
  if (t === undefined) {
    t = Date.parse(message.created_at);
    times.set(message, t);
  }
  return t;
}
