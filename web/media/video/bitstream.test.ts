import { describe, expect, it } from "vitest";
import { BitReader, checkBitstream, parseAvcConfig, parseSps, parseVp9Header, splitSuperframe, unescapeRbsp, type BitstreamSource } from "./bitstream.ts";
import { VIDEO_CODEC_UNSUPPORTED, VIDEO_INVALID } from "./limits.ts";
import { accessUnit, avcC, BitWriter, bytes, PPS, sps, superframe, VP8_INTER, vp8Key, vp9Inter, vp9InterSized, vp9Key } from "./testVideos.ts";

const SIZE = { width: 640, height: 360 };
const HD = { width: 1920, height: 1080 };
const IDR = Uint8Array.from([0x65, 0x88, 0x84, 0x00]);

function source(codec: string | null, packets: Uint8Array[], description: Uint8Array | null = null, audio: BitstreamSource["audio"] = []): BitstreamSource {
  return {
    audio,
    video: [
      {
        codec,
        description,
        async *packets() {
          yield* packets;
        },
      },
    ],
  };
}

async function outcome(src: BitstreamSource, size = SIZE, allowExtensions = false): Promise<string> {
  try {
    await checkBitstream(src, size, allowExtensions);
    return "ok";
  } catch (error) {
    const message = (error as Error).message;
    return message === VIDEO_INVALID ? "invalid" : message === VIDEO_CODEC_UNSUPPORTED ? "codec" : message;
  }
}

describe("Exp-Golomb and SPS", () => {
  it("reads ue and se codes and refuses more than 24 leading zeros", () => {
    const w = new BitWriter().ue(0).ue(1).ue(254).se(-3).se(4).ue(2 ** 24 - 1);
    const r = new BitReader(w.bytes());
    expect([r.ue(), r.ue(), r.ue(), r.se(), r.se(), r.ue()]).toEqual([0, 1, 254, -3, 4, 2 ** 24 - 1]);
    expect(() => new BitReader(new BitWriter().ue(2 ** 25 - 1).bytes()).ue()).toThrow();
    expect(() => new BitReader(Uint8Array.of(0)).ue()).toThrow();
  });

  it.each([
    ["1920 x 1088 cropped to 1080", { widthMbs: 120, heightUnits: 68, crop: [0, 0, 0, 4] as [number, number, number, number] }, [1920, 1088, 1920, 1080]],
    ["interlaced map units double the height", { widthMbs: 120, heightUnits: 34, frameMbsOnly: false, crop: [0, 0, 0, 2] as [number, number, number, number] }, [1920, 1088, 1920, 1080]],
    ["high profile 4:2:0", { profile: 100, widthMbs: 40, heightUnits: 23, crop: [0, 0, 0, 4] as [number, number, number, number] }, [640, 368, 640, 360]],
    ["high profile monochrome crops by single lines", { profile: 100, chroma: 0, widthMbs: 40, heightUnits: 23, crop: [0, 0, 0, 8] as [number, number, number, number] }, [640, 368, 640, 360]],
    ["high profile 4:2:2 crops whole lines vertically", { profile: 100, chroma: 2, widthMbs: 40, heightUnits: 23, crop: [1, 1, 0, 8] as [number, number, number, number] }, [640, 368, 636, 360]],
    ["picture order type 2", { pocType: 2 }, [640, 368, 640, 368]],
  ])("%s", (_name, options, [codedWidth, codedHeight, width, height]) => {
    expect(parseSps(sps(options))).toMatchObject({ codedWidth, codedHeight, width, height });
  });

  it.each([
    ["unknown profile", sps({ profile: 50 })],
    ["chroma format 4", sps({ profile: 100, chroma: 4 })],
    ["picture order type 3", sps({ pocType: 3 })],
    ["17 reference frames", sps({ refFrames: 17 })],
    ["raw size over 4096", sps({ widthMbs: 257 })],
    ["wrong NAL type", bytes([0x68], sps().subarray(1))],
    ["forbidden bit", bytes([0xe7], sps().subarray(1))],
    ["truncated", sps().subarray(0, 5)],
    ["bad emulation prevention", bytes(sps().subarray(0, 4), [0, 0, 3, 7], sps().subarray(4))],
  ])("refuses %s", (_name, unit) => {
    expect(() => parseSps(unit)).toThrow();
  });

  it("removes emulation prevention bytes, which must be followed by 0..3", () => {
    expect(Array.from(unescapeRbsp(Uint8Array.of(5, 0, 0, 3, 1, 0, 0, 3)))).toEqual([5, 0, 0, 1, 0, 0]);
    expect(() => unescapeRbsp(Uint8Array.of(0, 0, 3, 4))).toThrow();
  });
});

describe("avcC", () => {
  it.each([
    ["plain", avcC(), 368, 4],
    ["2-byte lengths", avcC(sps(), { lengthSize: 2 }), 368, 2],
    ["1-byte lengths", avcC(sps(), { lengthSize: 1 }), 368, 1],
    ["high profile tail", avcC(sps({ profile: 100, widthMbs: 40, heightUnits: 23, crop: [0, 0, 0, 4] }), { tail: [0xfd, 0xf8, 0xf8, 0] }), 360, 4],
  ])("accepts %s", (_name, record, height, lengthSize) => {
    expect(parseAvcConfig(record, { width: 640, height })).toBe(lengthSize);
  });

  it("refuses a configuration whose SPS differs from the container's size", () => {
    expect(() => parseAvcConfig(avcC(), SIZE)).toThrow();
  });

  const base = avcC();
  const set = (at: number, value: number) => {
    const b = Uint8Array.from(base);
    b[at] = value;
    return b;
  };
  it.each([
    ["version 0", set(0, 0)],
    ["3-byte lengths", avcC(sps(), { lengthSize: 3 })],
    ["reserved bits of byte 4", set(4, 0x03)],
    ["reserved bits of byte 5", set(5, 0x01)],
    ["no SPS", set(5, 0xe0)],
    ["no PPS", avcC(sps(), { pps: [] })],
    ["PPS of the wrong type", avcC(sps(), { pps: [Uint8Array.of(0x67, 1)] })],
    ["tail on baseline", avcC(sps(), { tail: [0xfd, 0xf8, 0xf8, 0] })],
    ["truncated", base.subarray(0, base.length - 2)],
    ["shorter than 7", base.subarray(0, 6)],
  ])("refuses %s", (_name, record) => {
    expect(() => parseAvcConfig(record, { width: 640, height: 368 })).toThrow();
  });
});

describe("VP9 headers and superframes", () => {
  it.each([
    ["key frame, profile 0", vp9Key(640, 360), "key"],
    ["key frame, profile 1", vp9Key(640, 360, 1), "key"],
    ["key frame, profile 3", vp9Key(640, 360, 3), "key"],
    ["inter frame from references", vp9Inter(), "inter"],
    ["inter frame with its own size", vp9InterSized(640, 360), "inter"],
  ])("%s", (_name, frame, kind) => {
    expect(parseVp9Header(frame, SIZE)).toBe(kind);
  });

  it.each([
    ["key frame of another size", vp9Key(640, 480)],
    ["inter frame with another size", vp9InterSized(320, 180)],
    ["bad frame marker", Uint8Array.of(0x40, 0, 0, 0)],
    ["bad sync code", (() => { const k = vp9Key(640, 360); k[2] ^= 0xff; return k; })()],
    ["truncated key frame", vp9Key(640, 360).subarray(0, 5)],
  ])("refuses %s", (_name, frame) => {
    expect(() => parseVp9Header(frame, SIZE)).toThrow();
  });

  it("splits superframes and refuses broken indexes", () => {
    const a = vp9Key(640, 360);
    const b = vp9Inter();
    expect(splitSuperframe(superframe([a, b])).map((f) => f.length)).toEqual([a.length, b.length]);
    expect(splitSuperframe(superframe([a, b], 2))).toHaveLength(2);
    const gap = bytes(a, [0], b, [0xc1, a.length, b.length, 0xc1]);
    const marker = Uint8Array.from(superframe([a, b]));
    marker[a.length + b.length] = 0xc2;
    const zero = bytes(a, [0xc1, a.length, 0, 0xc1]);
    const tooLong = bytes(a, [0xc0, a.length + 1, 0xc0]);
    for (const broken of [gap, marker, zero, tooLong, Uint8Array.of(0xc7)]) expect(() => splitSuperframe(broken)).toThrow();
  });
});

describe("checkBitstream", () => {
  const h264 = (units: Uint8Array[][], config = avcC(sps({ widthMbs: 120, heightUnits: 68, crop: [0, 0, 0, 4] }))) => source("avc", units.map((u) => accessUnit(u)), config);
  const hdSps = sps({ widthMbs: 120, heightUnits: 68, crop: [0, 0, 0, 4] });

  it.each([
    ["H.264 with in-band SPS", h264([[hdSps, PPS, IDR], [Uint8Array.of(0x41, 0x9a)]]), false, "ok"],
    ["H.264 whose in-band SPS differs", h264([[sps(), PPS, IDR]]), false, "invalid"],
    ["H.264 without configuration", source("avc", [accessUnit([IDR])], null), false, "invalid"],
    ["H.264 without packets", h264([]), false, "invalid"],
    ["H.264 zero-length NAL", source("avc", [bytes([0, 0, 0, 0], IDR)], avcC(hdSps)), false, "invalid"],
    ["H.264 NAL past the packet", source("avc", [bytes([0, 0, 0, 9], IDR)], avcC(hdSps)), false, "invalid"],
    ["H.264 forbidden bit", h264([[Uint8Array.of(0xe5, 0x88)]]), false, "invalid"],
    ["H.264 prefix NAL (14) in a preview", h264([[Uint8Array.of(0x6e, 0x80), IDR]]), false, "invalid"],
    ["H.264 SVC slice (20) in a preview", h264([[IDR], [Uint8Array.of(0x74, 0x80)]]), false, "invalid"],
    ["H.264 subset SPS (15) in a circle", h264([[Uint8Array.of(0x6f, 0x80), IDR]]), true, "ok"],
    ["VP8 key then inter", source("vp8", [vp8Key(640, 360), VP8_INTER]), false, "ok"],
    ["VP8 inter frame first", source("vp8", [VP8_INTER, vp8Key(640, 360)]), false, "invalid"],
    ["VP8 key frame of another size", source("vp8", [vp8Key(640, 368)]), false, "invalid"],
    ["VP8 short packet", source("vp8", [vp8Key(640, 360), Uint8Array.of(1, 2)]), false, "invalid"],
    ["VP9 key, superframe, inter", source("vp9", [vp9Key(640, 360), superframe([vp9Inter(), vp9Inter()]), vp9Inter()]), false, "ok"],
    ["VP9 inter frame first", source("vp9", [vp9Inter(), vp9Key(640, 360)]), false, "invalid"],
    ["VP9 broken superframe", source("vp9", [vp9Key(640, 360), bytes(vp9Inter(), [0xc1, 1, 1, 0xc1])]), false, "invalid"],
    ["VP9 without a key frame", source("vp9", []), false, "invalid"],
    ["AV1", source("av1", [Uint8Array.of(1)]), false, "codec"],
    ["HEVC", source("hevc", [Uint8Array.of(1)]), false, "codec"],
    ["unknown codec", source(null, [Uint8Array.of(1)]), false, "codec"],
    ["one stereo audio track", source("vp8", [vp8Key(640, 360)], null, [{ channels: 2, sampleRate: 48_000 }]), false, "ok"],
    ["two audio tracks", source("vp8", [vp8Key(640, 360)], null, [{ channels: 2, sampleRate: 48_000 }, { channels: 1, sampleRate: 48_000 }]), false, "invalid"],
    ["nine channels", source("vp8", [vp8Key(640, 360)], null, [{ channels: 9, sampleRate: 48_000 }]), false, "invalid"],
    ["sample rate 192,001", source("vp8", [vp8Key(640, 360)], null, [{ channels: 2, sampleRate: 192_001 }]), false, "invalid"],
  ])("%s", async (name, src, allow, expected) => {
    expect(await outcome(src, name.startsWith("H.264") ? HD : SIZE, allow)).toBe(expected);
  });

  it("refuses two video tracks and more than 50,000 packets", async () => {
    const one = source("vp8", [vp8Key(640, 360)]);
    expect(await outcome({ audio: [], video: [one.video[0]!, one.video[0]!] })).toBe("invalid");
    const many = new Array(50_001).fill(VP8_INTER);
    many[0] = vp8Key(640, 360);
    expect(await outcome(source("vp8", many.slice(0, 50_000)))).toBe("ok");
    expect(await outcome(source("vp8", many))).toBe("invalid");
  });

  it("gives the abort error when the signal aborts", async () => {
    const controller = new AbortController();
    controller.abort();
    await expect(checkBitstream(source("vp8", [vp8Key(640, 360)]), SIZE, false, controller.signal)).rejects.toMatchObject({ name: "AbortError" });
  });
});
