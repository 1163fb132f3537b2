// Sticker records from the chat server, their animation metadata and the
// sources a sticker picture is fetched from. Everything from the server is
// checked here, once; a record that breaks a rule is refused whole.
import { isUuid } from "../../net/ids.ts";
import { isObject } from "../../net/records.ts";

export const STICKER_MAX_BYTES = 2_097_152;
export const STICKER_MAX_SIDE = 512;
export const MY_STICKERS_MAX = 200;
export const STICKER_NAME_MAX = 64;
/** Retained bytes the library may hold, for the usage line. */
export const STICKER_LIBRARY_BYTES = 50 * 1024 * 1024;

export const STICKER_TEXTS = {
  badSticker: "Сервер вернул некорректный стикер",
  badList: "Не удалось прочитать библиотеку стикеров",
  badName: "Название: от 1 до 64 символов без управляющих знаков",
  unavailable: "Стикер недоступен",
} as const;

export const ANIMATION_METADATA_INVALID = "Нужна полная GIF/WebP анимация: 2–60 кадров, до 512 px и 6 секунд";

/** A refusal of what the server sent; the message is the text to show. */
export class StickerDataError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "StickerDataError";
  }
}

// ---- names

const CONTROL = /[\u0000-\u001f\u007f]/;

export const codePointCount = (text: string): number => [...text].length;

/** The trimmed name, or null when it breaks the name rule (1 to 64 code points, no control characters). */
export function stickerNameOf(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const name = value.trim();
  const length = codePointCount(name);
  if (length < 1 || length > STICKER_NAME_MAX || CONTROL.test(name)) return null;
  return name;
}

// ---- animation metadata

export interface AnimationMetadata {
  readonly media_type: "image/webp";
  readonly size: number;
  readonly width: number;
  readonly height: number;
  readonly frame_count: number;
  readonly duration_ms: number;
}

export const ANIMATION_LIMITS = Object.freeze({
  maxBytes: 2_097_152,
  maxSide: 512,
  minFrames: 2,
  maxFrames: 60,
  minDurationMs: 100,
  maxDurationMs: 6_000,
  maxPixels: 16_000_000,
  minFrameMs: 50,
  maxFrameMs: 1_000,
});

const ANIMATION_KEYS = ["media_type", "size", "width", "height", "frame_count", "duration_ms"];

const within = (value: unknown, min: number, max: number): value is number =>
  Number.isSafeInteger(value) && (value as number) >= min && (value as number) <= max;

function exactKeys(value: Record<string, unknown>, required: readonly string[], optional: readonly string[] = []): boolean {
  const keys = Object.keys(value);
  return required.every((k) => Object.prototype.hasOwnProperty.call(value, k)) && keys.every((k) => required.includes(k) || optional.includes(k));
}

/** The server's `animation`: frozen metadata, null for a still sticker, or a failure with the metadata text. */
export function validateAnimationMetadata(value: unknown): AnimationMetadata | null {
  if (value === null || value === undefined) return null;
  const L = ANIMATION_LIMITS;
  if (!isObject(value) || !exactKeys(value, ANIMATION_KEYS)) throw new StickerDataError(ANIMATION_METADATA_INVALID);
  const { media_type, size, width, height, frame_count, duration_ms } = value;
  const ok =
    media_type === "image/webp" &&
    within(size, 1, L.maxBytes) &&
    within(width, 1, L.maxSide) &&
    within(height, 1, L.maxSide) &&
    within(frame_count, L.minFrames, L.maxFrames) &&
    within(duration_ms, L.minDurationMs, L.maxDurationMs) &&
    width * height * frame_count <= L.maxPixels &&
    duration_ms >= frame_count * L.minFrameMs &&
    duration_ms <= frame_count * L.maxFrameMs;
  if (!ok) throw new StickerDataError(ANIMATION_METADATA_INVALID);
  return Object.freeze({ media_type: "image/webp", size, width, height, frame_count, duration_ms });
}

// ---- stickers

export interface Sticker {
  readonly id: string;
  readonly name: string;
  readonly width: number;
  readonly height: number;
  readonly size: number;
  /** Empty when the server gave none. */
  readonly created_at: string;
  readonly animation: AnimationMetadata | null;
}

export interface StickerUsage {
  readonly active_count: number;
  readonly retained_bytes: number;
}

const STICKER_KEYS = ["id", "name", "width", "height", "size"];
// `media_type` is what the packs' reading of the same list also carries.
const STICKER_OPTIONAL = ["created_at", "animation", "media_type"];

/** One sticker of the server, or a StickerDataError "Сервер вернул некорректный стикер". */
export function readSticker(value: unknown): Sticker {
  const bad = () => new StickerDataError(STICKER_TEXTS.badSticker);
  if (!isObject(value) || !exactKeys(value, STICKER_KEYS, STICKER_OPTIONAL)) throw bad();
  const name = stickerNameOf(value.name);
  if (!isUuid(value.id) || name === null) throw bad();
  if (!within(value.width, 1, STICKER_MAX_SIDE) || !within(value.height, 1, STICKER_MAX_SIDE) || !within(value.size, 1, STICKER_MAX_BYTES)) throw bad();
  if (value.media_type !== undefined && value.media_type !== "image/png") throw bad();
  const createdAt = value.created_at ?? "";
  if (typeof createdAt !== "string" || createdAt.length > 200) throw bad();
  let animation: AnimationMetadata | null;
  try {
    animation = validateAnimationMetadata(value.animation);
  } catch {
    throw bad();
  }
  if (animation && (animation.width !== value.width || animation.height !== value.height)) throw bad();
  return Object.freeze({ id: value.id, name, width: value.width, height: value.height, size: value.size, created_at: createdAt, animation });
}

/** The library list: an array of at most 200 valid stickers. */
export function readStickerList(value: unknown): Sticker[] {
  if (!Array.isArray(value) || value.length > MY_STICKERS_MAX) throw new StickerDataError(STICKER_TEXTS.badList);
  return value.map(readSticker);
}

export function readStickerUsage(value: unknown): StickerUsage {
  if (!isObject(value) || !exactKeys(value, ["active_count", "retained_bytes"])) throw new StickerDataError(STICKER_TEXTS.badList);
  const { active_count, retained_bytes } = value;
  if (!within(active_count, 0, 1_000_000) || !within(retained_bytes, 0, Number.MAX_SAFE_INTEGER)) throw new StickerDataError(STICKER_TEXTS.badList);
  return Object.freeze({ active_count, retained_bytes });
}

/** A message's `custom_sticker`, or null when it is absent or malformed (the row then says the sticker is unavailable). */
export function readMessageSticker(value: unknown): Sticker | null {
  try {
    return readSticker(value);
  } catch {
    return null;
  }
}

// ---- sources

export type StickerSource =
  | { readonly kind: "owner"; readonly stickerId: string }
  | { readonly kind: "scheduled"; readonly scheduledId: string; readonly bindingId: string }
  | { readonly kind: "channel"; readonly channelId: string; readonly messageId: string }
  | { readonly kind: "conversation"; readonly conversationId: string; readonly messageId: string }
  | { readonly kind: "retained"; readonly bindingId: string }
  | { readonly kind: "share"; readonly shareId: string; readonly stickerId: string };

/** Channel, conversation and message identifiers: 1 to 200 characters, not "." or "..", no control characters. */
function chatSegment(value: unknown): string {
  if (typeof value !== "string" || value.length < 1 || value.length > 200 || value === "." || value === ".." || CONTROL.test(value)) {
    throw new StickerDataError(STICKER_TEXTS.unavailable);
  }
  return encodeURIComponent(value);
}

function uuidSegment(value: unknown): string {
  if (!isUuid(value)) throw new StickerDataError(STICKER_TEXTS.unavailable);
  return encodeURIComponent(value);
}

/**
 * The API path of a source's still picture (without "/api"). Any other kind,
 * or an identifier that breaks its rule, fails with "Стикер недоступен".
 */
export function stickerSourcePath(source: unknown): string {
  if (!isObject(source)) throw new StickerDataError(STICKER_TEXTS.unavailable);
  const s = source as Record<string, unknown>;
  switch (s.kind) {
    case "owner":
      return `/stickers/${uuidSegment(s.stickerId)}/file`;
    case "scheduled":
      return `/scheduled-messages/${uuidSegment(s.scheduledId)}/media/${uuidSegment(s.bindingId)}`;
    case "channel":
      return `/channels/${chatSegment(s.channelId)}/messages/${chatSegment(s.messageId)}/sticker`;
    case "conversation":
      return `/social/conversations/${chatSegment(s.conversationId)}/messages/${chatSegment(s.messageId)}/sticker`;
    case "retained":
      return `/retained-media/${uuidSegment(s.bindingId)}`;
    case "share":
      return `/sticker-pack-shares/${uuidSegment(s.shareId)}/items/${uuidSegment(s.stickerId)}/file`;
    default:
      throw new StickerDataError(STICKER_TEXTS.unavailable);
  }
}

/** The API path of a source's animation. */
export function stickerAnimationPath(source: unknown): string {
  const path = stickerSourcePath(source);
  const kind = (source as { kind: string }).kind;
  if (kind === "retained" || kind === "scheduled") return path + "/sticker-animation";
  return path.replace(/\/file$/, "") + "/animation";
}

/** A stable text naming a source, for keys and identities. */
export function sourceIdentity(source: StickerSource): string {
  return stickerSourcePath(source);
}
