// Random bytes and random damage to valid pictures: the sniffers never throw
// and never give an ImageInfo that breaks its rule. Seeded, so a failure
// repeats; bounded, so the unit run stays fast.
import { describe, expect, it } from "vitest";
import type { ImageInfo } from "./imageInfo.ts";
import { GIF_MAX_FRAMES, PICTURE_MAX_PIXELS, PREVIEWABLE_IMAGE_TYPES } from "./limits.ts";
import { sniffImage, sniffImageBytes } from "./sniff.ts";
import { concat, gif, gifFrame, jpeg, png, PNG_SIGNATURE, pngChunk, vp8, vp8l, vp8x, webp } from "./testImages.ts";

/** mulberry32: small, fast and good enough to shake parsers. */
function prng(seed: number) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return { next, int: (n: number) => Math.floor(next() * n) };
}

function breaksRule(info: ImageInfo): string | null {
  const { type, width, height, frames, pixels } = info;
  if (!PREVIEWABLE_IMAGE_TYPES.includes(type)) return `type ${type}`;
  for (const n of [width, height, frames]) if (!Number.isSafeInteger(n) || n <= 0) return `size ${width}x${height}x${frames}`;
  if (frames > GIF_MAX_FRAMES || (type !== "image/gif" && frames !== 1)) return `frames ${frames}`;
  if (pixels !== width * height * frames || pixels > PICTURE_MAX_PIXELS) return `pixels ${pixels}`;
  return null;
}

type Rng = ReturnType<typeof prng>;

function mutate(source: Uint8Array, rng: Rng): Uint8Array {
  let b: Uint8Array = Uint8Array.from(source);
  const edits = 1 + rng.int(4);
  for (let i = 0; i < edits; i++) {
    const at = rng.int(b.length + 1);
    switch (rng.int(6)) {
      case 0: // flip a byte
        if (b.length) b[Math.min(at, b.length - 1)] = rng.int(256);
        break;
      case 1: // extreme values where sizes and lengths live
        if (b.length) b[Math.min(at, b.length - 1)] = rng.next() < 0.5 ? 0 : 255;
        break;
      case 2: // truncate
        b = b.subarray(0, at);
        break;
      case 3: // insert random bytes
        b = concat(b.subarray(0, at), Array.from({ length: 1 + rng.int(8) }, () => rng.int(256)), b.subarray(at));
        break;
      case 4: // repeat a slice (duplicated chunks and frames)
        b = concat(b.subarray(0, at), b.subarray(rng.int(b.length + 1), at), b.subarray(at));
        break;
      default: // cut a slice out
        b = concat(b.subarray(0, at), b.subarray(Math.min(b.length, at + 1 + rng.int(16))));
    }
  }
  return b;
}

const VALID: [string, Uint8Array][] = [
  ["png", png(7, 5, [pngChunk("tEXt", [65, 0, 66]), pngChunk("IDAT", [1, 2, 3])])],
  ["gif", gif(6, 4, 3, [gifFrame({ left: 1, top: 1, width: 3, height: 2, flags: 0x81 })])],
  ["jpeg", jpeg(33, 17)],
  ["webp lossless", webp([vp8x(9, 9), vp8l(9, 8)])],
  ["webp lossy", webp([vp8(20, 10)])],
];

function sniffSafely(bytes: Uint8Array): ImageInfo | null {
  let info: ImageInfo | null = null;
  expect(() => void (info = sniffImageBytes(bytes))).not.toThrow();
  return info;
}

describe("sniffers under random input", () => {
  it.each(VALID)("mutations of a valid %s never throw nor break the rule", (_name, source) => {
    const rng = prng(0x5eed ^ source.length);
    expect(sniffImageBytes(source)).not.toBeNull();
    let accepted = 0;
    for (let i = 0; i < 1500; i++) {
      const info = sniffSafely(mutate(source, rng));
      if (info) {
        accepted += 1;
        expect(breaksRule(info)).toBeNull();
      }
    }
    // Some harmless damage (a colour byte, a payload byte) is still a picture,
    // so the loop did reach the accepting paths.
    expect(accepted).toBeGreaterThan(0);
  });

  it("random bytes behind every signature never throw nor break the rule", () => {
    const rng = prng(19);
    const heads = [PNG_SIGNATURE, [..."GIF89a"].map((c) => c.charCodeAt(0)), [0xff, 0xd8, 0xff], [..."RIFF\0\0\0\0WEBP"].map((c) => c.charCodeAt(0)), []];
    for (let i = 0; i < 4000; i++) {
      const tail = Array.from({ length: rng.int(96) }, () => rng.int(256));
      const info = sniffSafely(concat(heads[i % heads.length], tail));
      if (info) expect(breaksRule(info)).toBeNull();
    }
  });

  it("the blob path decides as the byte path does", async () => {
    const rng = prng(7);
    for (let i = 0; i < 150; i++) {
      const bytes = mutate(VALID[i % VALID.length][1], rng);
      expect(await sniffImage(new Blob([bytes as Uint8Array<ArrayBuffer>]))).toEqual(sniffImageBytes(bytes));
    }
  });
});

