import { describe, expect, it, vi } from "vitest";
import { IMAGE_PREVIEW_MAX_BYTES, STRUCTURE_MAX_STEPS } from "./limits.ts";
import { sniffImage, sniffImageBytes } from "./sniff.ts";
import {
  app0,
  appExtension,
  comment,
  concat,
  gif,
  gifFrame,
  gifHeader,
  graphicControl,
  ihdr,
  jpeg,
  png,
  PNG_SIGNATURE,
  pngChunk,
  riffChunk,
  segment,
  sof,
  table,
  vp8,
  vp8l,
  vp8x,
  webp,
  type Bytes,
} from "./testImages.ts";

type Expect = null | [type: string, width: number, height: number, frames?: number];

function check(bytes: Uint8Array, expected: Expect) {
  const info = sniffImageBytes(bytes);
  if (expected === null) return expect(info).toBeNull();
  const [type, width, height, frames = 1] = expected;
  expect(info).toEqual({ type, width, height, frames, pixels: width * height * frames });
}

const idat = pngChunk("IDAT", [1, 2, 3]);
const cut = (b: Bytes, n: number) => b.subarray(0, b.length - n);

describe("PNG", () => {
  it.each<[string, Uint8Array, Expect]>([
    ["a plain picture", png(4, 3), ["image/png", 4, 3]],
    ["metadata chunks around the data", png(2, 2, [pngChunk("tEXt", [65, 0, 66]), idat, idat, pngChunk("tIME", [1, 2])]), ["image/png", 2, 2]],
    ["exactly 40,000,000 pixels", png(8000, 5000), ["image/png", 8000, 5000]],
    ["40,000,001 pixels and more", png(40_000_001, 1), null],
    ["a width beyond 32 bits signed", png(0xffffffff, 1), null],
    ["a zero height", png(4, 0), null],
    ["truncated inside IEND", cut(png(), 3), null],
    ["truncated inside the data", cut(png(), 14), null],
    ["bytes after IEND", concat(png(), [0]), null],
    ["no IDAT", png(4, 3, [pngChunk("tEXt", [1])]), null],
    ["no IEND", concat(PNG_SIGNATURE, ihdr(4, 3), idat), null],
    ["IEND with a payload", concat(PNG_SIGNATURE, ihdr(4, 3), idat, pngChunk("IEND", [0])), null],
    ["an animation control chunk (APNG)", png(4, 3, [pngChunk("acTL", [0, 0, 0, 1, 0, 0, 0, 0]), idat]), null],
    ["a frame control chunk", png(4, 3, [idat, pngChunk("fcTL", new Array(26).fill(0))]), null],
    ["a frame data chunk", png(4, 3, [idat, pngChunk("fdAT", [0, 0, 0, 1])]), null],
    ["a second IHDR", png(4, 3, [ihdr(4, 3), idat]), null],
    ["an IHDR of the wrong length", concat(PNG_SIGNATURE, pngChunk("IHDR", new Array(14).fill(1)), idat, pngChunk("IEND")), null],
    ["a chunk claiming more bytes than the file has", png(4, 3, [idat, pngChunk("tEXt", [1, 2], 1000)]), null],
    ["a chunk length near 2^32", png(4, 3, [idat, pngChunk("tEXt", [], 0xfffffff0)]), null],
    ["the signature with a broken byte", (() => { const b = png(); b[3] = 0; return b; })(), null],
  ])("%s", (_name, bytes, expected) => check(bytes, expected));

  it("walks at most 65,536 chunks", () => {
    const filler = (n: number) => new Array(n).fill(pngChunk("tEXt"));
    // IHDR, the fillers, IDAT and IEND: exactly the limit, then one more.
    check(png(1, 1, [...filler(STRUCTURE_MAX_STEPS - 3), idat]), ["image/png", 1, 1]);
    check(png(1, 1, [...filler(STRUCTURE_MAX_STEPS - 2), idat]), null);
  });
});

describe("GIF", () => {
  const frames = (n: number, w: number, h: number) =>
    concat(gifHeader(w, h), ...new Array(n).fill(concat(graphicControl, gifFrame({ width: w, height: h }))), [0x3b]);

  it.each<[string, Uint8Array, Expect]>([
    ["one frame", gif(4, 3), ["image/gif", 4, 3, 1]],
    ["GIF87a without a colour table", concat(gifHeader(2, 2, 0, "GIF87a"), gifFrame({ width: 2, height: 2 }), [0x3b]), ["image/gif", 2, 2, 1]],
    ["a smaller frame with a local colour table and comments", gif(8, 8, 1, [comment("hi"), concat([0x21, 0xfe, 0]), gifFrame({ left: 2, top: 3, width: 6, height: 5, flags: table(2) })]), ["image/gif", 8, 8, 2]],
    ["120 frames", frames(120, 3, 3), ["image/gif", 3, 3, 120]],
    ["121 frames", frames(121, 3, 3), null],
    ["frames together at 40,000,000 pixels", frames(10, 2000, 2000), ["image/gif", 2000, 2000, 10]],
    ["frames together over 40,000,000 pixels", frames(11, 2000, 2000), null],
    ["a screen of 65535 x 65535", frames(1, 65535, 65535), null],
    ["a zero-width screen", frames(1, 0, 3), null],
    ["a plain-text extension (label 0x01)", gif(4, 3, 1, [concat([0x21, 0x01, 12], new Array(12).fill(0), [0])]), null],
    ["no frame at all", concat(gifHeader(4, 3), appExtension, [0x3b]), null],
    ["no trailer", cut(gif(), 1), null],
    ["bytes after the trailer", concat(gif(), [0]), null],
    ["truncated inside the image data", cut(gif(), 3), null],
    ["a frame reaching past the screen", gif(4, 3, 1, [gifFrame({ left: 1, width: 4, height: 3 })]), null],
    ["a frame of zero height", gif(4, 3, 1, [gifFrame({ width: 4, height: 0 })]), null],
    ["an LZW code size of 1", gif(4, 3, 1, [gifFrame({ width: 4, height: 3, codeSize: 1 })]), null],
    ["an LZW code size of 9", gif(4, 3, 1, [gifFrame({ width: 4, height: 3, codeSize: 9 })]), null],
    ["empty image data", gif(4, 3, 1, [gifFrame({ width: 4, height: 3, data: [] })]), null],
    ["a graphic control block of size 5", gif(4, 3, 1, [concat([0x21, 0xf9, 5, 0, 0, 0, 0, 0, 0])]), null],
    ["a graphic control block without its terminator", gif(4, 3, 1, [concat([0x21, 0xf9, 4, 0, 0, 0, 0, 1])]), null],
    ["an unknown block byte", gif(4, 3, 1, [concat([0x00])]), null],
    ["a global colour table the file does not hold", concat(gifHeader(4, 3).subarray(0, 10), [table(7), 0, 0]), null],
  ])("%s", (_name, bytes, expected) => check(bytes, expected));

  it("one step counter covers blocks and sub-blocks", () => {
    const longComment = (n: number) => concat([0x21, 0xfe], ...new Array(n).fill(concat([1, 65])), [0]);
    check(gif(2, 2, 1, [longComment(1000)]), ["image/gif", 2, 2, 1]);
    check(gif(2, 2, 1, [longComment(STRUCTURE_MAX_STEPS)]), null);
  });
});

describe("JPEG", () => {
  const scan = segment(0xda, [1, 1, 0, 0, 63, 0]);
  it.each<[string, Uint8Array, Expect]>([
    ["a baseline frame", jpeg(640, 480), ["image/jpeg", 640, 480]],
    ["a progressive frame after tables", jpeg(5, 7, [segment(0xdb, new Array(65).fill(1)), segment(0xc4, new Array(20).fill(0))], 0xc2), ["image/jpeg", 5, 7]],
    ["an arithmetic lossless frame (0xCF)", jpeg(9, 2, [], 0xcf), ["image/jpeg", 9, 2]],
    ["fill bytes and a restart marker before the frame", concat([0xff, 0xd8, 0xff, 0xff, 0xd0], app0, sof(3, 3), [0, 0, 0]), ["image/jpeg", 3, 3]],
    ["a frame header near the end of 64 KiB", jpeg(2, 2, [segment(0xe1, new Array(65_400).fill(0))]), ["image/jpeg", 2, 2]],
    ["a frame header beyond the first 64 KiB", jpeg(2, 2, [segment(0xe1, new Array(65_533).fill(0))]), null],
    ["a scan before any frame header", concat([0xff, 0xd8], app0, scan, sof(4, 3), [0xff, 0xd9]), null],
    ["the end of image before a frame header", concat([0xff, 0xd8], app0, [0xff, 0xd9], sof(4, 3)), null],
    ["no frame header at all", concat([0xff, 0xd8], app0, segment(0xfe, [65, 66]), [0xff, 0xd9]), null],
    ["a DHT marker (0xC4) is no frame header", concat([0xff, 0xd8], app0, sof(4, 3, 0xc4), [0xff, 0xd9, 0, 0]), null],
    ["a frame header shorter than 8", concat([0xff, 0xd8], app0, segment(0xc0, [8, 0, 3, 0, 4]), [0xff, 0xd9]), null],
    ["a segment length below 2", concat([0xff, 0xd8], app0, [0xff, 0xe1, 0, 1], sof(4, 3)), null],
    ["a segment running past the end", concat([0xff, 0xd8], app0, [0xff, 0xe1, 0x10, 0], [0, 0, 0, 0, 0, 0, 0, 0]), null],
    ["a stray byte where a marker belongs", concat([0xff, 0xd8], app0, [0x00], sof(4, 3)), null],
    ["truncated inside the frame header", jpeg(4, 3).subarray(0, 2 + app0.length + 8), null],
    ["a zero width", jpeg(0, 3), null],
    ["65535 x 65535", jpeg(65535, 65535), null],
  ])("%s", (_name, bytes, expected) => check(bytes, expected));
});

describe("WebP", () => {
  it.each<[string, Uint8Array, Expect]>([
    ["lossless", webp([vp8l(4, 3)]), ["image/webp", 4, 3]],
    ["lossless at its largest sides within the pixel limit", webp([vp8l(16384, 2441)]), ["image/webp", 16384, 2441]],
    ["lossy", webp([vp8(16, 9)]), ["image/webp", 16, 9]],
    ["extended: the canvas size, with alpha and metadata passed over", webp([vp8x(10, 10, 0x10), riffChunk("ALPH", [0, 1, 2]), vp8(8, 10), riffChunk("EXIF", [1])]), ["image/webp", 10, 10]],
    ["the RIFF size one short", webp([vp8l(4, 3)], -1), null],
    ["the RIFF size one long", webp([vp8l(4, 3)], 1), null],
    ["an ANIM chunk", webp([vp8x(4, 3), riffChunk("ANIM", [0, 0, 0, 0, 0, 0]), vp8l(4, 3)]), null],
    ["an ANMF chunk", webp([vp8x(4, 3), riffChunk("ANMF", new Array(16).fill(0))]), null],
    ["the animation flag of VP8X", webp([vp8x(4, 3, 0x02), vp8l(4, 3)]), null],
    ["two bitstream chunks", webp([vp8l(4, 3), vp8(4, 3)]), null],
    ["two VP8X chunks", webp([vp8x(4, 3), vp8x(4, 3), vp8l(4, 3)]), null],
    ["a bitstream wider than its canvas", webp([vp8x(4, 3), vp8l(5, 3)]), null],
    ["a bitstream taller than its canvas", webp([vp8x(4, 3), vp8(4, 4)]), null],
    ["a VP8X of size 11", webp([riffChunk("VP8X", new Array(11).fill(0)), vp8l(1, 1)]), null],
    ["a canvas over 40,000,000 pixels", webp([vp8x(16384, 16384), vp8l(4, 3)]), null],
    ["a lossless bitstream over 40,000,000 pixels", webp([vp8l(16384, 16384)]), null],
    ["no bitstream", webp([vp8x(4, 3)]), null],
    ["lossless with a wrong signature byte", webp([riffChunk("VP8L", [0x2e, 3, 0x80, 0, 0])]), null],
    ["lossless with version bits set", webp([riffChunk("VP8L", [0x2f, 3, 0x80, 0, 0x20])]), null],
    ["lossless shorter than 5 bytes", webp([riffChunk("VP8L", [0x2f, 3, 0x80, 0])]), null],
    ["lossy that is not a key frame", webp([riffChunk("VP8 ", [0x11, 0, 0, 0x9d, 0x01, 0x2a, 4, 0, 3, 0])]), null],
    ["lossy without its start code", webp([riffChunk("VP8 ", [0x10, 0, 0, 0x9d, 0x01, 0x2b, 4, 0, 3, 0])]), null],
    ["lossy with a masked-out zero width", webp([vp8(16384, 3)]), null],
    ["a chunk claiming more bytes than the file has", concat("RIFF", [16, 0, 0, 0], "WEBP", "VP8L", [200, 0, 0, 0], [0x2f, 0, 0, 0]), null],
    ["an odd chunk without its pad byte", (() => { const c = vp8l(4, 3); return webp([c.subarray(0, c.length - 1)]); })(), null],
    ["stray bytes after the last chunk", webp([vp8l(4, 3), concat([1, 2, 3])]), null],
  ])("%s", (_name, bytes, expected) => check(bytes, expected));

  it("walks at most 65,536 chunks", () => {
    const filler = (n: number) => new Array(n).fill(riffChunk("META", []));
    check(webp([vp8l(1, 1), ...filler(STRUCTURE_MAX_STEPS - 1)]), ["image/webp", 1, 1]);
    check(webp([vp8l(1, 1), ...filler(STRUCTURE_MAX_STEPS)]), null);
  });
});

describe("sniffImage", () => {
  it("decides by signature only, never by the declared type or name", async () => {
    const cases: [Blob, string | null][] = [
      [new File([png()], "x.html", { type: "text/html" }), "image/png"],
      [new Blob([gif()], { type: "image/svg+xml" }), "image/gif"],
      [new Blob([jpeg()], { type: "" }), "image/jpeg"],
      [new Blob([webp()], { type: "image/png" }), "image/webp"],
      [new Blob(["<svg xmlns='http://www.w3.org/2000/svg'/>"], { type: "image/png" }), null],
      [new Blob(["<html><script>alert(1)</script></html>"], { type: "image/gif" }), null],
      [new Blob([], { type: "image/png" }), null],
      // The signature alone is not enough for the format's shortest header.
      [new Blob([png().subarray(0, 23)]), null],
    ];
    for (const [blob, type] of cases) expect((await sniffImage(blob))?.type ?? null).toBe(type);
  });

  it("refuses a file over 10 MiB without reading it", async () => {
    const big = new Blob([png(), new Uint8Array(IMAGE_PREVIEW_MAX_BYTES)]);
    const slice = vi.spyOn(big, "slice");
    expect(await sniffImage(big)).toBeNull();
    expect(slice).not.toHaveBeenCalled();
  });

  it("reads 32 bytes, then at most 64 KiB of a JPEG and a PNG whole", async () => {
    const reads = async (bytes: Uint8Array) => {
      const blob = new Blob([bytes as Uint8Array<ArrayBuffer>]);
      const slice = vi.spyOn(blob, "slice");
      const info = await sniffImage(blob);
      return [info?.type, slice.mock.calls.map((call) => call[1])];
    };
    const longJpeg = concat(jpeg(4, 3), new Array(200_000).fill(0));
    expect(await reads(longJpeg)).toEqual(["image/jpeg", [32, 65_536]]);
    const p = png();
    expect(await reads(p)).toEqual(["image/png", [32, p.length]]);
  });

  it("gives null for a file that cannot be read", async () => {
    const broken = new Blob([png()]);
    vi.spyOn(broken, "slice").mockImplementation(() => {
      throw new DOMException("gone", "NotReadableError");
    });
    expect(await sniffImage(broken)).toBeNull();
  });
});
