// Hand-made picture bytes for the preview tests: just enough structure for
// the walks (no pixel data is ever decoded, CRCs are not checked).

export type Bytes = Uint8Array<ArrayBuffer>;

export function concat(...parts: (ArrayLike<number> | string)[]): Bytes {
  const arrays = parts.map((p) => (typeof p === "string" ? Uint8Array.from(p, (c) => c.charCodeAt(0)) : p));
  const out = new Uint8Array(arrays.reduce((sum, a) => sum + a.length, 0));
  let at = 0;
  for (const a of arrays) {
    out.set(a, at);
    at += a.length;
  }
  return out;
}

const be32 = (n: number) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const be16 = (n: number) => [(n >>> 8) & 255, n & 255];
const le16 = (n: number) => [n & 255, (n >>> 8) & 255];
const le24 = (n: number) => [n & 255, (n >>> 8) & 255, (n >>> 16) & 255];
const le32 = (n: number) => [n & 255, (n >>> 8) & 255, (n >>> 16) & 255, (n >>> 24) & 255];

// ---- PNG

export const PNG_SIGNATURE = [137, 80, 78, 71, 13, 10, 26, 10];

export function pngChunk(type: string, data: ArrayLike<number> = [], length = data.length): Bytes {
  return concat(be32(length), type, data, [0, 0, 0, 0]);
}

export function ihdr(width: number, height: number): Bytes {
  return pngChunk("IHDR", [...be32(width), ...be32(height), 8, 6, 0, 0, 0]);
}

/** A PNG of IHDR, `middle` (one IDAT by default) and IEND. */
export function png(width = 4, height = 3, middle: Bytes[] = [pngChunk("IDAT", [1, 2, 3])]): Bytes {
  return concat(PNG_SIGNATURE, ihdr(width, height), ...middle, pngChunk("IEND"));
}

// ---- GIF

/** A colour table flag byte: present, 2^(bits+1) entries. */
export const table = (bits: number) => 0x80 | (bits & 7);

export function gifHeader(width: number, height: number, flags = 0, version = "GIF89a"): Bytes {
  const colours = flags & 0x80 ? 3 * 2 ** ((flags & 7) + 1) : 0;
  return concat(version, le16(width), le16(height), [flags, 0, 0], new Array(colours).fill(0));
}

export interface Frame {
  left?: number;
  top?: number;
  width: number;
  height: number;
  flags?: number;
  codeSize?: number;
  /** The image data's sub-blocks (lengths and bytes, without the terminator). */
  data?: number[];
}

export function gifFrame({ left = 0, top = 0, width, height, flags = 0, codeSize = 2, data = [2, 0x4c, 0x01] }: Frame): Bytes {
  const colours = flags & 0x80 ? 3 * 2 ** ((flags & 7) + 1) : 0;
  return concat([0x2c], le16(left), le16(top), le16(width), le16(height), [flags], new Array(colours).fill(0), [codeSize], data, [0]);
}

export const graphicControl = concat([0x21, 0xf9, 4, 0, 10, 0, 0, 0]);
export const comment = (text: string) => concat([0x21, 0xfe, text.length], text, [0]);
export const appExtension = concat([0x21, 0xff, 11], "NETSCAPE2.0", [3, 1, 0, 0, 0]);

/** A GIF of `frames` copies of a full-screen frame (each after a graphic control block). */
export function gif(width = 4, height = 3, frames = 1, extra: Bytes[] = []): Bytes {
  const blocks: Bytes[] = [];
  for (let i = 0; i < frames; i++) blocks.push(graphicControl, gifFrame({ width, height }));
  return concat(gifHeader(width, height, table(1)), appExtension, ...extra, ...blocks, [0x3b]);
}

// ---- JPEG

export function segment(marker: number, payload: ArrayLike<number> = []): Bytes {
  return concat([0xff, marker], be16(payload.length + 2), payload);
}

export function sof(width: number, height: number, marker = 0xc0): Bytes {
  return segment(marker, [8, ...be16(height), ...be16(width), 1, 1, 0x11, 0]);
}

export const app0 = segment(0xe0, concat("JFIF", [0, 1, 1, 0, 0, 1, 0, 1, 0, 0]));

/** A JPEG: start, APP0, `before`, a frame header, a scan and the end. */
export function jpeg(width = 4, height = 3, before: Bytes[] = [], marker = 0xc0): Bytes {
  return concat([0xff, 0xd8], app0, ...before, sof(width, height, marker), segment(0xda, [1, 1, 0, 0, 63, 0]), [1, 2, 3], [0xff, 0xd9]);
}

// ---- WebP

export function riffChunk(tag: string, payload: ArrayLike<number>): Bytes {
  return concat(tag, le32(payload.length), payload, payload.length & 1 ? [0] : []);
}

export function vp8l(width: number, height: number): Bytes {
  const w = width - 1;
  const h = height - 1;
  return riffChunk("VP8L", [0x2f, w & 255, ((w >> 8) & 63) | ((h & 3) << 6), (h >> 2) & 255, (h >> 10) & 15, 0, 0]);
}

export function vp8(width: number, height: number): Bytes {
  return riffChunk("VP8 ", [0x10, 0, 0, 0x9d, 0x01, 0x2a, ...le16(width), ...le16(height), 0, 0]);
}

export function vp8x(width: number, height: number, flags = 0): Bytes {
  return riffChunk("VP8X", [flags, 0, 0, 0, ...le24(width - 1), ...le24(height - 1)]);
}

/** A RIFF/WEBP file of `chunks`; `sizeDelta` falsifies the RIFF size. */
export function webp(chunks: Bytes[] = [vp8l(4, 3)], sizeDelta = 0): Bytes {
  const body = concat("WEBP", ...chunks);
  return concat("RIFF", le32(body.length + sizeDelta), body);
}
