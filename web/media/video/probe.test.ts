import { describe, expect, it } from "vitest";
import { BoundedReader } from "./reader.ts";
import { isProbedVideo, probeVideo } from "./probe.ts";
import {
  box,
  bytes,
  cluster,
  CLUSTER_ID,
  ebmlHeader,
  el,
  float64,
  hdlr,
  INFO_ID,
  mdhd,
  mp4,
  openEl,
  sampleEntry,
  stsd,
  trak,
  uint,
  webm,
  webmInfo,
  webmTrack,
} from "./testVideos.ts";

const audioTrak = trak({ handler: "soun" });

describe("probeVideo: MP4", () => {
  it("accepts a plain H.264 MP4 and records its VideoInfo for that blob only", async () => {
    const blob = mp4();
    const info = await probeVideo(blob);
    expect(info).toEqual({ type: "video/mp4", width: 640, height: 360, duration: 5 });
    expect(Object.isFrozen(info)).toBe(true);
    expect(isProbedVideo(blob, info!)).toBe(true);
    expect(isProbedVideo(mp4(), info!)).toBe(false);
    expect(isProbedVideo(blob, { ...info! })).toBe(false);
  });

  it.each([
    ["isom + avc1", ["isom", "avc1"], true],
    ["mp42 only", ["mp42"], true],
    ["minor version is not a brand", ["abcd"], false],
    ["no known brand", ["abcd", "efgh"], false],
    ["qt   beside isom", ["isom", "qt  "], false],
    ["heic beside isom", ["heic", "isom"], false],
    ["avif", ["isom", "avif"], false],
  ])("brands: %s", async (_name, brands, ok) => {
    expect((await probeVideo(mp4({ brands }))) !== null).toBe(ok);
  });

  it.each([
    ["an audio track beside the video", { tracks: [audioTrak, trak()] }, true],
    ["eight tracks", { tracks: [trak(), ...new Array(7).fill(audioTrak)] }, true],
    ["nine tracks", { tracks: [trak(), ...new Array(8).fill(audioTrak)] }, false],
    ["no tracks", { tracks: [] }, false],
    ["only audio", { tracks: [audioTrak] }, false],
    ["a second video track", { tracks: [trak(), trak()] }, false],
    ["two stsd entries", { tracks: [box("trak", box("mdia", mdhd(1000, 5000), hdlr("vide"), box("minf", box("stbl", stsd(sampleEntry("avc1", 640, 360), sampleEntry("avc1", 640, 360))))))] }, false],
    ["empty mdat", { mdat: box("mdat") }, false],
    ["hevc sample entry is still a known codec", { tracks: [trak({ entry: sampleEntry("hvc1", 640, 360) })] }, true],
    ["unknown sample entry", { tracks: [trak({ entry: sampleEntry("mjpg", 640, 360) })] }, false],
    ["sample entry shorter than 86 bytes", { tracks: [trak({ entry: box("avc1", new Array(70).fill(0)) })] }, false],
  ])("tracks: %s", async (_name, options, ok) => {
    expect((await probeVideo(mp4(options))) !== null).toBe(ok);
  });

  it.each([
    [3840, 2160, true],
    [4096, 2025, true],
    [4096, 2160, false],
    [4097, 100, false],
    [0, 100, false],
    [1, 1, true],
  ])("frame size %i x %i", async (width, height, ok) => {
    expect((await probeVideo(mp4({ tracks: [trak({ entry: sampleEntry("avc1", width, height) })] }))) !== null).toBe(ok);
  });

  it.each([
    ["600 s", mdhd(1000, 600_000), 600],
    ["600.001 s", mdhd(1000, 600_001), null],
    ["zero duration", mdhd(1000, 0), null],
    ["zero time scale", mdhd(0, 10), null],
    ["version 1", mdhd(90_000, 90_000 * 12, 1), 12],
    ["version 2", box("mdhd", [2, 0, 0, 0], new Array(20).fill(0)), null],
    ["truncated body", box("mdhd", [0, 0, 0, 0], be4(0), be4(0), be4(1000)), null],
  ])("duration: %s", async (_name, header, seconds) => {
    const info = await probeVideo(mp4({ tracks: [trak({ mdhd: header })] }));
    expect(info?.duration ?? null).toBe(seconds);
  });

  it("handles 64-bit and to-the-end box sizes and refuses boxes outside their parent", async () => {
    const good = new Uint8Array(await mp4().arrayBuffer());
    // The last box (mdat) with size 0 reaches the end of the file.
    const toEnd = Uint8Array.from(good);
    toEnd.set([0, 0, 0, 0], good.length - 12);
    expect(await probeVideo(new Blob([toEnd]))).not.toBeNull();
    const large = bytes(good.subarray(0, good.length - 12), [0, 0, 0, 1], "mdat", [0, 0, 0, 0, 0, 0, 0, 20], [1, 2, 3, 4]);
    expect(await probeVideo(new Blob([large]))).not.toBeNull();
    const past = Uint8Array.from(good);
    past.set([0, 0, 0, 13], good.length - 12);
    expect(await probeVideo(new Blob([past]))).toBeNull();
    const trailing = bytes(good, [0, 0, 0]);
    expect(await probeVideo(new Blob([trailing]))).toBeNull();
  });

  it("refuses empty, oversized, unknown and truncated files", async () => {
    expect(await probeVideo(new Blob([]))).toBeNull();
    expect(await probeVideo(new Blob([new Uint8Array(20 * 1024 * 1024 + 1)]))).toBeNull();
    expect(await probeVideo(new Blob(["hello world, not a video"]))).toBeNull();
    const good = new Uint8Array(await mp4().arrayBuffer());
    for (const cut of [11, 40, good.length - 1]) expect(await probeVideo(new Blob([good.subarray(0, cut)]))).toBeNull();
  });

  it("stops at the element budget", async () => {
    const free = box("free");
    const within = mp4();
    expect(await probeVideo(within)).not.toBeNull();
    const many = new Blob([await within.arrayBuffer(), bytes(...new Array(1024).fill(free))]);
    expect(await probeVideo(many)).toBeNull();
  });
});

function be4(n: number): number[] {
  return [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
}

describe("probeVideo: WebM", () => {
  it("accepts a VP9 WebM, also with an open-ended Segment", async () => {
    expect(await probeVideo(webm())).toEqual({ type: "video/webm", width: 640, height: 360, duration: 5 });
    expect(await probeVideo(webm({ open: true }))).not.toBeNull();
  });

  it.each([
    ["VP8", { tracks: [webmTrack("V_VP8")] }, true],
    ["AV1", { tracks: [webmTrack("V_AV1")] }, true],
    ["H.264 in WebM", { tracks: [webmTrack("V_MPEG4/ISO/AVC")] }, false],
    ["audio beside video", { tracks: [webmTrack("A_OPUS", 0, 0, 2), webmTrack()] }, true],
    ["second video track", { tracks: [webmTrack(), webmTrack()] }, false],
    ["only audio", { tracks: [webmTrack("A_OPUS", 0, 0, 2)] }, false],
    ["nine tracks", { tracks: [webmTrack(), ...new Array(8).fill(webmTrack("A_OPUS", 0, 0, 2))] }, false],
    ["frame too large", { tracks: [webmTrack("V_VP9", 4096, 4096)] }, false],
    ["matroska doc type", { header: ebmlHeader("matroska") }, false],
    ["no cluster", { clusters: [] }, false],
    ["empty cluster only", { clusters: [el(CLUSTER_ID)] }, false],
    ["open-ended cluster", { clusters: [openEl(CLUSTER_ID, uint(0xe7, 0, 1))] }, false],
    ["open-ended segment with open-ended cluster", { open: true, clusters: [openEl(CLUSTER_ID, uint(0xe7, 0, 1))] }, false],
    ["600 s", { info: webmInfo(600_000) }, true],
    ["601 s", { info: webmInfo(601_000) }, false],
    ["a time code scale of 1 µs", { info: webmInfo(5_000_000, 1000) }, true],
    ["zero time code scale", { info: webmInfo(5000, 0) }, false],
    ["no duration", { info: el(INFO_ID, uint(0x2ad7b1, 1_000_000)) }, false],
    ["NaN duration", { info: el(INFO_ID, float64(0x4489, Number.NaN)) }, false],
    ["two durations", { info: el(INFO_ID, float64(0x4489, 5000), float64(0x4489, 5000)) }, false],
  ])("%s", async (_name, options, ok) => {
    expect((await probeVideo(webm(options))) !== null).toBe(ok);
  });

  it("refuses an element that ends past its parent and truncated files", async () => {
    const good = new Uint8Array(await webm().arrayBuffer());
    for (const cut of [3, 12, 30, good.length - 1]) expect(await probeVideo(new Blob([good.subarray(0, cut)]))).toBeNull();
  });

  it("stops at the element and read budgets", async () => {
    const clusters = new Array(1100).fill(cluster());
    expect(await probeVideo(webm({ clusters: clusters.slice(0, 900) }))).not.toBeNull();
    expect(await probeVideo(webm({ clusters }))).toBeNull();
    // A 600 KiB DocType is not read: the walk stops at its budget.
    expect(await probeVideo(webm({ header: el(0x1a45dfa3, el(0x4282, new Uint8Array(600 * 1024))) }))).toBeNull();
  });
});

describe("BoundedReader", () => {
  const blob = new Blob([new Uint8Array(100)]);
  it.each([
    [-1, 4],
    [0, -1],
    [0.5, 4],
    [98, 4],
    [0, Number.NaN],
  ])("refuses read(%d, %d)", async (offset, length) => {
    await expect(new BoundedReader(blob).read(offset, length)).rejects.toThrow();
  });

  it("counts bytes and elements against its budgets and honours the signal", async () => {
    const reader = new BoundedReader(blob, undefined, 10, 2);
    await reader.read(0, 10);
    await expect(reader.read(10, 1)).rejects.toThrow();
    reader.count();
    reader.count();
    expect(() => reader.count()).toThrow();
    const controller = new AbortController();
    controller.abort();
    await expect(new BoundedReader(blob, controller.signal).read(0, 1)).rejects.toMatchObject({ name: "AbortError" });
    await expect(probeVideo(webm(), controller.signal)).rejects.toMatchObject({ name: "AbortError" });
  });
});
