// Circles muxed by the media library from synthetic VP8 and Opus packets.
import { describe, expect, it } from "vitest";
import { BufferTarget, EncodedAudioPacketSource, EncodedPacket, EncodedVideoPacketSource, Output, WebMOutputFormat } from "mediabunny";
import { withVideoResultBuffer } from "./buffer.ts";
import { CIRCLE_FILE_NAME, conformVideoCircle, inspectVideoCircle } from "./circle.ts";
import { VIDEO_EDITOR_BUSY, VIDEO_INVALID } from "./limits.ts";
import { isProbedVideo, probeVideo } from "./probe.ts";
import { VP8_INTER, vp8Key } from "./testVideos.ts";

interface Circle {
  seconds?: number;
  fps?: number;
  width?: number;
  height?: number;
  audio?: boolean;
  live?: boolean;
}

async function circle({ seconds = 2, fps = 30, width = 480, height = 480, audio = true, live = false }: Circle = {}): Promise<Blob> {
  const target = new BufferTarget();
  const output = new Output({ format: new WebMOutputFormat({ appendOnly: live }), target });
  const video = new EncodedVideoPacketSource("vp8");
  output.addVideoTrack(video, { frameRate: fps });
  const sound = new EncodedAudioPacketSource("opus");
  if (audio) output.addAudioTrack(sound);
  await output.start();
  const frames = Math.round(seconds * fps);
  for (let i = 0; i < frames; i++) {
    const packet = new EncodedPacket(i % 30 === 0 ? vp8Key(width, height) : VP8_INTER, i % 30 === 0 ? "key" : "delta", i / fps, 1 / fps);
    await video.add(packet, i === 0 ? { decoderConfig: { codec: "vp8", codedWidth: width, codedHeight: height } } : undefined);
  }
  if (audio) {
    // 20 ms Opus packets: the demuxer needs no more than a TOC byte.
    const packets = Math.round(seconds * 50);
    for (let i = 0; i < packets; i++) {
      await sound.add(new EncodedPacket(Uint8Array.of(0xf8, 0xff, 0xfe), "key", i * 0.02, 0.02), i === 0 ? { decoderConfig: { codec: "opus", numberOfChannels: 1, sampleRate: 48_000 } } : undefined);
    }
  }
  await output.finalize();
  return new Blob([target.buffer!], { type: "video/webm" });
}

async function tagOf(blob: Blob): Promise<string> {
  try {
    await inspectVideoCircle(blob);
    return "ok";
  } catch (error) {
    const message = (error as Error).message;
    expect(message.startsWith(VIDEO_INVALID)).toBe(true);
    return message.slice(VIDEO_INVALID.length).trim();
  }
}

describe("inspectVideoCircle", () => {
  it("accepts a 2 s VP8 + Opus circle and enters its VideoInfo", async () => {
    const blob = await circle();
    const info = await inspectVideoCircle(blob);
    expect(info).toMatchObject({ type: "video/webm", width: 480, height: 480 });
    expect(info.duration).toBeCloseTo(2, 1);
    expect(isProbedVideo(blob, info)).toBe(true);
  });

  it.each([
    ["61 seconds", { seconds: 61 }, /^\[packet t=60/],
    ["60 frames per second", { fps: 60 }, /^\[fps 6\d/],
    ["no sound track", { audio: false }, /^\[tracks=1 video=1 audio=0\]$/],
    ["1280 x 1280", { width: 1280, height: 1280 }, /^\[codec=vp8\/opus 1280x1280\]$/],
  ])("refuses %s", async (_name, options, tag) => {
    expect(await tagOf(await circle(options))).toMatch(tag);
  });

  it("refuses an empty file and a non-video by their tags", async () => {
    expect(await tagOf(new Blob([]))).toBe("[size]");
    expect(await tagOf(new Blob(["not a video"]))).toBe("[inspect]");
  });
});

describe("conformVideoCircle", () => {
  it("gives back a circle the preview probe accepts unchanged", async () => {
    const blob = await circle();
    expect(await probeVideo(blob)).not.toBeNull();
    expect(await conformVideoCircle(blob)).toBe(blob);
  });

  it("remuxes a live recording (open-ended clusters) into a file that passes", async () => {
    const live = await circle({ live: true, seconds: 3 });
    expect(await probeVideo(live)).toBeNull();
    const fixed = await conformVideoCircle(live);
    expect(fixed).toBeInstanceOf(File);
    expect((fixed as File).name).toBe(CIRCLE_FILE_NAME);
    expect(fixed.type).toBe("video/webm");
    const info = await probeVideo(fixed);
    expect(info?.duration).toBeCloseTo(3, 0);
    await expect(inspectVideoCircle(fixed)).resolves.toBeTruthy();
  });

  it("waits for no second buffer operation", async () => {
    const live = await circle({ live: true });
    let release!: () => void;
    const held = withVideoResultBuffer(() => new Promise<void>((resolve) => (release = resolve)));
    await expect(conformVideoCircle(live)).rejects.toThrow(VIDEO_EDITOR_BUSY);
    release();
    await held;
    await expect(conformVideoCircle(live)).resolves.toBeInstanceOf(File);
  });
});
