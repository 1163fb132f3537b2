// Signature sniffers and structure walks for PNG, GIF, JPEG and WebP. They
// never throw: truncation, a structural fault or a limit gives null, and the
// file stays download-only. Every offset is range-tested before it is read
// and every walk is capped, so a hostile file costs bounded time.
import { makeImageInfo, type ImageInfo } from "./imageInfo.ts";
import {
  IMAGE_PREVIEW_MAX_BYTES,
  JPEG_SCAN_BYTES,
  SIGNATURE_BYTES,
  STRUCTURE_MAX_STEPS,
} from "./limits.ts";

type Format = "png" | "gif" | "jpeg" | "webp";

const PNG_SIGNATURE = [137, 80, 78, 71, 13, 10, 26, 10];

const be16 = (b: Uint8Array, at: number) => (b[at] << 8) | b[at + 1];
const be32 = (b: Uint8Array, at: number) => ((b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]) >>> 0;
const le16 = (b: Uint8Array, at: number) => b[at] | (b[at + 1] << 8);
const le24 = (b: Uint8Array, at: number) => b[at] | (b[at + 1] << 8) | (b[at + 2] << 16);
const le32 = (b: Uint8Array, at: number) => (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0;
const ascii = (b: Uint8Array, at: number, length: number) => String.fromCharCode(...b.subarray(at, at + length));
const startsWith = (b: Uint8Array, bytes: readonly number[]) => bytes.every((value, i) => b[i] === value);

/** The parser the first bytes ask for; the declared type and name play no part. */
function formatOf(head: Uint8Array): Format | null {
  const n = head.length;
  if (n >= 24 && startsWith(head, PNG_SIGNATURE)) return "png";
  if (n >= 13 && (ascii(head, 0, 6) === "GIF87a" || ascii(head, 0, 6) === "GIF89a")) return "gif";
  if (n >= 12 && startsWith(head, [0xff, 0xd8, 0xff])) return "jpeg";
  if (n >= 16 && ascii(head, 0, 4) === "RIFF" && ascii(head, 8, 4) === "WEBP") return "webp";
  return null;
}

export function parsePng(b: Uint8Array): ImageInfo | null {
  const n = b.length;
  if (n < 33 || be32(b, 8) !== 13 || ascii(b, 12, 4) !== "IHDR") return null;
  const info = makeImageInfo("image/png", be32(b, 16), be32(b, 20), 1);
  if (!info) return null;
  let at = 8;
  let sawData = false;
  for (let steps = 0; at + 12 <= n && steps < STRUCTURE_MAX_STEPS; steps++) {
    const length = be32(b, at);
    const type = ascii(b, at + 4, 4);
    const next = at + 12 + length;
    if (next > n) return null;
    if (type === "IHDR" && at !== 8) return null;
    // Animated PNG is not previewed.
    if (type === "acTL" || type === "fcTL" || type === "fdAT") return null;
    if (type === "IDAT") sawData = true;
    if (type === "IEND") return length === 0 && sawData && next === n ? info : null;
    at = next;
  }
  return null;
}

export function parseGif(b: Uint8Array): ImageInfo | null {
  const n = b.length;
  if (n < 13) return null;
  const width = le16(b, 6);
  const height = le16(b, 8);
  if (!makeImageInfo("image/gif", width, height, 1)) return null;
  const tableSize = (flags: number) => (flags & 0x80 ? 3 * 2 ** ((flags & 7) + 1) : 0);
  let at = 13 + tableSize(b[10]);
  let steps = 0;
  let frames = 0;

  // One chain of sub-blocks; image data must carry at least one byte.
  const skipSubBlocks = (needData: boolean): boolean => {
    let skipped = 0;
    for (;;) {
      if (++steps > STRUCTURE_MAX_STEPS || at >= n) return false;
      const length = b[at++];
      if (length === 0) return !needData || skipped > 0;
      if (at + length > n) return false;
      at += length;
      skipped += length;
    }
  };

  for (;;) {
    if (++steps > STRUCTURE_MAX_STEPS || at >= n) return null;
    const block = b[at++];
    if (block === 0x3b) return at === n && frames > 0 ? makeImageInfo("image/gif", width, height, frames) : null;
    if (block === 0x21) {
      if (at >= n) return null;
      const label = b[at++];
      if (label === 0xf9) {
        if (at + 6 > n || b[at] !== 4 || b[at + 5] !== 0) return null;
        at += 6;
      } else if (label === 0xfe || label === 0xff) {
        if (!skipSubBlocks(false)) return null;
      } else {
        return null;
      }
    } else if (block === 0x2c) {
      if (at + 9 > n) return null;
      const left = le16(b, at);
      const top = le16(b, at + 2);
      const frameWidth = le16(b, at + 4);
      const frameHeight = le16(b, at + 6);
      const flags = b[at + 8];
      at += 9;
      if (frameWidth === 0 || frameHeight === 0 || left + frameWidth > width || top + frameHeight > height) return null;
      frames += 1;
      if (!makeImageInfo("image/gif", width, height, frames)) return null;
      at += tableSize(flags);
      if (at >= n || b[at] < 2 || b[at] > 8) return null;
      at += 1;
      if (!skipSubBlocks(true)) return null;
    } else {
      return null;
    }
  }
}

const JPEG_FRAME_MARKERS = new Set([0xc0, 0xc1, 0xc2, 0xc3, 0xc5, 0xc6, 0xc7, 0xc9, 0xca, 0xcb, 0xcd, 0xce, 0xcf]);

/** Looks for a frame header within the first 64 KiB only. */
export function parseJpeg(whole: Uint8Array): ImageInfo | null {
  const b = whole.subarray(0, JPEG_SCAN_BYTES);
  const n = b.length;
  if (n < 2 || b[0] !== 0xff || b[1] !== 0xd8) return null;
  let at = 2;
  while (at + 4 <= n) {
    if (b[at] !== 0xff) return null;
    at += 1;
    while (at < n && b[at] === 0xff) at += 1;
    if (at >= n) return null;
    const marker = b[at++];
    // End of image or a scan before any frame header.
    if (marker === 0xd9 || marker === 0xda) return null;
    if (marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) continue;
    if (at + 2 > n) return null;
    const length = be16(b, at);
    if (length < 2 || at + length > n) return null;
    if (JPEG_FRAME_MARKERS.has(marker)) {
      if (length < 8) return null;
      return makeImageInfo("image/jpeg", be16(b, at + 5), be16(b, at + 3), 1);
    }
    at += length;
  }
  return null;
}

export function parseWebp(b: Uint8Array): ImageInfo | null {
  const n = b.length;
  if (n < 20 || le32(b, 4) + 8 !== n || ascii(b, 0, 4) !== "RIFF" || ascii(b, 8, 4) !== "WEBP") return null;
  let canvas: ImageInfo | null = null;
  let bitstream: ImageInfo | null = null;
  let at = 12;
  for (let steps = 0; at + 8 <= n && steps < STRUCTURE_MAX_STEPS; steps++) {
    const tag = ascii(b, at, 4);
    const size = le32(b, at + 4);
    const p = at + 8;
    const end = p + size;
    if (end > n) return null;
    if (tag === "ANIM" || tag === "ANMF") return null;
    if (tag === "VP8X") {
      // Bit 1 of the flags marks an animation.
      if (canvas || size !== 10 || b[p] & 0x02) return null;
      canvas = makeImageInfo("image/webp", 1 + le24(b, p + 4), 1 + le24(b, p + 7), 1);
      if (!canvas) return null;
    } else if (tag === "VP8L" || tag === "VP8 ") {
      if (bitstream) return null;
      bitstream = tag === "VP8L" ? losslessSize(b, p, size) : lossySize(b, p, size);
      if (!bitstream) return null;
    }
    at = end + (size & 1);
  }
  if (at !== n || !bitstream) return null;
  if (canvas && (bitstream.width > canvas.width || bitstream.height > canvas.height)) return null;
  return canvas ?? bitstream;
}

function losslessSize(b: Uint8Array, p: number, size: number): ImageInfo | null {
  if (size < 5 || b[p] !== 0x2f || b[p + 4] >> 5 !== 0) return null;
  const width = 1 + b[p + 1] + (b[p + 2] & 63) * 256;
  const height = 1 + (b[p + 2] >> 6) + b[p + 3] * 4 + (b[p + 4] & 15) * 1024;
  return makeImageInfo("image/webp", width, height, 1);
}

function lossySize(b: Uint8Array, p: number, size: number): ImageInfo | null {
  // Bit 0 of the frame tag is clear on a key frame.
  if (size < 10 || b[p] & 1 || b[p + 3] !== 0x9d || b[p + 4] !== 0x01 || b[p + 5] !== 0x2a) return null;
  return makeImageInfo("image/webp", le16(b, p + 6) & 16383, le16(b, p + 8) & 16383, 1);
}

const PARSERS: Record<Format, (b: Uint8Array) => ImageInfo | null> = {
  png: parsePng,
  gif: parseGif,
  jpeg: parseJpeg,
  webp: parseWebp,
};

/** The same decision as sniffImage, over a file's bytes already in memory. */
export function sniffImageBytes(bytes: Uint8Array): ImageInfo | null {
  if (bytes.length === 0 || bytes.length > IMAGE_PREVIEW_MAX_BYTES) return null;
  const format = formatOf(bytes.subarray(0, SIGNATURE_BYTES));
  return format ? PARSERS[format](bytes) : null;
}

async function readBytes(blob: Blob, end: number): Promise<Uint8Array> {
  return new Uint8Array(await blob.slice(0, end).arrayBuffer());
}

/**
 * Recognises a picture by its signature and walks its structure. Reads 32
 * bytes first, then at most 64 KiB of a JPEG or the whole of anything else.
 */
export async function sniffImage(blob: Blob): Promise<ImageInfo | null> {
  try {
    if (blob.size === 0 || blob.size > IMAGE_PREVIEW_MAX_BYTES) return null;
    const format = formatOf(await readBytes(blob, SIGNATURE_BYTES));
    if (!format) return null;
    const bytes = await readBytes(blob, format === "jpeg" ? JPEG_SCAN_BYTES : blob.size);
    return PARSERS[format](bytes);
  } catch {
    // An unreadable file (changed on disk, gone) is simply not an image.
    return null;
  }
}
