import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFetch, json, resetAccount } from "../../net/testKit.ts";
import { TokenStore } from "../../net/tokens.ts";
import { concat, riffChunk, vp8l } from "../preview/testImages.ts";
import { ANIMATION_LIMITS, ANIMATION_METADATA_INVALID } from "./records.ts";
import { fetchAnimation, importAnimation, parseAnimation, parseAnimationBytes, type AnimationCost } from "./animation.ts";
import { animGif, animWebp, anmf, gifControl, gifImage, netscape } from "./testAnimations.ts";
import { fileOf, stickerId, stickerRecord } from "./testStickers.ts";

const ok = (bytes: Uint8Array) => parseAnimationBytes(bytes);

describe("GIF animations", () => {
  it("gives the cost of a complete animation", () => {
    const bytes = animGif({ frames: 3, delay: 10, loop: 0 });
    expect(ok(bytes)).toEqual({
      type: "image/gif", width: 8, height: 8, frames: 3, durationMs: 300, loopCount: 0, pixels: 192, bytes: bytes.length, durations: [100, 100, 100],
    });
    expect(ok(animGif({ loop: null }))?.loopCount).toBe(1);
    // The limits themselves are allowed.
    expect(ok(animGif({ frames: 60, delay: 5 }))?.frames).toBe(60);
    expect(ok(animGif({ frames: 6, delay: 100 }))?.durationMs).toBe(6000);
    expect(ok(animGif({ width: 512, height: 512, frames: 2, delay: 100 }))).not.toBeNull();
  });

  it.each([
    ["a 40 ms frame delay", animGif({ delay: 4 })],
    ["a 1,010 ms frame delay", animGif({ delay: 101 })],
    ["61 frames", animGif({ frames: 61, delay: 5 })],
    ["one frame", animGif({ frames: 1, delay: 50 })],
    ["6,300 ms in all", animGif({ frames: 7, delay: 90 })],
    ["a 513 px canvas", animGif({ width: 513 })],
    ["a frame outside the canvas", concat(animGif({ frames: 2 }).slice(0, -1), gifControl(10), gifImage(8, 8, 1, 0), [0x3b])],
    ["an image without a graphic control", concat(animGif({ frames: 2 }).slice(0, -1), gifImage(8, 8), [0x3b])],
    ["a graphic control before the trailer", animGif({ tail: [gifControl(10)] })],
    ["two graphic controls in a row", concat(animGif({ frames: 2 }).slice(0, -1), gifControl(10), gifControl(10), gifImage(8, 8), [0x3b])],
    ["a disposal method of 4", concat(animGif({ frames: 2 }).slice(0, -1), gifControl(10, 4 << 2), gifImage(8, 8), [0x3b])],
    ["a transparent index past the table", concat(animGif({ frames: 2 }).slice(0, -1), gifControl(10, 1, 2), gifImage(8, 8), [0x3b])],
    ["an application block after a frame", animGif({ tail: [netscape(0)] })],
    ["a plain-text extension", animGif({ tail: [concat([0x21, 0x01, 1, 0, 0])] })],
    ["bytes after the trailer", concat(animGif(), [0])],
    ["no trailer", animGif().slice(0, -1)],
    ["empty image data", concat(animGif({ frames: 2 }).slice(0, -1), gifControl(10), concat([0x2c, 0, 0, 0, 0, 8, 0, 8, 0, 0, 2, 0]), [0x3b])],
  ])("refuses %s", (_, bytes) => {
    expect(ok(bytes)).toBeNull();
  });

  it("refuses more than 4,096 blocks", () => {
    const comments = Array.from({ length: 4096 }, () => concat([0x21, 0xfe, 0]));
    expect(ok(animGif({ frames: 2, tail: comments }))).toBeNull();
    expect(ok(animGif({ frames: 2, tail: comments.slice(0, 4000) }))).not.toBeNull();
  });

  it("refuses more than 64 KiB of metadata", () => {
    const comment = concat([0x21, 0xfe, 255], new Uint8Array(255), [0]);
    expect(ok(animGif({ tail: Array.from({ length: 258 }, () => comment) }))).toBeNull();
    expect(ok(animGif({ tail: Array.from({ length: 200 }, () => comment) }))).not.toBeNull();
  });
});

describe("WebP animations", () => {
  it("gives the cost of a complete animation with lossy, lossless and alpha frames", () => {
    const bytes = animWebp({ frames: [{ duration: 50 }, { duration: 70, lossy: true }, { alpha: true, lossy: true, duration: 1000 }], loop: 1 });
    expect(ok(bytes)).toMatchObject({ type: "image/webp", frames: 3, durationMs: 1120, loopCount: 1, durations: [50, 70, 1000], bytes: bytes.length });
    const small = animWebp({ width: 16, height: 16, frames: [{ width: 4, height: 4, x: 12, y: 2 }, { width: 16, height: 16 }] });
    expect(ok(small)?.pixels).toBe(16 * 16 * 2);
    expect(ok(animWebp({ flags: 0x08, after: [riffChunk("EXIF", [1, 2])] }))).not.toBeNull();
  });

  it.each([
    ["VP8X announcing EXIF without an EXIF chunk", animWebp({ flags: 0x08 })],
    ["an EXIF chunk the flags do not announce", animWebp({ after: [riffChunk("EXIF", [1])] })],
    ["a frame after EXIF", animWebp({ flags: 0x08, before: [riffChunk("EXIF", [1, 2])] })],
    ["an ICCP after ANIM", animWebp({ flags: 0x20, before: [riffChunk("ICCP", [1, 2])] })],
    ["no animation flag", animWebp().map((v, i) => (i === 20 ? 0 : v))],
    ["a 40 ms frame", animWebp({ frames: [{ duration: 40 }, {}] })],
    ["one frame", animWebp({ frames: [{ duration: 200 }] })],
    ["61 frames", animWebp({ frames: Array.from({ length: 61 }, () => ({ duration: 50 })) })],
    ["6,050 ms in all", animWebp({ frames: [...Array.from({ length: 6 }, () => ({ duration: 1000 })), { duration: 50 }] })],
    ["a frame outside the canvas", animWebp({ frames: [{ width: 4, height: 4, x: 6 }, {}] })],
    ["a bitstream of another size", animWebp({ frames: [{ data: vp8l(4, 4) }, {}] })],
    ["two bitstreams", animWebp({ frames: [{ data: concat(vp8l(8, 8), vp8l(8, 8)) }, {}] })],
    ["alpha before a lossless bitstream", animWebp({ frames: [{ alpha: true }, {}] })],
    ["an unknown chunk", animWebp({ after: [riffChunk("ZZZZ", [1, 2])] })],
    ["a second ANIM", animWebp({ after: [riffChunk("ANIM", [0, 0, 0, 0, 1, 0])] })],
    ["a wrong RIFF size", concat(animWebp(), [0, 0])],
    ["a truncated file", animWebp().slice(0, -3)],
    ["a canvas of 513", animWebp({ width: 513, frames: [{ width: 8 }, { width: 8 }] })],
  ])("refuses %s", (_, bytes) => {
    expect(ok(bytes)).toBeNull();
  });

  it("refuses a non-zero pad byte", () => {
    const odd = animWebp({ flags: 0x08, after: [riffChunk("EXIF", [1])] });
    expect(ok(odd)).not.toBeNull();
    const bad = odd.slice();
    bad[bad.length - 1] = 7;
    expect(ok(bad)).toBeNull();
  });
});

describe("parseAnimation", () => {
  it("refuses files outside 1 byte..4 MiB and other formats with the metadata text", async () => {
    for (const bytes of [new Uint8Array(0), new Uint8Array(4_194_305), vp8l(8, 8)]) {
      await expect(parseAnimation(fileOf(bytes))).rejects.toThrow(ANIMATION_METADATA_INVALID);
    }
    expect((await parseAnimation(fileOf(animWebp()))).frames).toBe(3);
  });
});

/** A tiny deterministic generator, so a failing case can be replayed. */
function random(seed: number) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function withinLimits(cost: AnimationCost): boolean {
  const L = ANIMATION_LIMITS;
  return (
    cost.width >= 1 && cost.width <= L.maxSide && cost.height >= 1 && cost.height <= L.maxSide &&
    cost.frames >= L.minFrames && cost.frames <= L.maxFrames &&
    cost.durationMs >= L.minDurationMs && cost.durationMs <= L.maxDurationMs &&
    cost.pixels === cost.width * cost.height * cost.frames && cost.pixels <= L.maxPixels &&
    cost.durations.length === cost.frames && cost.durations.every((d) => d >= L.minFrameMs && d <= L.maxFrameMs) &&
    cost.durations.reduce((a, b) => a + b, 0) === cost.durationMs
  );
}

describe("random mutations of the animation parsers", () => {
  it("never throw, and nothing they accept breaks a limit", () => {
    const seeds = [
      animGif({ frames: 4 }),
      animGif({ frames: 2, loop: null, tail: [concat([0x21, 0xfe, 2, 65, 66, 0])] }),
      animWebp(),
      animWebp({ flags: 0x08, frames: [{ lossy: true, alpha: true }, { width: 4, height: 4, x: 2, y: 2 }], after: [riffChunk("EXIF", [1])] }),
    ];
    const next = random(23);
    let accepted = 0;
    for (let round = 0; round < 6000; round++) {
      const base = seeds[round % seeds.length];
      let bytes = base.slice();
      const edits = 1 + Math.floor(next() * 4);
      for (let e = 0; e < edits; e++) {
        const at = Math.floor(next() * bytes.length);
        const kind = next();
        if (kind < 0.6) bytes[at] = Math.floor(next() * 256);
        else if (kind < 0.75) bytes = bytes.slice(0, at);
        else if (kind < 0.9) bytes = concat(bytes.slice(0, at), [Math.floor(next() * 256)], bytes.slice(at));
        else bytes = concat(bytes.slice(0, at), bytes.slice(at + 1));
      }
      let cost: AnimationCost | null = null;
      expect(() => (cost = parseAnimationBytes(bytes)), `round ${round}`).not.toThrow();
      if (cost !== null) {
        accepted++;
        expect(withinLimits(cost), `round ${round}`).toBe(true);
      }
    }
    // Some mutations (a changed delay or pixel byte) keep the file valid; the loop must see those too.
    expect(accepted).toBeGreaterThan(0);
  });
});

describe("moving animations", () => {
  beforeEach(() => {
    resetAccount();
    TokenStore.write("tok-1");
  });
  afterEach(() => vi.unstubAllGlobals());

  const meta = (bytes: Uint8Array, extra: Record<string, unknown> = {}) => ({
    media_type: "image/webp", size: bytes.length, width: 8, height: 8, frame_count: 3, duration_ms: 300, ...extra,
  });
  const source = { kind: "owner", stickerId: stickerId(1) };

  it("imports a parsed animation typed by its format", async () => {
    const bytes = animGif();
    const fake = installFetch(() => json(200, stickerRecord(1, { width: 8, height: 8, animation: meta(animWebp(), { size: 500 }) })));
    const sticker = await importAnimation(fileOf(bytes, "application/octet-stream"), " Танец ");
    expect(sticker.animation?.frame_count).toBe(3);
    const call = fake.calls[0];
    expect(new URL(call.url).pathname + new URL(call.url).search).toBe(`/api/sticker-animations?name=${encodeURIComponent("Танец")}`);
    expect(new Headers(call.init.headers).get("Content-Type")).toBe("image/gif");
  });

  it("refuses a broken animation before sending and a still answer after", async () => {
    const fake = installFetch(() => json(200, stickerRecord(1)));
    await expect(importAnimation(fileOf(animGif({ delay: 4 })), "a")).rejects.toThrow(ANIMATION_METADATA_INVALID);
    expect(fake.calls).toHaveLength(0);
    await expect(importAnimation(fileOf(animGif()), "a")).rejects.toThrow("Сервер вернул некорректный стикер");
  });

  it("fetches an animation equal to its metadata from the animation path", async () => {
    const bytes = animWebp({ frames: [{}, {}, {}] });
    const fake = installFetch(() => new Response(bytes));
    const { blob, cost } = await fetchAnimation(source, meta(bytes));
    expect([blob.type, blob.size, cost.frames]).toEqual(["image/webp", bytes.length, 3]);
    expect(new URL(fake.calls[0].url).pathname).toBe(`/api/stickers/${stickerId(1)}/animation`);
  });

  it.each([
    ["loops forever", animWebp({ loop: 0 }), {}],
    ["is a GIF", animGif(), {}],
    ["has another frame count", animWebp({ frames: [{}, {}] }), { duration_ms: 300 }],
    ["has another size", animWebp(), { size: 10 }],
  ])("refuses a file that %s although the metadata is valid", async (_, bytes, extra) => {
    installFetch(() => new Response(bytes));
    await expect(fetchAnimation(source, meta(bytes, extra))).rejects.toThrow(ANIMATION_METADATA_INVALID);
  });
});
