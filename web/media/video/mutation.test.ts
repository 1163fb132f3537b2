// Random damage to valid files and packets: the probe never throws and never
// accepts anything outside the limits; the bitstream check fails only with its
// own texts. Seeded, so a failure repeats.
import { describe, expect, it } from "vitest";
import { checkBitstream, type BitstreamSource } from "./bitstream.ts";
import { isAllowedDuration, isAllowedFrameSize, isVideoType, VIDEO_CODEC_UNSUPPORTED, VIDEO_INVALID } from "./limits.ts";
import { probeVideo } from "./probe.ts";
import { accessUnit, avcC, mp4, PPS, sampleEntry, sps, superframe, trak, VP8_INTER, vp8Key, vp9Inter, vp9Key, webm, webmTrack } from "./testVideos.ts";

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
type Rng = ReturnType<typeof prng>;

function mutate(source: Uint8Array, rng: Rng): Uint8Array<ArrayBuffer> {
  let b = Uint8Array.from(source);
  const edits = 1 + rng.int(4);
  for (let i = 0; i < edits; i++) {
    const at = rng.int(b.length + 1);
    switch (rng.int(5)) {
      case 0:
        if (at < b.length) b[at] = rng.int(256);
        break;
      case 1:
        if (at < b.length) b[at]! ^= 1 << rng.int(8);
        break;
      case 2:
        b = b.subarray(0, at);
        break;
      case 3: {
        const extra = Uint8Array.from({ length: 1 + rng.int(8) }, () => (rng.int(3) === 0 ? 0xff : rng.int(256)));
        const grown = new Uint8Array(b.length + extra.length);
        grown.set(b.subarray(0, at));
        grown.set(extra, at);
        grown.set(b.subarray(at), at + extra.length);
        b = grown;
        break;
      }
      default:
        b = Uint8Array.from([...b.subarray(0, at), ...b.subarray(Math.min(b.length, at + 1 + rng.int(8)))]);
    }
  }
  return Uint8Array.from(b);
}

describe("random damage", () => {
  it("never throws past probeVideo and accepts nothing outside the limits", async () => {
    const seeds = [
      mp4(),
      mp4({ tracks: [trak({ handler: "soun" }), trak({ entry: sampleEntry("vp09", 1920, 1080) })] }),
      webm(),
      webm({ open: true, tracks: [webmTrack("A_OPUS", 0, 0, 2), webmTrack("V_VP8", 320, 240)] }),
    ];
    const files = await Promise.all(seeds.map(async (blob) => new Uint8Array(await blob.arrayBuffer())));
    const rng = prng(0x5eed);
    for (let round = 0; round < 1500; round++) {
      const damaged = mutate(files[round % files.length]!, rng);
      const info = await probeVideo(new Blob([damaged]));
      if (info === null) continue;
      expect(isVideoType(info.type) && isAllowedFrameSize(info.width, info.height) && isAllowedDuration(info.duration), JSON.stringify(info)).toBe(true);
      expect(Object.isFrozen(info)).toBe(true);
    }
  });

  it("fails the bitstream check only with its own texts", async () => {
    const size = { width: 640, height: 360 };
    const h264Sps = sps({ widthMbs: 40, heightUnits: 23, crop: [0, 0, 0, 4] });
    const streams: [string, Uint8Array[], Uint8Array | null][] = [
      ["avc", [accessUnit([h264Sps, PPS, Uint8Array.of(0x65, 0x88, 0x84)]), accessUnit([Uint8Array.of(0x41, 0x9a, 0x00)])], avcC(h264Sps)],
      ["vp8", [vp8Key(640, 360), VP8_INTER], null],
      ["vp9", [vp9Key(640, 360), superframe([vp9Inter(), vp9Inter()])], null],
    ];
    const rng = prng(0xb175);
    let accepted = 0;
    for (let round = 0; round < 3000; round++) {
      const [codec, packets, config] = streams[round % streams.length]!;
      const which = rng.int(packets.length + (config ? 1 : 0));
      const damagedPackets = packets.map((p, i) => (i === which ? mutate(p, rng) : p));
      const damagedConfig = config && which === packets.length ? mutate(config, rng) : config;
      const source: BitstreamSource = {
        audio: [],
        video: [{ codec, description: damagedConfig, packets: async function* () { yield* damagedPackets; } }],
      };
      try {
        await checkBitstream(source, size, round % 2 === 0);
        accepted += 1;
      } catch (error) {
        expect([VIDEO_INVALID, VIDEO_CODEC_UNSUPPORTED]).toContain((error as Error).message);
      }
    }
    // Some damage is harmless (inside slice data); the loop must reach both outcomes.
    expect(accepted).toBeGreaterThan(0);
  });
});
