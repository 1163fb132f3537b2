// Hand-made GIF and WebP animations for the parser tests.
import { concat, riffChunk, vp8, vp8l, type Bytes } from "../preview/testImages.ts";

const le16 = (n: number) => [n & 255, (n >>> 8) & 255];
const le24 = (n: number) => [n & 255, (n >>> 8) & 255, (n >>> 16) & 255];
const le32 = (n: number) => [n & 255, (n >>> 8) & 255, (n >>> 16) & 255, (n >>> 24) & 255];

export interface GifOptions {
  width?: number;
  height?: number;
  frames?: number;
  /** Delay of each frame in hundredths of a second. */
  delay?: number;
  loop?: number | null;
  /** Blocks spliced in just before the trailer. */
  tail?: Bytes[];
}

export const gifControl = (delay: number, packed = 0, transparent = 0) => concat([0x21, 0xf9, 4, packed], le16(delay), [transparent, 0]);
export const gifImage = (width: number, height: number, left = 0, top = 0, flags = 0) =>
  concat([0x2c], le16(left), le16(top), le16(width), le16(height), [flags, 2, 2, 0x4c, 0x01, 0]);
export const netscape = (loop: number) => concat([0x21, 0xff, 11], "NETSCAPE2.0", [3, 1], le16(loop), [0]);

export function animGif({ width = 8, height = 8, frames = 3, delay = 10, loop = 1, tail = [] }: GifOptions = {}): Bytes {
  const parts: Bytes[] = [concat("GIF89a", le16(width), le16(height), [0x80, 0, 0], [0, 0, 0, 255, 255, 255])];
  if (loop !== null) parts.push(netscape(loop));
  for (let i = 0; i < frames; i++) parts.push(gifControl(delay), gifImage(width, height));
  return concat(...parts, ...tail, [0x3b]);
}

export interface WebpFrame {
  duration?: number;
  width?: number;
  height?: number;
  x?: number;
  y?: number;
  alpha?: boolean;
  lossy?: boolean;
  /** Frame data used in place of the built one. */
  data?: Bytes;
}

export interface WebpOptions {
  width?: number;
  height?: number;
  frames?: WebpFrame[];
  loop?: number;
  /** VP8X flags besides the animation bit. */
  flags?: number;
  /** Chunks after the frames. */
  after?: Bytes[];
  /** Chunks between ANIM and the frames. */
  before?: Bytes[];
}

export function anmf({ duration = 100, width = 8, height = 8, x = 0, y = 0, alpha = false, lossy = false, data }: WebpFrame = {}): Bytes {
  const body = data ?? concat(alpha ? riffChunk("ALPH", [0, 1, 2]) : [], lossy ? vp8(width, height) : vp8l(width, height));
  return riffChunk("ANMF", concat(le24(x / 2), le24(y / 2), le24(width - 1), le24(height - 1), le24(duration), [0], body));
}

export function animWebp({ width = 8, height = 8, frames = [{}, {}, {}], loop = 1, flags = 0, after = [], before = [] }: WebpOptions = {}): Bytes {
  const chunks = [
    riffChunk("VP8X", concat([flags | 0x02, 0, 0, 0], le24(width - 1), le24(height - 1))),
    riffChunk("ANIM", concat([0, 0, 0, 0], le16(loop))),
    ...before,
    ...frames.map((f) => anmf({ width, height, ...f })),
    ...after,
  ];
  const body = concat("WEBP", ...chunks);
  return concat("RIFF", le32(body.length), body);
}
