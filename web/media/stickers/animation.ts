// Animated stickers: the complete walk of a GIF or WebP animation before it
// is imported or played, and the calls that move animations. Every
// structural fault gives the one metadata text; nothing here decodes.
import { apiRequest } from "../../net/api.ts";
import { fetchStickerBytes } from "./api.ts";
import {
  ANIMATION_LIMITS,
  ANIMATION_METADATA_INVALID,
  readSticker,
  STICKER_TEXTS,
  StickerDataError,
  stickerAnimationPath,
  stickerNameOf,
  validateAnimationMetadata,
  type AnimationMetadata,
  type Sticker,
} from "./records.ts";

export const ANIMATION_FILE_MAX_BYTES = 4_194_304;
export const ANIMATION_MAX_BLOCKS = 4096;
export const ANIMATION_MAX_METADATA = 65_536;

export type AnimationType = "image/gif" | "image/webp";

/** What playing a parsed animation costs. */
export interface AnimationCost {
  readonly type: AnimationType;
  readonly width: number;
  readonly height: number;
  readonly frames: number;
  readonly durationMs: number;
  readonly loopCount: number;
  readonly pixels: number;
  readonly bytes: number;
  readonly durations: readonly number[];
}

class Refused extends Error {}
const refuse = (): never => {
  throw new Refused();
};

/** Frames, their delays and the running totals, with every limit applied as they grow. */
class Tally {
  frames: number[] = [];
  total = 0;
  metadata = 0;
  blocks = 0;

  constructor(readonly width: number, readonly height: number) {
    if (width < 1 || width > ANIMATION_LIMITS.maxSide || height < 1 || height > ANIMATION_LIMITS.maxSide) refuse();
  }

  block(): void {
    if (++this.blocks > ANIMATION_MAX_BLOCKS) refuse();
  }

  meta(bytes: number): void {
    this.metadata += bytes;
    if (this.metadata > ANIMATION_MAX_METADATA) refuse();
  }

  frame(delayMs: number): void {
    const L = ANIMATION_LIMITS;
    if (delayMs < L.minFrameMs || delayMs > L.maxFrameMs) refuse();
    this.frames.push(delayMs);
    this.total += delayMs;
    if (this.frames.length > L.maxFrames || this.total > L.maxDurationMs) refuse();
    if (this.width * this.height * this.frames.length > L.maxPixels) refuse();
  }

  finish(type: AnimationType, loopCount: number, bytes: number): AnimationCost {
    const L = ANIMATION_LIMITS;
    if (this.frames.length < L.minFrames || this.total < L.minDurationMs) refuse();
    return Object.freeze({
      type,
      width: this.width,
      height: this.height,
      frames: this.frames.length,
      durationMs: this.total,
      loopCount,
      pixels: this.width * this.height * this.frames.length,
      bytes,
      durations: Object.freeze([...this.frames]),
    });
  }
}

/** Range-tested reads: any read outside the data refuses. */
class Reader {
  constructor(readonly b: Uint8Array) {}
  u8(at: number): number {
    if (!(at >= 0 && at < this.b.length)) refuse();
    return this.b[at];
  }
  u16(at: number): number {
    return this.u8(at) | (this.u8(at + 1) << 8);
  }
  u24(at: number): number {
    return this.u16(at) | (this.u8(at + 2) << 16);
  }
  u32(at: number): number {
    return (this.u24(at) + this.u8(at + 3) * 0x1000000) >>> 0;
  }
  text(at: number, length: number): string {
    let out = "";
    for (let i = 0; i < length; i++) out += String.fromCharCode(this.u8(at + i));
    return out;
  }
}

// ---- GIF

function parseGif(b: Uint8Array): AnimationCost {
  const r = new Reader(b);
  const sig = r.text(0, 6);
  if (sig !== "GIF87a" && sig !== "GIF89a") refuse();
  const t = new Tally(r.u16(6), r.u16(8));
  const flags = r.u8(10);
  const globalColours = flags & 0x80 ? 2 ** ((flags & 7) + 1) : 0;
  if (globalColours > 0 && r.u8(11) >= globalColours) refuse();
  t.meta(13 + 3 * globalColours);
  let at = 13 + 3 * globalColours;
  let pending: { delay: number; transparent: number | null } | null = null;
  let loopCount = 1;
  let sawApplication = false;

  /** Skips a sub-block chain from `from`; gives the end and the data bytes. */
  const subBlocks = (from: number): { end: number; data: number } => {
    let p = from;
    let data = 0;
    for (;;) {
      const length = r.u8(p);
      if (length === 0) return { end: p + 1, data };
      if (p + 1 + length > b.length) refuse();
      data += length;
      p += 1 + length;
    }
  };

  for (;;) {
    t.block();
    const kind = r.u8(at);
    if (kind === 0x3b) {
      if (at !== b.length - 1 || pending) refuse();
      break;
    }
    if (kind === 0x21) {
      const label = r.u8(at + 1);
      if (label === 0xf9) {
        if (pending || r.u8(at + 2) !== 4 || r.u8(at + 7) !== 0) refuse();
        const packed = r.u8(at + 3);
        if ((packed & 0xe0) !== 0 || ((packed >> 2) & 7) > 3) refuse();
        pending = { delay: r.u16(at + 4) * 10, transparent: packed & 1 ? r.u8(at + 6) : null };
        t.meta(8);
        at += 8;
      } else if (label === 0xfe) {
        const { end } = subBlocks(at + 2);
        t.meta(end - at);
        at = end;
      } else if (label === 0xff) {
        if (sawApplication || pending || t.frames.length > 0 || r.u8(at + 2) !== 11) refuse();
        const id = r.text(at + 3, 11);
        if (id !== "NETSCAPE2.0" && id !== "ANIMEXTS1.0") refuse();
        if (r.u8(at + 14) !== 3 || r.u8(at + 15) !== 1 || r.u8(at + 18) !== 0) refuse();
        loopCount = r.u16(at + 16);
        sawApplication = true;
        t.meta(19);
        at += 19;
      } else refuse();
      continue;
    }
    if (kind === 0x2c) {
      if (!pending) refuse();
      const control: { delay: number; transparent: number | null } = pending!;
      const left = r.u16(at + 1);
      const top = r.u16(at + 3);
      const width = r.u16(at + 5);
      const height = r.u16(at + 7);
      const imageFlags = r.u8(at + 9);
      if (width === 0 || height === 0 || left + width > t.width || top + height > t.height) refuse();
      if ((imageFlags & 0x18) !== 0) refuse();
      const localColours = imageFlags & 0x80 ? 2 ** ((imageFlags & 7) + 1) : 0;
      t.meta(10 + 3 * localColours);
      const colours = localColours || globalColours;
      if (colours === 0) refuse();
      if (control.transparent !== null && control.transparent >= colours) refuse();
      let p = at + 10 + 3 * localColours;
      const codeSize = r.u8(p);
      if (codeSize < 2 || codeSize > 8) refuse();
      const { end, data } = subBlocks(p + 1);
      if (data === 0) refuse();
      t.frame(control.delay);
      pending = null;
      at = end;
      continue;
    }
    refuse();
  }
  return t.finish("image/gif", loopCount, b.length);
}

// ---- WebP

const VP8X_ANIMATION = 0x02;
const VP8X_XMP = 0x04;
const VP8X_EXIF = 0x08;
const VP8X_ICC = 0x20;

function checkFrameData(r: Reader, from: number, end: number, width: number, height: number, t: Tally): void {
  let at = from;
  let alpha = false;
  let bitstream = false;
  while (at < end) {
    if (bitstream || at + 8 > end) refuse();
    t.block();
    const tag = r.text(at, 4);
    const size = r.u32(at + 4);
    const payload = at + 8;
    if (payload + size > end) refuse();
    const next = payload + size + (size & 1);
    if (next > end || ((size & 1) === 1 && r.u8(payload + size) !== 0)) refuse();
    t.meta(8);
    if (tag === "ALPH") {
      if (alpha || size <= 1) refuse();
      const header = r.u8(payload);
      if (header >> 6 !== 0 || (header & 3) > 1 || ((header >> 4) & 3) > 1) refuse();
      alpha = true;
    } else if (tag === "VP8L") {
      if (alpha || size < 5 || r.u8(payload) !== 0x2f || r.u8(payload + 4) >> 5 !== 0) refuse();
      const b1 = r.u8(payload + 1);
      const b2 = r.u8(payload + 2);
      const b3 = r.u8(payload + 3);
      const b4 = r.u8(payload + 4);
      const w = 1 + b1 + (b2 & 63) * 256;
      const h = 1 + (b2 >> 6) + b3 * 4 + (b4 & 15) * 1024;
      if (w !== width || h !== height) refuse();
      bitstream = true;
    } else if (tag === "VP8 ") {
      if (size < 10 || (r.u8(payload) & 1) !== 0) refuse();
      if (r.u8(payload + 3) !== 0x9d || r.u8(payload + 4) !== 0x01 || r.u8(payload + 5) !== 0x2a) refuse();
      if (r.u16(payload + 6) !== width || r.u16(payload + 8) !== height) refuse();
      bitstream = true;
    } else refuse();
    at = next;
  }
  if (at !== end || !bitstream) refuse();
}

function parseWebp(b: Uint8Array): AnimationCost {
  const r = new Reader(b);
  if (r.text(0, 4) !== "RIFF" || r.u32(4) + 8 !== b.length || r.text(8, 4) !== "WEBP") refuse();
  let t: Tally | null = null;
  let flags = 0;
  let loopCount = -1;
  const seen = new Set<string>();
  let at = 12;
  let frames = 0;
  let metadataAfter = false;
  while (at < b.length) {
    if (at + 8 > b.length) refuse();
    const tag = r.text(at, 4);
    const size = r.u32(at + 4);
    const payload = at + 8;
    if (payload + size > b.length) refuse();
    const next = payload + size + (size & 1);
    if (next > b.length || ((size & 1) === 1 && r.u8(payload + size) !== 0)) refuse();
    if (t) {
      t.block();
      t.meta(8);
    }
    switch (tag) {
      case "VP8X": {
        if (at !== 12 || size !== 10) refuse();
        flags = r.u8(payload);
        if ((flags & 0xc1) !== 0 || (flags & VP8X_ANIMATION) === 0) refuse();
        if (r.u24(payload + 1) !== 0) refuse();
        t = new Tally(r.u24(payload + 4) + 1, r.u24(payload + 7) + 1);
        t.block();
        t.meta(12 + 8 + 10);
        break;
      }
      case "ANIM":
        if (!t || loopCount !== -1 || frames > 0 || size !== 6) refuse();
        loopCount = r.u16(payload + 4);
        t!.meta(6);
        break;
      case "ANMF": {
        if (!t || loopCount === -1 || size < 16 || metadataAfter) refuse();
        const tally = t!;
        const x = r.u24(payload) * 2;
        const y = r.u24(payload + 3) * 2;
        const width = r.u24(payload + 6) + 1;
        const height = r.u24(payload + 9) + 1;
        const duration = r.u24(payload + 12);
        if (r.u8(payload + 15) > 3) refuse();
        if (x + width > tally.width || y + height > tally.height) refuse();
        tally.meta(16);
        checkFrameData(r, payload + 16, payload + size, width, height, tally);
        tally.frame(duration);
        frames++;
        break;
      }
      case "ICCP":
      case "EXIF":
      case "XMP ": {
        if (!t || seen.has(tag) || size === 0) refuse();
        if (tag === "ICCP" && (loopCount !== -1 || frames > 0)) refuse();
        if (tag !== "ICCP") metadataAfter = true;
        seen.add(tag);
        t!.meta(size);
        break;
      }
      default:
        refuse();
    }
    at = next;
  }
  if (!t || loopCount === -1) refuse();
  const has = (bit: number, tag: string) => ((flags & bit) !== 0) === seen.has(tag);
  if (!has(VP8X_ICC, "ICCP") || !has(VP8X_EXIF, "EXIF") || !has(VP8X_XMP, "XMP ")) refuse();
  return t!.finish("image/webp", loopCount, b.length);
}

/** The cost of an animation in `bytes`, or null when it is not a complete GIF or WebP animation within the limits. */
export function parseAnimationBytes(bytes: Uint8Array): AnimationCost | null {
  if (bytes.length < 12 || bytes.length > ANIMATION_FILE_MAX_BYTES) return null;
  try {
    if (bytes[0] === 0x47) return parseGif(bytes);
    if (bytes[0] === 0x52) return parseWebp(bytes);
    return null;
  } catch (error) {
    if (error instanceof Refused) return null;
    throw error;
  }
}

/** The animation cost of a GIF or WebP file, or a failure with the metadata text. */
export async function parseAnimation(file: Blob): Promise<AnimationCost> {
  if (file.size < 1 || file.size > ANIMATION_FILE_MAX_BYTES) throw new StickerDataError(ANIMATION_METADATA_INVALID);
  const cost = parseAnimationBytes(new Uint8Array(await file.arrayBuffer()));
  if (cost === null) throw new StickerDataError(ANIMATION_METADATA_INVALID);
  return cost;
}

// ---- calls

/** Parses `file` whole, then POSTs it to "/sticker-animations?name="; gives the new sticker with its poster and animation. */
export async function importAnimation(file: Blob, name: string, signal?: AbortSignal | null): Promise<Sticker> {
  const trimmed = stickerNameOf(name);
  if (trimmed === null) throw new StickerDataError(STICKER_TEXTS.badName);
  const cost = await parseAnimation(file);
  const value = await apiRequest(`/sticker-animations?name=${encodeURIComponent(trimmed)}`, {
    method: "POST",
    headers: { "Content-Type": cost.type },
    body: new Blob([file], { type: cost.type }),
    cache: "no-store",
    signal,
  });
  const sticker = readSticker(value);
  if (sticker.animation === null) throw new StickerDataError(STICKER_TEXTS.badSticker);
  return sticker;
}

export interface FetchedAnimation {
  readonly blob: Blob;
  readonly cost: AnimationCost;
}

/**
 * The animation of `source`: a one-loop WebP of at most 2 MiB whose bytes,
 * size, frames and duration equal the server's metadata.
 */
export async function fetchAnimation(source: unknown, metadata: AnimationMetadata | unknown, signal?: AbortSignal | null): Promise<FetchedAnimation> {
  const meta = validateAnimationMetadata(metadata);
  if (meta === null) throw new StickerDataError(ANIMATION_METADATA_INVALID);
  const path = stickerAnimationPath(source);
  const bytes = await fetchStickerBytes(path, ANIMATION_LIMITS.maxBytes, ANIMATION_METADATA_INVALID, signal);
  const cost = parseAnimationBytes(bytes);
  const matches =
    cost !== null &&
    cost.type === "image/webp" &&
    cost.loopCount === 1 &&
    cost.bytes === meta.size &&
    cost.width === meta.width &&
    cost.height === meta.height &&
    cost.frames === meta.frame_count &&
    cost.durationMs === meta.duration_ms;
  if (!matches) throw new StickerDataError(ANIMATION_METADATA_INVALID);
  return Object.freeze({ blob: new Blob([bytes as Uint8Array<ArrayBuffer>], { type: "image/webp" }), cost: cost! });
}
