// Checks of what the saved list and retained media answers carry. Every
// record is read against an allow-list of keys; one failing value rejects the
// whole answer, and what passes is a fresh frozen copy with only known keys.
import { isUuid } from "../ids.ts";
import { codePoints } from "../messageRecord.ts";
import { deepFreeze } from "../receipts/canonical.ts";
import { RelayDataError } from "../receipts/relay.ts";

export const SAVED_TEXTS = {
  badMessage: "Некорректное сообщение",
  badPage: "Некорректная страница",
  badMedia: "Некорректное вложение",
  wrongSize: "Неверный размер вложения",
} as const;

export const SAVED_CONTENT_LIMIT = 4000;
export const RETAINED_MEDIA_PER_ITEM = 7;
export const FILENAME_LIMIT = 150;
/** Sizes shared with the composer's video circle recorder. */
export const FILE_MAX_BYTES = 20_971_520;
export const VOICE_MAX_BYTES = 8_388_608;
export const STICKER_MAX_BYTES = 2_097_152;
export const VIDEO_CIRCLE_MAX_BYTES = 8_388_608;
export const VIDEO_CIRCLE_MAX_MS = 60_000;
export const VIDEO_CIRCLE_SIDE = 512;
export const VIDEO_CIRCLE_POSTER_MAX_BYTES = 262_144;
export const VOICE_MAX_MS = 300_000;
export const WAVEFORM_LENGTH = 64;

export type RetainedKind = "file" | "voice" | "sticker";

export interface VideoCircleMeta {
  readonly media_type: "video/mp4";
  readonly size: number;
  readonly duration_ms: number;
  readonly width: 512;
  readonly height: 512;
  readonly poster_size: number;
  readonly poster_media_type: "image/jpeg";
  /** Only in the attachment form. */
  readonly attachment_id?: string;
}

export type VideoCircleRef =
  | { readonly kind: "attachment"; readonly id: string }
  | { readonly kind: "retained"; readonly binding_id: string }
  | { readonly kind: "scheduled"; readonly scheduled_id: string; readonly binding_id: string };

export interface AnimationMeta {
  readonly media_type: "image/webp";
  readonly size: number;
  readonly width: number;
  readonly height: number;
  readonly frame_count: number;
  readonly duration_ms: number;
}

export interface RetainedMedia {
  readonly binding_id: string;
  readonly kind: RetainedKind;
  readonly filename: string;
  readonly media_type: string;
  readonly size: number;
  readonly asset_ref: { readonly kind: "retained"; readonly binding_id: string };
  readonly duration_ms?: number;
  readonly waveform?: readonly number[];
  readonly width?: number;
  readonly height?: number;
  readonly sticker_name?: string;
  readonly video_circle?: VideoCircleMeta | null;
  readonly animation?: AnimationMeta | null;
}

export interface OriginSource {
  readonly kind: "channel" | "direct" | "saved";
  readonly scope_id: string | null;
  readonly message_id: string | null;
}

export interface SavedOrigin {
  readonly author_label?: string;
  readonly source_created_at?: string;
  readonly captured_at?: string;
  readonly source?: OriginSource | null;
}

export interface SavedItem {
  readonly id: string;
  readonly content: string;
  readonly sticker_id: string | null;
  readonly created_at: string;
  readonly origin: SavedOrigin | null;
  readonly retained_media: readonly RetainedMedia[];
}

export interface SavedPage {
  readonly items: readonly SavedItem[];
  readonly next_cursor: string | null;
}

class Invalid extends Error {}
const invalid = (): never => {
  throw new Invalid();
};

type Obj = Record<string, unknown>;

function object(value: unknown, allowed: readonly string[], required: readonly string[] = []): Obj {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return invalid();
  const keys = Object.keys(value);
  if (!keys.every((k) => allowed.includes(k))) invalid();
  if (!required.every((k) => Object.prototype.hasOwnProperty.call(value, k))) invalid();
  return value as Obj;
}

const has = (o: Obj, key: string) => o[key] !== undefined && o[key] !== null;

function int(value: unknown, min: number, max: number): number {
  if (!Number.isSafeInteger(value) || (value as number) < min || (value as number) > max) invalid();
  return value as number;
}

// C0 and C1 controls and DEL.
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;

function text(value: unknown, min: number, max: number): string {
  if (typeof value !== "string" || value.length > 2 * max) return invalid();
  const n = codePoints(value);
  if (n < min || n > max) invalid();
  return value;
}

const plainText = (value: unknown, min: number, max: number) => {
  const t = text(value, min, max);
  if (CONTROL.test(t)) invalid();
  return t;
};

function dateText(value: unknown): string {
  if (typeof value !== "string" || value.length === 0 || value.length > 64 || !Number.isFinite(Date.parse(value))) invalid();
  return value as string;
}

const uuid = (value: unknown): string => (isUuid(value) ? value : invalid());
const nullableUuid = (value: unknown): string | null => (value === null ? null : uuid(value));

const MEDIA_TYPE = /^[a-z0-9!#$&^_.+-]+\/[a-z0-9!#$&^_.+-]+$/;
function mediaType(value: unknown): string {
  if (typeof value !== "string" || value.length < 1 || value.length > 80 || !MEDIA_TYPE.test(value)) invalid();
  return value as string;
}

function filename(value: unknown): string {
  const name = plainText(value, 1, FILENAME_LIMIT);
  if (/[/\\]/.test(name)) invalid();
  return name;
}

/** A sticker's name: trimmed, 1 to 64 code points, no control characters. */
function stickerName(value: unknown): string {
  const name = plainText(value, 1, 64);
  if (name.trim() !== name) invalid();
  return name;
}

const STICKER_ID = /^[A-Za-z0-9_-]{1,32}$/;

// ---- video circles ---------------------------------------------------------------

const CIRCLE_KEYS = ["media_type", "size", "duration_ms", "width", "height", "poster_size", "poster_media_type"];

function videoCircle(value: unknown, attachmentForm: boolean): VideoCircleMeta {
  const keys = attachmentForm ? [...CIRCLE_KEYS, "attachment_id"] : CIRCLE_KEYS;
  const o = object(value, keys, keys);
  if (o.media_type !== "video/mp4" || o.width !== VIDEO_CIRCLE_SIDE || o.height !== VIDEO_CIRCLE_SIDE) invalid();
  if (o.poster_media_type !== "image/jpeg") invalid();
  const meta: VideoCircleMeta = {
    media_type: "video/mp4",
    size: int(o.size, 1, VIDEO_CIRCLE_MAX_BYTES),
    duration_ms: int(o.duration_ms, 1, VIDEO_CIRCLE_MAX_MS),
    width: VIDEO_CIRCLE_SIDE,
    height: VIDEO_CIRCLE_SIDE,
    poster_size: int(o.poster_size, 1, VIDEO_CIRCLE_POSTER_MAX_BYTES),
    poster_media_type: "image/jpeg",
  };
  return attachmentForm ? { ...meta, attachment_id: uuid(o.attachment_id) } : meta;
}

/** Video circle metadata (with `attachment_id` in the attachment form), or null when it fails. */
export function readVideoCircleMeta(value: unknown, attachmentForm = false): VideoCircleMeta | null {
  try {
    return deepFreeze(videoCircle(value, attachmentForm));
  } catch (error) {
    if (error instanceof Invalid) return null;
    throw error;
  }
}

/** A video circle reference (attachment, retained or scheduled), or null when it fails. */
export function readVideoCircleRef(value: unknown): VideoCircleRef | null {
  try {
    const o = object(value, ["kind", "id", "binding_id", "scheduled_id"]);
    const exactly = (keys: string[]) => object(value, keys, keys);
    if (o.kind === "attachment") return deepFreeze({ kind: "attachment", id: uuid(exactly(["kind", "id"]).id) });
    if (o.kind === "retained") return deepFreeze({ kind: "retained", binding_id: uuid(exactly(["kind", "binding_id"]).binding_id) });
    if (o.kind === "scheduled") {
      const s = exactly(["kind", "scheduled_id", "binding_id"]);
      return deepFreeze({ kind: "scheduled", scheduled_id: uuid(s.scheduled_id), binding_id: uuid(s.binding_id) });
    }
    return null;
  } catch (error) {
    if (error instanceof Invalid) return null;
    throw error;
  }
}

// ---- retained media ----------------------------------------------------------------

function animation(value: unknown): AnimationMeta {
  const keys = ["media_type", "size", "width", "height", "frame_count", "duration_ms"];
  const o = object(value, keys, keys);
  if (o.media_type !== "image/webp") invalid();
  const meta: AnimationMeta = {
    media_type: "image/webp",
    size: int(o.size, 1, STICKER_MAX_BYTES),
    width: int(o.width, 1, 512),
    height: int(o.height, 1, 512),
    frame_count: int(o.frame_count, 2, 60),
    duration_ms: int(o.duration_ms, 100, 6000),
  };
  if (meta.width * meta.height * meta.frame_count > 16_000_000) invalid();
  if (meta.duration_ms < meta.frame_count * 50 || meta.duration_ms > meta.frame_count * 1000) invalid();
  return meta;
}

const RETAINED_KEYS = [
  "binding_id",
  "kind",
  "filename",
  "media_type",
  "size",
  "asset_ref",
  "duration_ms",
  "waveform",
  "width",
  "height",
  "sticker_name",
  "video_circle",
  "animation",
];

function retained(value: unknown): RetainedMedia {
  const o = object(value, RETAINED_KEYS, ["binding_id", "kind", "filename", "media_type", "size", "asset_ref"]);
  const bindingId = uuid(o.binding_id);
  const ref = object(o.asset_ref, ["kind", "binding_id"], ["kind", "binding_id"]);
  if (ref.kind !== "retained" || ref.binding_id !== bindingId) invalid();
  const base = {
    binding_id: bindingId,
    filename: filename(o.filename),
    media_type: mediaType(o.media_type),
    asset_ref: { kind: "retained" as const, binding_id: bindingId },
  };
  const none = (...keys: string[]) => keys.every((k) => !has(o, k)) || invalid();
  // Stickers alone carry an animation, files alone a video circle.
  if (o.kind !== "sticker") none("animation");
  if (o.kind !== "file") none("video_circle");
  switch (o.kind) {
    case "file": {
      none("duration_ms", "waveform", "width", "height", "sticker_name");
      const size = int(o.size, 1, FILE_MAX_BYTES);
      if (!has(o, "video_circle")) return { ...base, kind: "file", size, ...(o.video_circle === null ? { video_circle: null } : {}) };
      const circle = videoCircle(o.video_circle, false);
      if (base.media_type !== "video/mp4" || circle.size !== size) invalid();
      return { ...base, kind: "file", size, video_circle: circle };
    }
    case "voice": {
      none("width", "height", "sticker_name");
      if (base.media_type !== "audio/mp4") invalid();
      const wave = o.waveform;
      if (!Array.isArray(wave) || wave.length !== WAVEFORM_LENGTH) invalid();
      return {
        ...base,
        kind: "voice",
        size: int(o.size, 1, VOICE_MAX_BYTES),
        duration_ms: int(o.duration_ms, 1, VOICE_MAX_MS),
        waveform: (wave as unknown[]).map((v) => int(v, 0, 255)),
      };
    }
    case "sticker": {
      none("duration_ms", "waveform");
      if (base.media_type !== "image/png") invalid();
      const item = {
        ...base,
        kind: "sticker" as const,
        size: int(o.size, 1, STICKER_MAX_BYTES),
        width: int(o.width, 1, 512),
        height: int(o.height, 1, 512),
        sticker_name: stickerName(o.sticker_name),
      };
      if (!has(o, "animation")) return { ...item, ...(o.animation === null ? { animation: null } : {}) };
      const anim = animation(o.animation);
      if (anim.width !== item.width || anim.height !== item.height) invalid();
      return { ...item, animation: anim };
    }
    default:
      return invalid();
  }
}

function guarded<T>(read: () => T, message: string): T {
  try {
    return deepFreeze(read());
  } catch (error) {
    if (error instanceof Invalid) throw new RelayDataError(message);
    throw error;
  }
}

/** A retained media item, or a failure with "Некорректное вложение". */
export function readRetainedMedia(value: unknown): RetainedMedia {
  return guarded(() => retained(value), SAVED_TEXTS.badMedia);
}

// ---- saved items and pages ----------------------------------------------------------

function origin(value: unknown): SavedOrigin | null {
  if (value === null || value === undefined) return null;
  const o = object(value, ["author_label", "source_created_at", "captured_at", "source"]);
  const out: { -readonly [K in keyof SavedOrigin]: SavedOrigin[K] } = {};
  if (o.author_label !== undefined) out.author_label = plainText(o.author_label, 1, 80);
  if (o.source_created_at !== undefined) out.source_created_at = dateText(o.source_created_at);
  if (o.captured_at !== undefined) out.captured_at = dateText(o.captured_at);
  if (o.source === null) out.source = null;
  else if (o.source !== undefined) {
    const keys = ["kind", "scope_id", "message_id"];
    const s = object(o.source, keys, keys);
    if (s.kind !== "channel" && s.kind !== "direct" && s.kind !== "saved") invalid();
    out.source = { kind: s.kind as OriginSource["kind"], scope_id: nullableUuid(s.scope_id), message_id: nullableUuid(s.message_id) };
  }
  return out;
}

const SAVED_KEYS = ["id", "content", "sticker_id", "created_at", "origin", "retained_media", "attachments", "voice_note", "custom_sticker"];

function saved(value: unknown): SavedItem {
  const o = object(value, SAVED_KEYS, ["id", "created_at"]);
  // Copies carry their media as retained media only.
  if (o.attachments !== undefined && (!Array.isArray(o.attachments) || o.attachments.length !== 0)) invalid();
  if ((o.voice_note !== undefined && o.voice_note !== null) || (o.custom_sticker !== undefined && o.custom_sticker !== null)) invalid();
  const sticker = o.sticker_id ?? null;
  if (sticker !== null && (typeof sticker !== "string" || !STICKER_ID.test(sticker))) invalid();
  const media = o.retained_media ?? [];
  if (!Array.isArray(media) || media.length > RETAINED_MEDIA_PER_ITEM) invalid();
  return {
    id: uuid(o.id),
    content: text(o.content ?? "", 0, SAVED_CONTENT_LIMIT),
    sticker_id: sticker as string | null,
    created_at: dateText(o.created_at),
    origin: origin(o.origin),
    retained_media: (media as unknown[]).map(retained),
  };
}

/** A message of "Избранное", or a failure with "Некорректное сообщение". */
export function readSavedItem(value: unknown): SavedItem {
  return guarded(() => saved(value), SAVED_TEXTS.badMessage);
}

export const CURSOR_LIMIT = 2048;

/** A paging cursor: 1 to 2,048 characters without control characters. */
export function isSavedCursor(value: unknown): value is string {
  return typeof value === "string" && value.length >= 1 && value.length <= CURSOR_LIMIT && !CONTROL.test(value);
}

/**
 * A page of the saved list: exactly `items` (at most `limit`) and `next_cursor`.
 * A bad page fails with "Некорректная страница", a bad item in it with "Некорректное сообщение".
 */
export function readSavedPage(value: unknown, limit: number): SavedPage {
  const page = guarded(() => object(value, ["items", "next_cursor"], ["items", "next_cursor"]), SAVED_TEXTS.badPage);
  const { items, next_cursor: cursor } = page;
  if (!Array.isArray(items) || items.length > limit || (cursor !== null && !isSavedCursor(cursor))) throw new RelayDataError(SAVED_TEXTS.badPage);
  return deepFreeze({ items: items.map(readSavedItem), next_cursor: cursor as string | null });
}
