// Strict readers of the pack answers: every record is checked once, here, and
// any failure anywhere in an answer refuses the whole answer with one text.
import { isUuid, pathId } from "../../net/ids.ts";
import { INVALID_PACK_DATA, packTitle } from "../../net/receipts/pack.ts";

export { INVALID_PACK_DATA, packTitle };

export const PACK_LIMIT = 20;
export const PACK_STICKER_LIMIT = 50;
export const PACK_BYTES_LIMIT = 26_214_400;
export const STICKER_BYTES_LIMIT = 2_097_152;
export const STICKER_SIDE_LIMIT = 512;
export const MY_STICKER_LIMIT = 200;
export const INCOMING_OFFER_LIMIT = 100;
export const OUTGOING_OFFER_LIMIT = 20;
export const FRIEND_LIMIT = 1000;
const TEXT_LIMIT = 200;

export class PackDataError extends TypeError {
  constructor() {
    super(INVALID_PACK_DATA);
    this.name = "PackDataError";
  }
}

const fail = (): never => {
  throw new PackDataError();
};

type Obj = Record<string, unknown>;

function object(value: unknown, keys: readonly string[], optional: readonly string[] = []): Obj {
  if (typeof value !== "object" || value === null || Array.isArray(value)) fail();
  const record = value as Obj;
  for (const key of Object.keys(record)) if (!keys.includes(key) && !optional.includes(key)) fail();
  for (const key of keys) if (!Object.prototype.hasOwnProperty.call(record, key)) fail();
  return record;
}

const id = (value: unknown): string => (isUuid(value) ? value : fail());
const text = (value: unknown): string => (typeof value === "string" && value.length <= TEXT_LIMIT ? value : fail());
const title = (value: unknown): string => packTitle(value) ?? fail();
function int(value: unknown, min: number, max: number): number {
  return Number.isSafeInteger(value) && (value as number) >= min && (value as number) <= max ? (value as number) : fail();
}
const flag = (value: unknown): boolean => (typeof value === "boolean" ? value : fail());
function list(value: unknown, max: number): unknown[] {
  return Array.isArray(value) && value.length <= max ? value : fail();
}

export interface AnimationMeta {
  readonly media_type: "image/webp";
  readonly size: number;
  readonly width: number;
  readonly height: number;
  readonly frame_count: number;
  readonly duration_ms: number;
}

/** A sticker's animation as the server reports it; null for a still sticker. */
export function readAnimationMeta(value: unknown): AnimationMeta | null {
  if (value === null || value === undefined) return null;
  const a = object(value, ["media_type", "size", "width", "height", "frame_count", "duration_ms"]);
  if (a.media_type !== "image/webp") fail();
  const width = int(a.width, 1, STICKER_SIDE_LIMIT);
  const height = int(a.height, 1, STICKER_SIDE_LIMIT);
  const frames = int(a.frame_count, 2, 60);
  const duration = int(a.duration_ms, 100, 6000);
  if (width * height * frames > 16_000_000 || duration < frames * 50 || duration > frames * 1000) fail();
  return Object.freeze({ media_type: "image/webp", size: int(a.size, 1, STICKER_BYTES_LIMIT), width, height, frame_count: frames, duration_ms: duration });
}

export interface PackSticker {
  readonly id: string;
  readonly name: string;
  readonly media_type: "image/png";
  readonly size: number;
  readonly width: number;
  readonly height: number;
  readonly created_at: string;
  readonly animation: AnimationMeta | null;
}

export function readPackSticker(value: unknown): PackSticker {
  const s = object(value, ["id", "name", "size", "width", "height"], ["media_type", "created_at", "animation"]);
  if (s.media_type !== undefined && s.media_type !== "image/png") fail();
  const width = int(s.width, 1, STICKER_SIDE_LIMIT);
  const height = int(s.height, 1, STICKER_SIDE_LIMIT);
  const animation = readAnimationMeta(s.animation);
  if (animation && (animation.width !== width || animation.height !== height)) fail();
  return Object.freeze({
    id: id(s.id),
    name: title(s.name),
    media_type: "image/png",
    size: int(s.size, 1, STICKER_BYTES_LIMIT),
    width,
    height,
    created_at: s.created_at === undefined || s.created_at === null ? "" : text(s.created_at),
    animation,
  });
}

export interface PackSummary {
  readonly id: string;
  readonly title: string;
  readonly revision: number;
  readonly count: number;
  readonly total_bytes: number;
  readonly created_at: string;
  readonly updated_at: string;
}

const SUMMARY_KEYS = ["id", "title", "revision", "count", "total_bytes", "created_at", "updated_at"] as const;

function summaryOf(s: Obj): PackSummary {
  return {
    id: id(s.id),
    title: title(s.title),
    revision: int(s.revision, 1, Number.MAX_SAFE_INTEGER),
    count: int(s.count, 0, PACK_STICKER_LIMIT),
    total_bytes: int(s.total_bytes, 0, PACK_BYTES_LIMIT),
    created_at: text(s.created_at),
    updated_at: text(s.updated_at),
  };
}

export function readPackSummary(value: unknown): PackSummary {
  return Object.freeze(summaryOf(object(value, SUMMARY_KEYS)));
}

export interface PackItem {
  readonly position: number;
  readonly sticker: PackSticker;
}

function readItems(value: unknown, count: number): readonly PackItem[] {
  const items = list(value, PACK_STICKER_LIMIT);
  if (items.length !== count) fail();
  const seen = new Set<string>();
  const out = items.map((raw, index) => {
    const item = object(raw, ["position", "sticker"]);
    if (item.position !== index) fail();
    const sticker = readPackSticker(item.sticker);
    const key = sticker.id.toLowerCase();
    if (seen.has(key)) fail();
    seen.add(key);
    return Object.freeze({ position: index, sticker });
  });
  return Object.freeze(out);
}

export interface Pack extends PackSummary {
  readonly items: readonly PackItem[];
}

export function readPack(value: unknown): Pack {
  const p = object(value, [...SUMMARY_KEYS, "items"]);
  const summary = summaryOf(p);
  return Object.freeze({ ...summary, items: readItems(p.items, summary.count) });
}

export interface Person {
  readonly id: string;
  readonly display_name: string;
}

function readPerson(value: unknown): Person {
  const p = object(value, ["id", "display_name"]);
  return Object.freeze({ id: id(p.id), display_name: text(p.display_name) });
}

export interface OfferSummary {
  readonly id: string;
  readonly pack_id: string;
  readonly pack_revision: number;
  readonly title: string;
  readonly count: number;
  readonly total_bytes: number;
  readonly sender: Person;
  readonly recipient_id: string;
  readonly expires_at: string;
  readonly installed: boolean;
}

const OFFER_KEYS = ["id", "pack_id", "pack_revision", "title", "count", "total_bytes", "sender", "recipient_id", "expires_at", "installed"] as const;

function offerOf(o: Obj): OfferSummary {
  return {
    id: id(o.id),
    pack_id: id(o.pack_id),
    pack_revision: int(o.pack_revision, 1, Number.MAX_SAFE_INTEGER),
    title: title(o.title),
    count: int(o.count, 1, PACK_STICKER_LIMIT),
    total_bytes: int(o.total_bytes, 1, PACK_BYTES_LIMIT),
    sender: readPerson(o.sender),
    recipient_id: id(o.recipient_id),
    expires_at: text(o.expires_at),
    installed: flag(o.installed),
  };
}

export function readOfferSummary(value: unknown): OfferSummary {
  return Object.freeze(offerOf(object(value, OFFER_KEYS)));
}

export interface Offer extends OfferSummary {
  readonly items: readonly PackItem[];
}

export function readOffer(value: unknown): Offer {
  const o = object(value, [...OFFER_KEYS, "items"]);
  const summary = offerOf(o);
  return Object.freeze({ ...summary, items: readItems(o.items, summary.count) });
}

const readList =
  <T>(read: (value: unknown) => T, max: number) =>
  (value: unknown): readonly T[] =>
    Object.freeze(list(value, max).map(read));

export const readPackList = readList(readPackSummary, PACK_LIMIT);
export const readPackStickers = readList(readPackSticker, MY_STICKER_LIMIT);
export const readIncomingOffers = readList(readOfferSummary, INCOMING_OFFER_LIMIT);
export const readOutgoingOffers = readList(readOfferSummary, OUTGOING_OFFER_LIMIT);

/** The friends of the social overview: the `user` of each entry, without the signed-in user. */
export function readFriends(value: unknown, selfId?: string | null): readonly Person[] {
  if (typeof value !== "object" || value === null || Array.isArray(value)) fail();
  const entries = list((value as Obj).friends, FRIEND_LIMIT);
  const people = entries.map((entry) => {
    if (typeof entry !== "object" || entry === null || Array.isArray(entry)) fail();
    const user = (entry as Obj).user;
    if (typeof user !== "object" || user === null || Array.isArray(user)) fail();
    const u = user as Obj;
    return Object.freeze({ id: id(u.id), display_name: text(u.display_name ?? u.username) });
  });
  const self = selfId?.toLowerCase();
  return Object.freeze(people.filter((p) => p.id.toLowerCase() !== self));
}

/** Where a sticker picture comes from. */
export type StickerSource =
  | { kind: "owner"; stickerId: string }
  | { kind: "channel"; channelId: string; messageId: string }
  | { kind: "conversation"; conversationId: string; messageId: string }
  | { kind: "retained"; bindingId: string }
  | { kind: "scheduled"; scheduledId: string; bindingId: string }
  | { kind: "share"; shareId: string; stickerId: string };

function scopeId(value: unknown): string {
  if (typeof value !== "string" || value.length < 1 || value.length > 200 || value === "." || value === "..") fail();
  if (/[\u0000-\u001f\u007f]/.test(value as string)) fail();
  return encodeURIComponent(value as string);
}

const seg = (value: unknown): string => (isUuid(value) ? pathId(value) : fail());

/** The picture's path under "/api". */
export function stickerSourcePath(source: StickerSource): string {
  const s = source as unknown as Obj;
  switch (source?.kind) {
    case "owner":
      return `/stickers/${seg(s.stickerId)}/file`;
    case "channel":
      return `/channels/${scopeId(s.channelId)}/messages/${scopeId(s.messageId)}/sticker`;
    case "conversation":
      return `/social/conversations/${scopeId(s.conversationId)}/messages/${scopeId(s.messageId)}/sticker`;
    case "retained":
      return `/retained-media/${seg(s.bindingId)}`;
    case "scheduled":
      return `/scheduled-messages/${seg(s.scheduledId)}/media/${seg(s.bindingId)}`;
    case "share":
      return `/sticker-pack-shares/${seg(s.shareId)}/items/${seg(s.stickerId)}/file`;
    default:
      return fail();
  }
}

/** The path of the source's animation. */
export function stickerAnimationPath(source: StickerSource): string {
  const path = stickerSourcePath(source);
  if (source.kind === "retained" || source.kind === "scheduled") return path + "/sticker-animation";
  return path.replace(/\/file$/, "") + "/animation";
}

/** The bytes a pack's pictures and animations hold together. */
export function packBytes(stickers: readonly PackSticker[]): number {
  return stickers.reduce((sum, s) => sum + s.size + (s.animation?.size ?? 0), 0);
}
