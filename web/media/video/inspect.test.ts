// The bitstream check over files that the media library itself wrote from
// synthetic packets: demultiplexing, decoder configuration and packet order.
import { describe, expect, it } from "vitest";
import { BufferTarget, EncodedPacket, EncodedVideoPacketSource, Mp4OutputFormat, Output, WebMOutputFormat } from "mediabunny";
import { inspectVideoBitstream } from "./inspect.ts";
import { VIDEO_CODEC_UNSUPPORTED, VIDEO_INVALID } from "./limits.ts";
import { probeVideo } from "./probe.ts";
import { accessUnit, avcC, PPS, sps, VP8_INTER, vp8Key, vp9Inter, vp9Key } from "./testVideos.ts";

type Codec = "avc" | "vp8" | "vp9" | "av1";

async function mux(kind: "mp4" | "webm", codec: Codec, frames: { data: Uint8Array; key: boolean }[], size = { width: 640, height: 360 }, description?: Uint8Array): Promise<Blob> {
  const target = new BufferTarget();
  const output = new Output({ format: kind === "mp4" ? new Mp4OutputFormat() : new WebMOutputFormat(), target });
  const source = new EncodedVideoPacketSource(codec);
  output.addVideoTrack(source, { frameRate: 25 });
  await output.start();
  let first = true;
  for (const [i, frame] of frames.entries()) {
    const packet = new EncodedPacket(frame.data, frame.key ? "key" : "delta", i / 25, 1 / 25);
    const codecString = codec === "avc" ? "avc1.42001e" : codec === "vp8" ? "vp8" : codec === "vp9" ? "vp09.00.10.08" : "av01.0.04M.08";
    await source.add(packet, first ? { decoderConfig: { codec: codecString, codedWidth: size.width, codedHeight: size.height, ...(description ? { description } : {}) } } : undefined);
    first = false;
  }
  await output.finalize();
  return new Blob([target.buffer!], { type: kind === "mp4" ? "video/mp4" : "video/webm" });
}

async function verdict(blob: Blob, allowExtensions = false): Promise<string> {
  const info = await probeVideo(blob);
  if (!info) return "probe";
  try {
    await inspectVideoBitstream(blob, info, undefined, allowExtensions);
    return "ok";
  } catch (error) {
    const message = (error as Error).message;
    return message === VIDEO_INVALID ? "invalid" : message === VIDEO_CODEC_UNSUPPORTED ? "codec" : message;
  }
}

const hdSps = sps({ widthMbs: 120, heightUnits: 68, crop: [0, 0, 0, 4] });
const idr = accessUnit([Uint8Array.of(0x65, 0x88, 0x84, 0x00)]);
const slice = accessUnit([Uint8Array.of(0x41, 0x9a, 0x00)]);
const HD = { width: 1920, height: 1080 };

describe("inspectVideoBitstream over muxed files", () => {
  it.each([
    ["H.264 MP4 with 1088 lines cropped to 1080", () => mux("mp4", "avc", [{ data: idr, key: true }, { data: slice, key: false }], HD, avcC(hdSps)), "ok"],
    ["H.264 MP4 whose SPS says 1088 lines", () => mux("mp4", "avc", [{ data: idr, key: true }], HD, avcC(sps({ widthMbs: 120, heightUnits: 68 }))), "invalid"],
    ["H.264 MP4 with a prefix NAL unit", () => mux("mp4", "avc", [{ data: accessUnit([Uint8Array.of(0x6e, 0x80), Uint8Array.of(0x65, 0x88)]), key: true }], HD, avcC(hdSps)), "invalid"],
    ["VP8 WebM", () => mux("webm", "vp8", [{ data: vp8Key(640, 360), key: true }, { data: VP8_INTER, key: false }]), "ok"],
    ["VP8 WebM whose key frame is larger", () => mux("webm", "vp8", [{ data: vp8Key(1280, 720), key: true }]), "invalid"],
    ["VP9 WebM", () => mux("webm", "vp9", [{ data: vp9Key(640, 360), key: true }, { data: vp9Inter(), key: false }]), "ok"],
    ["VP9 WebM starting with an inter frame", () => mux("webm", "vp9", [{ data: vp9Inter(), key: true }, { data: vp9Key(640, 360), key: false }]), "invalid"],
    ["AV1 WebM", () => mux("webm", "av1", [{ data: Uint8Array.of(0x12, 0, 0x0a, 0), key: true }]), "codec"],
  ])("%s", async (_name, make, expected) => {
    expect(await verdict(await make())).toBe(expected);
  });

  it("the prefix NAL unit passes when extensions are allowed", async () => {
    const blob = await mux("mp4", "avc", [{ data: accessUnit([Uint8Array.of(0x6e, 0x80), Uint8Array.of(0x65, 0x88)]), key: true }], HD, avcC(hdSps));
    expect(await verdict(blob, true)).toBe("ok");
  });

  it("gives the abort error for an aborted signal", async () => {
    const blob = await mux("webm", "vp8", [{ data: vp8Key(640, 360), key: true }]);
    const info = (await probeVideo(blob))!;
    const controller = new AbortController();
    controller.abort();
    await expect(inspectVideoBitstream(blob, info, controller.signal)).rejects.toMatchObject({ name: "AbortError" });
  });
});
