// Strict checks of everything the scheduled queue exchanges with the server:
// the message payload a "create" sends, and the scheduled messages, media
// items and queue pages that come back. A record that breaks any rule refuses
// the whole answer with one text.
import { isOperationId } from "../receipts/shared.ts";
import { INVALID_SCHEDULED_DATA, type ScheduledTarget } from "../receipts/scheduled.ts";
import { normalizeTimestamp } from "./time.ts";

export { INVALID_SCHEDULED_DATA };

export const SCHEDULED_CONTENT_LIMIT = 4000;
export const SCHEDULED_MESSAGE_JSON_LIMIT = 32_768;
export const SCHEDULED_ATTACHMENT_LIMIT = 5;
export const QUEUE_ACTIVE_LIMIT = 100;
export const QUEUE_PAGE_LIMIT = 100;
export const QUEUE_CURSOR_LIMIT = 512;
export const SCHEDULED_MEDIA_MAX_BYTES = 104_857_600;

export class ScheduledDataError extends Error {
  constructor() {
    super(INVALID_SCHEDULED_DATA);
    this.name = "ScheduledDataError";
  }
}

function fail(): never {
  throw new ScheduledDataError();
}

export type ScheduledStatus = "pending" | "claimed" | "sent" | "cancelled" | "failed";
export const SCHEDULED_STATUSES: readonly ScheduledStatus[] = ["pending", "claimed", "sent", "cancelled", "failed"];
export type ScheduledFailureCode =
  | "authorization_changed"
  | "send_unavailable"
  | "reply_unavailable"
  | "media_unavailable"
  | "content_expired"
  | "expired"
  | "retry_exhausted";
export const SCHEDULED_FAILURE_CODES: readonly ScheduledFailureCode[] = [
  "authorization_changed",
  "send_unavailable",
  "reply_unavailable",
  "media_unavailable",
  "content_expired",
  "expired",
  "retry_exhausted",
];

export interface ScheduledPoll {
  readonly question: string;
  readonly options: readonly string[];
  readonly closes_at: string;
}

export interface ScheduledEvent {
  readonly title: string;
  readonly game: string;
  readonly description: string;
  readonly starts_at: string;
  readonly duration_minutes: number;
  readonly capacity: number;
}

/** What a "create" sends as `message`. */
export interface ScheduledMessagePayload {
  content?: string;
  attachment_ids?: string[];
  voice_attachment_id?: string | null;
  video_circle_attachment_id?: string | null;
  custom_sticker_id?: string | null;
  sticker_id?: string | null;
  poll?: ScheduledPoll;
  event?: ScheduledEvent;
}

export interface VideoCircleMeta {
  readonly media_type: "video/mp4";
  readonly size: number;
  readonly duration_ms: number;
  readonly width: 512;
  readonly height: 512;
  readonly poster_size?: number;
  readonly poster_media_type?: "image/jpeg";
}

export interface AnimationMeta {
  readonly media_type: "image/webp";
  readonly size: number;
  readonly width: number;
  readonly height: number;
  readonly frame_count: number;
  readonly duration_ms: number;
}

export interface ScheduledMediaItem {
  readonly binding_id: string;
  readonly position: number;
  readonly kind: "file" | "voice" | "sticker";
  readonly filename: string;
  readonly media_type: string;
  readonly size: number;
  readonly duration_ms: number | null;
  readonly waveform: readonly number[] | null;
  readonly width: number | null;
  readonly height: number | null;
  readonly sticker_name: string | null;
  readonly video_circle: VideoCircleMeta | null;
  readonly animation: AnimationMeta | null;
}

export interface ScheduledResult {
  readonly kind: "channel" | "direct";
  readonly message_id: string;
}

export interface ScheduledMessage {
  readonly id: string;
  readonly target: ScheduledTarget;
  readonly status: ScheduledStatus;
  readonly revision: number;
  readonly due_at: string;
  readonly created_at: string;
  readonly updated_at: string;
  readonly content: string;
  readonly sticker_id: string | null;
  readonly poll: ScheduledPoll | null;
  readonly event: ScheduledEvent | null;
  readonly media: readonly ScheduledMediaItem[];
  readonly failure_code: ScheduledFailureCode | null;
  readonly result: ScheduledResult | null;
}

export interface QueuePage {
  readonly items: readonly ScheduledMessage[];
  readonly next_cursor: string | null;
  readonly usage: { readonly active: number; readonly max_active: 100 };
}

// ---- rules ---------------------------------------------------------------------

type Json = Record<string, unknown>;
const has = (value: Json, key: string) => Object.prototype.hasOwnProperty.call(value, key);

/** A plain object whose keys are among `allowed` and include `required`. */
function object(value: unknown, allowed: readonly string[], required: readonly string[] = allowed): Json {
  if (typeof value !== "object" || value === null || Array.isArray(value)) fail();
  const proto = Object.getPrototypeOf(value);
  if (proto !== Object.prototype && proto !== null) fail();
  const v = value as Json;
  if (!Object.keys(v).every((key) => allowed.includes(key)) || !required.every((key) => has(v, key))) fail();
  return v;
}

export function codePointCount(text: string): number {
  let n = 0;
  for (const _ of text) n++;
  return n;
}

function text(value: unknown, max: number): string {
  if (typeof value !== "string" || codePointCount(value) > max) fail();
  return value;
}

const nullableText = (value: unknown, max: number): string | null => (value === null ? null : text(value, max));

function int(value: unknown, min: number, max: number): number {
  if (!Number.isSafeInteger(value) || (value as number) < min || (value as number) > max) fail();
  return value as number;
}

const nullableInt = (value: unknown, min: number, max: number): number | null => (value === null ? null : int(value, min, max));

function uuid(value: unknown): string {
  if (!isOperationId(value)) fail();
  return value;
}

const nullableUuid = (value: unknown): string | null => (value === null ? null : uuid(value));

function timestamp(value: unknown): string {
  const normalized = normalizeTimestamp(value);
  if (normalized === null) fail();
  return normalized;
}

function oneOf<T extends string>(value: unknown, list: readonly T[]): T {
  if (!list.includes(value as T)) fail();
  return value as T;
}

const optional = <T>(v: Json, key: string, fallback: T, read: (value: unknown) => T): T => (has(v, key) ? read(v[key]) : fallback);

// ---- shared parts ------------------------------------------------------------------

export function readScheduledTarget(value: unknown): ScheduledTarget {
  const kind = typeof value === "object" && value !== null ? (value as Json).kind : undefined;
  if (kind === "channel") return { kind, channel_id: uuid(object(value, ["kind", "channel_id"]).channel_id) };
  if (kind === "direct") return { kind, conversation_id: uuid(object(value, ["kind", "conversation_id"]).conversation_id) };
  fail();
}

/** "channel:" + id or "direct:" + id. */
export function scheduledTargetKey(target: ScheduledTarget): string {
  return target.kind === "channel" ? `channel:${target.channel_id}` : `direct:${target.conversation_id}`;
}

export function readScheduledPoll(value: unknown): ScheduledPoll {
  const v = object(value, ["question", "options", "closes_at"]);
  const question = text(v.question, 200);
  if (!Array.isArray(v.options) || v.options.length < 2 || v.options.length > 10) fail();
  const options = v.options.map((option) => text(option, 100));
  if (new Set(options.map((option) => option.toLowerCase())).size !== options.length) fail();
  return Object.freeze({ question, options: Object.freeze(options), closes_at: timestamp(v.closes_at) });
}

const EVENT_KEYS = ["title", "game", "description", "starts_at", "duration_minutes", "capacity"];

export function readScheduledEvent(value: unknown): ScheduledEvent {
  const v = object(value, EVENT_KEYS, ["title", "starts_at"]);
  return Object.freeze({
    title: text(v.title, 100),
    game: optional(v, "game", "", (x) => text(x, 100)),
    description: optional(v, "description", "", (x) => text(x, 500)),
    starts_at: timestamp(v.starts_at),
    duration_minutes: optional(v, "duration_minutes", 120, (x) => int(x, 15, 1440)),
    capacity: optional(v, "capacity", 0, (x) => int(x, 0, 1000)),
  });
}

// ---- the payload of a create -------------------------------------------------------

const PAYLOAD_KEYS = [
  "content",
  "attachment_ids",
  "voice_attachment_id",
  "video_circle_attachment_id",
  "custom_sticker_id",
  "sticker_id",
  "poll",
  "event",
];

/**
 * The message of a "create", checked and normalised (timestamps in their UTC
 * form, defaults of a meet-up filled in); its JSON text must fit 32,768 bytes.
 */
export function checkScheduledMessage(value: unknown): ScheduledMessagePayload {
  const v = object(value, PAYLOAD_KEYS, []);
  const out: ScheduledMessagePayload = {};
  if (has(v, "content")) out.content = text(v.content, SCHEDULED_CONTENT_LIMIT);
  if (has(v, "attachment_ids")) {
    const ids = v.attachment_ids;
    if (!Array.isArray(ids) || ids.length > SCHEDULED_ATTACHMENT_LIMIT) fail();
    out.attachment_ids = ids.map(uuid);
    if (new Set(out.attachment_ids).size !== ids.length) fail();
  }
  for (const key of ["voice_attachment_id", "video_circle_attachment_id", "custom_sticker_id"] as const) {
    if (has(v, key)) out[key] = nullableUuid(v[key]);
  }
  if (has(v, "sticker_id")) out.sticker_id = nullableText(v.sticker_id, 32);
  if (has(v, "poll")) out.poll = readScheduledPoll(v.poll);
  if (has(v, "event")) out.event = readScheduledEvent(v.event);
  if (new TextEncoder().encode(JSON.stringify(out)).byteLength > SCHEDULED_MESSAGE_JSON_LIMIT) fail();
  return out;
}

// ---- media -----------------------------------------------------------------------------

const VIDEO_CIRCLE_KEYS = ["media_type", "size", "duration_ms", "width", "height", "poster_size", "poster_media_type"];

export function readVideoCircleMeta(value: unknown): VideoCircleMeta {
  const v = object(value, VIDEO_CIRCLE_KEYS, ["media_type", "size", "duration_ms", "width", "height"]);
  if (v.media_type !== "video/mp4" || v.width !== 512 || v.height !== 512) fail();
  if (has(v, "poster_size") !== has(v, "poster_media_type")) fail();
  const meta: VideoCircleMeta = {
    media_type: "video/mp4",
    size: int(v.size, 1, 8_388_608),
    duration_ms: int(v.duration_ms, 1, 60_000),
    width: 512,
    height: 512,
    ...(has(v, "poster_size")
      ? { poster_size: int(v.poster_size, 1, 262_144), poster_media_type: oneOf(v.poster_media_type, ["image/jpeg"] as const) }
      : {}),
  };
  return Object.freeze(meta);
}

export function readAnimationMeta(value: unknown): AnimationMeta {
  const v = object(value, ["media_type", "size", "width", "height", "frame_count", "duration_ms"]);
  if (v.media_type !== "image/webp") fail();
  const meta = {
    media_type: "image/webp" as const,
    size: int(v.size, 1, 2_097_152),
    width: int(v.width, 1, 512),
    height: int(v.height, 1, 512),
    frame_count: int(v.frame_count, 2, 60),
    duration_ms: int(v.duration_ms, 100, 6000),
  };
  if (meta.width * meta.height * meta.frame_count > 16_000_000) fail();
  if (meta.duration_ms < meta.frame_count * 50 || meta.duration_ms > meta.frame_count * 1000) fail();
  return Object.freeze(meta);
}

const MEDIA_KEYS = [
  "binding_id",
  "position",
  "kind",
  "filename",
  "media_type",
  "size",
  "duration_ms",
  "waveform",
  "width",
  "height",
  "sticker_name",
  "video_circle",
  "animation",
];

export function readScheduledMediaItem(value: unknown, index: number): ScheduledMediaItem {
  const v = object(value, MEDIA_KEYS, ["binding_id", "position", "kind", "filename", "media_type", "size"]);
  const nullable = <T>(key: string, read: (x: unknown) => T): T | null => optional(v, key, null, (x) => (x === null ? null : read(x)));
  if (v.position !== index) fail();
  const waveform = nullable("waveform", (x) => {
    if (!Array.isArray(x) || x.length > 256) fail();
    return Object.freeze(x.map((n) => int(n, 0, 255)));
  });
  return Object.freeze({
    binding_id: uuid(v.binding_id),
    position: index,
    kind: oneOf(v.kind, ["file", "voice", "sticker"] as const),
    filename: text(v.filename, 255),
    media_type: text(v.media_type, 150),
    size: int(v.size, 1, SCHEDULED_MEDIA_MAX_BYTES),
    duration_ms: nullable("duration_ms", (x) => int(x, 0, 300_000)),
    waveform,
    width: nullable("width", (x) => int(x, 0, 32_768)),
    height: nullable("height", (x) => int(x, 0, 32_768)),
    sticker_name: nullable("sticker_name", (x) => text(x, 200)),
    video_circle: nullable("video_circle", readVideoCircleMeta),
    animation: nullable("animation", readAnimationMeta),
  });
}

// ---- scheduled messages and pages ------------------------------------------------------

const MESSAGE_KEYS = [
  "id",
  "target",
  "status",
  "revision",
  "due_at",
  "created_at",
  "updated_at",
  "content",
  "sticker_id",
  "poll",
  "event",
  "media",
  "failure_code",
  "result",
];

function readResult(value: unknown): ScheduledResult {
  const v = object(value, ["kind", "message_id"]);
  return Object.freeze({ kind: oneOf(v.kind, ["channel", "direct"] as const), message_id: uuid(v.message_id) });
}

export function readScheduledMessage(value: unknown): ScheduledMessage {
  const v = object(value, MESSAGE_KEYS, ["id", "target", "status", "revision", "due_at", "created_at", "updated_at"]);
  const nullable = <T>(key: string, read: (x: unknown) => T): T | null => optional(v, key, null, (x) => (x === null ? null : read(x)));
  const status = oneOf(v.status, SCHEDULED_STATUSES);
  const mediaList = optional(v, "media", [] as unknown[], (x) => {
    if (!Array.isArray(x) || x.length > SCHEDULED_ATTACHMENT_LIMIT) fail();
    return x;
  });
  const media = mediaList.map((item, i) => readScheduledMediaItem(item, i));
  if (new Set(media.map((item) => item.binding_id)).size !== media.length) fail();
  if (media.length > 0 && status !== "pending" && status !== "claimed") fail();
  return Object.freeze({
    id: uuid(v.id),
    target: Object.freeze(readScheduledTarget(v.target)),
    status,
    revision: int(v.revision, 1, Number.MAX_SAFE_INTEGER),
    due_at: timestamp(v.due_at),
    created_at: timestamp(v.created_at),
    updated_at: timestamp(v.updated_at),
    content: optional(v, "content", "", (x) => text(x, SCHEDULED_CONTENT_LIMIT)),
    sticker_id: nullable("sticker_id", (x) => text(x, 32)),
    poll: nullable("poll", readScheduledPoll),
    event: nullable("event", readScheduledEvent),
    media: Object.freeze(media),
    failure_code: nullable("failure_code", (x) => oneOf(x, SCHEDULED_FAILURE_CODES)),
    result: nullable("result", readResult),
  });
}

export function readQueuePage(value: unknown): QueuePage {
  const v = object(value, ["items", "next_cursor", "usage"]);
  if (!Array.isArray(v.items) || v.items.length > QUEUE_PAGE_LIMIT) fail();
  const usage = object(v.usage, ["active", "max_active"]);
  if (usage.max_active !== QUEUE_ACTIVE_LIMIT) fail();
  return Object.freeze({
    items: Object.freeze(v.items.map(readScheduledMessage)),
    next_cursor: v.next_cursor === null ? null : text(v.next_cursor, QUEUE_CURSOR_LIMIT),
    usage: Object.freeze({ active: int(usage.active, 0, QUEUE_ACTIVE_LIMIT), max_active: QUEUE_ACTIVE_LIMIT }),
  });
}
