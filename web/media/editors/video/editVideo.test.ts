import { describe, expect, it, vi, afterEach, beforeEach } from "vitest";
import {
  BufferTarget,
  BlobSource,
  EncodedAudioPacketSource,
  EncodedPacket,
  EncodedPacketSink,
  EncodedVideoPacketSource,
  Input,
  MP4,
  Mp4OutputFormat,
  Output,
  WEBM,
  WebMOutputFormat,
} from "mediabunny";
import { outcome, resetAccount } from "../../../net/testKit.ts";
import { TokenStore } from "../../../net/tokens.ts";
import { withVideoResultBuffer } from "../../video/buffer.ts";
import { isVideoEditorBusy, openVideoLease, VIDEO_EDITOR_BUSY, VIDEO_INVALID } from "../../video/index.ts";
import { accessUnit, avcC, sps, vp9Inter, vp9Key } from "../../video/testVideos.ts";
import {
  chooseOutput,
  EDIT_AUDIO_LIMITS,
  EDIT_BAD_SELECTION,
  EDIT_BUSY,
  EDIT_CODEC,
  EDIT_NO_DECODER,
  EDIT_NO_ENCODER,
  EDIT_NOT_VERIFIED,
  EDIT_TIMEOUT,
  EDIT_TRACKS,
  editedVideoName,
  editFailure,
  editVideo,
  needsTrim,
  validSelection,
  type CodecAbilities,
} from "./editVideo.ts";

beforeEach(() => resetAccount());
afterEach(() => {
  vi.useRealTimers();
  resetAccount();
});

describe("selection rule", () => {
  it.each([
    ["the whole video", 0, 10, 10, { start: 0, end: 10 }],
    ["an end a hair past the duration, clipped", 0, 10.0008, 10, { start: 0, end: 10 }],
    ["an end past the tolerance", 0, 10.002, 10, null],
    ["exactly 0.1 s", 2, 2.1, 10, { start: 2, end: 2.1 }],
    ["0.05 s", 2, 2.05, 10, null],
    ["a negative start", -0.5, 3, 10, null],
    ["an end before the start", 5, 4, 10, null],
    ["a start that is not a number", Number.NaN, 3, 10, null],
    ["an infinite end", 0, Number.POSITIVE_INFINITY, 10, null],
    ["an unknown duration", 0, 1, Number.NaN, null],
    ["a zero duration", 0, 1, 0, null],
    ["a video over 600 s", 0, 1, 600.5, null],
  ])("%s", (_name, start, end, duration, expected) => {
    const result = validSelection({ start, end, mute: false }, duration);
    expect(result && { start: result.start, end: result.end }).toEqual(expected);
  });

  it.each([
    [0, 10, false],
    [0.000001, 10 - 0.000001, false],
    [0.01, 10, true],
    [0, 9.9, true],
  ])("start %s, end %s of 10 s: trim %s", (start, end, trim) => {
    expect(needsTrim({ start, end, mute: true }, 10)).toBe(trim);
  });
});

describe("result name", () => {
  it.each([
    ["clip.mp4", "video/mp4", "clip-edited.mp4"],
    ["C:\\Users\\me\\Видео\\отпуск.mov", "video/webm", "отпуск-edited.webm"],
    ["dir/sub/a<b>:c\"d|e?f*g.webm", "video/webm", "abcdefg-edited.webm"],
    ["a\u0007b\u007f\u001fc.mp4", "video/mp4", "abc-edited.mp4"],
    ["archive.tar.mp4", "video/mp4", "archive.tar-edited.mp4"],
    ["  пробелы  .webm", "video/webm", "пробелы-edited.webm"],
    ["", "video/webm", "video-edited.webm"],
    ["folder/", "video/mp4", "video-edited.mp4"],
    ['<>:"|?*.mp4', "video/mp4", "video-edited.mp4"],
    ["x".repeat(150) + ".mp4", "video/webm", "x".repeat(100) + "-edited.webm"],
  ] as const)("%j as %s", (name, type, expected) => {
    expect(editedVideoName(name, type)).toBe(expected);
  });
});

describe("codec choice", () => {
  function abilities(can: { decode?: boolean; avc?: boolean; vp9?: boolean; aac?: boolean; opus?: boolean }): CodecAbilities & { sizes: string[] } {
    const sizes: string[] = [];
    return {
      sizes,
      canDecodeVideo: async () => can.decode ?? true,
      canEncodeVideo: async (codec, width, height) => {
        sizes.push(`${codec} ${width}x${height}`);
        return can[codec] ?? false;
      },
      canEncodeAudio: async (codec) => can[codec] ?? false,
    };
  }
  const plan = (trim: boolean, sound: boolean) => ({ trim, sound, width: 1280, height: 720 });
  const all = { avc: true, vp9: true, aac: true, opus: true };

  it.each([
    ["a copy keeps an MP4 whatever the browser encodes", "video/mp4", plan(false, true), { decode: false }, "video/mp4 avc aac"],
    ["a copy keeps a WebM", "video/webm", plan(false, false), {}, "video/webm vp9 opus"],
    ["an MP4 trim with H.264 and AAC stays MP4", "video/mp4", plan(true, true), all, "video/mp4 avc aac"],
    ["an MP4 trim with sound but no AAC encoder becomes WebM", "video/mp4", plan(true, true), { ...all, aac: false }, "video/webm vp9 opus"],
    ["a muted MP4 trim needs no AAC", "video/mp4", plan(true, false), { avc: true }, "video/mp4 avc aac"],
    ["an MP4 trim without H.264 at the size becomes WebM", "video/mp4", plan(true, false), { avc: false, vp9: true }, "video/webm vp9 opus"],
    ["a WebM trim stays WebM even where H.264 encodes", "video/webm", plan(true, true), all, "video/webm vp9 opus"],
    ["no decoder", "video/mp4", plan(true, false), { ...all, decode: false }, EDIT_NO_DECODER],
    ["no VP9 encoder for a WebM", "video/webm", plan(true, false), { avc: true, vp9: false }, EDIT_NO_ENCODER],
    ["VP9 without Opus for kept sound", "video/mp4", plan(true, true), { vp9: true, opus: false }, EDIT_NO_ENCODER],
  ] as const)("%s", async (_name, source, p, can, expected) => {
    const result = await chooseOutput(source, p, abilities(can)).then(
      (o) => `${o.type} ${o.video} ${o.audio}`,
      (e: Error) => e.message,
    );
    expect(result).toBe(expected);
  });

  it("asks for the encoder at the display size", async () => {
    const can = abilities({ vp9: true });
    await chooseOutput("video/mp4", plan(true, false), can);
    expect(can.sizes).toEqual(["avc 1280x720", "vp9 1280x720"]);
  });
});

describe("error mapping", () => {
  const abort = new DOMException("x", "AbortError");
  it.each([
    ["the timer fired", new TypeError("conversion canceled"), { timedOut: true, aborted: true }, EDIT_TIMEOUT],
    ["the timer fired over a text", new Error(EDIT_TRACKS), { timedOut: true, aborted: false }, EDIT_TIMEOUT],
    ["cancelled", new Error(EDIT_TRACKS), { timedOut: false, aborted: true }, "AbortError"],
    ["an abort error", abort, { timedOut: false, aborted: false }, "AbortError"],
    ["a text for the user", new Error(EDIT_TRACKS), { timedOut: false, aborted: false }, EDIT_TRACKS],
    ["a library error", new TypeError("Failed to execute 'decode' on 'VideoDecoder'"), { timedOut: false, aborted: false }, EDIT_CODEC],
    ["something thrown that is no error", "Видео", { timedOut: false, aborted: false }, EDIT_CODEC],
  ])("%s", (_name, error, how, expected) => {
    const mapped = editFailure(error, how);
    expect(mapped.name === "AbortError" ? "AbortError" : mapped.message).toBe(expected);
  });
});

// ---- over files the media library muxed from synthetic packets ----------

interface Clip {
  kind?: "mp4" | "webm";
  seconds?: number;
  audioTracks?: number;
  channels?: number;
  name?: string;
}

const hdSps = sps({ widthMbs: 40, heightUnits: 23, crop: [0, 0, 0, 4] });
const idr = accessUnit([Uint8Array.of(0x65, 0x88, 0x84, 0x00)]);
const slice = accessUnit([Uint8Array.of(0x41, 0x9a, 0x00)]);

async function clip({ kind = "webm", seconds = 2, audioTracks = 1, channels = 2, name = "clip." + kind }: Clip = {}): Promise<File> {
  const target = new BufferTarget();
  const output = new Output({ format: kind === "mp4" ? new Mp4OutputFormat() : new WebMOutputFormat(), target });
  const video = new EncodedVideoPacketSource(kind === "mp4" ? "avc" : "vp9");
  output.addVideoTrack(video, { frameRate: 25 });
  const sounds = Array.from({ length: audioTracks }, () => new EncodedAudioPacketSource("opus"));
  for (const sound of sounds) output.addAudioTrack(sound);
  await output.start();
  const frames = seconds * 25;
  for (let i = 0; i < frames; i++) {
    const key = i % 25 === 0;
    const data = kind === "mp4" ? (key ? idr : slice) : key ? vp9Key(640, 360) : vp9Inter();
    const config = kind === "mp4" ? { codec: "avc1.42001e", codedWidth: 640, codedHeight: 360, description: avcC(hdSps) } : { codec: "vp09.00.10.08", codedWidth: 640, codedHeight: 360 };
    await video.add(new EncodedPacket(data, key ? "key" : "delta", i / 25, 1 / 25), i === 0 ? { decoderConfig: config } : undefined);
  }
  for (const sound of sounds) {
    for (let i = 0; i < seconds * 50; i++) {
      await sound.add(new EncodedPacket(Uint8Array.of(0xf8, 0xff, 0xfe), "key", i * 0.02, 0.02), i === 0 ? { decoderConfig: { codec: "opus", numberOfChannels: channels, sampleRate: 48_000 } } : undefined);
    }
  }
  await output.finalize();
  return new File([target.buffer!], name, { type: kind === "mp4" ? "video/mp4" : "video/webm" });
}

async function contents(blob: Blob) {
  const input = new Input({ source: new BlobSource(blob), formats: [MP4, WEBM] });
  try {
    const video = (await input.getVideoTracks())[0]!;
    const packets: number[][] = [];
    for await (const p of new EncodedPacketSink(video).packets()) packets.push([...p.data]);
    return { video: (await input.getVideoTracks()).length, audio: (await input.getAudioTracks()).length, packets };
  } finally {
    input.dispose();
  }
}

const noProgress = () => {};

describe("editVideo", () => {
  it.each([
    ["a WebM without its sound", "webm", true, "clip-edited.webm", 0],
    ["a WebM as it is", "webm", false, "clip-edited.webm", 1],
    ["an H.264 MP4 without its sound", "mp4", true, "clip-edited.mp4", 0],
  ] as const)("copies %s without re-encoding", async (_name, kind, mute, name, audio) => {
    const source = await clip({ kind });
    const progress: number[] = [];
    const result = await editVideo(source, { start: 0, end: 2, mute }, new AbortController().signal, (p) => progress.push(p));
    expect([result.name, result.type]).toEqual([name, source.type]);
    const [before, after] = [await contents(source), await contents(result)];
    expect(after).toEqual({ video: 1, audio, packets: before.packets });
    expect(progress.every((p) => p >= 0 && p <= 1)).toBe(true);
    expect(isVideoEditorBusy()).toBe(false);
  });

  it.each([
    ["a 0.05 s selection", () => clip(), { start: 1, end: 1.05, mute: false }, EDIT_BAD_SELECTION],
    ["an end past the video", () => clip(), { start: 0, end: 2.5, mute: true }, EDIT_BAD_SELECTION],
    ["a file that is no video", async () => new File(["not a video at all"], "clip.webm", { type: "video/webm" }), { start: 0, end: 1, mute: false }, EDIT_NOT_VERIFIED],
    // The bitstream check already allows no second sound track.
    ["two sound tracks", () => clip({ audioTracks: 2 }), { start: 0, end: 2, mute: true }, VIDEO_INVALID],
    ["six-channel sound kept", () => clip({ channels: 6 }), { start: 0, end: 2, mute: false }, EDIT_AUDIO_LIMITS],
    // No WebCodecs here: a trim cannot decode.
    ["a trim where nothing decodes", () => clip(), { start: 0.5, end: 1.5, mute: false }, EDIT_NO_DECODER],
  ])("refuses %s with its text", async (_name, make, selection, text) => {
    const source = await make();
    expect(await outcome(editVideo(source, selection, new AbortController().signal, noProgress))).toMatchObject({ ok: false, message: text });
    expect(isVideoEditorBusy()).toBe(false);
  });

  it("copies six-channel sound's video when the sound is removed", async () => {
    const result = await editVideo(await clip({ channels: 6 }), { start: 0, end: 2, mute: true }, new AbortController().signal, noProgress);
    expect((await contents(result)).audio).toBe(0);
  });

  it("runs one edit at a time and opens no preview meanwhile", async () => {
    const source = await clip();
    const lease = openVideoLease(() => {});
    const first = editVideo(source, { start: 0, end: 2, mute: true }, new AbortController().signal, noProgress);
    // The preview that was open is let go before the edit starts.
    expect(lease.released).toBe(true);
    await expect(editVideo(source, { start: 0, end: 2, mute: true }, new AbortController().signal, noProgress)).rejects.toThrow(EDIT_BUSY);
    expect(() => openVideoLease(() => {})).toThrow(VIDEO_EDITOR_BUSY);
    await expect(withVideoResultBuffer(async () => 1)).rejects.toThrow(VIDEO_EDITOR_BUSY);
    await expect(first).resolves.toBeInstanceOf(File);
    expect(() => openVideoLease(() => {}).release()).not.toThrow();
  });

  it("refuses to start while the circle remux holds the result buffer", async () => {
    let release!: () => void;
    const held = withVideoResultBuffer(() => new Promise<void>((resolve) => (release = resolve)));
    await expect(editVideo(await clip(), { start: 0, end: 2, mute: true }, new AbortController().signal, noProgress)).rejects.toThrow(EDIT_BUSY);
    release();
    await held;
  });

  it.each([
    ["an aborted signal", (c: AbortController) => c.abort(), "before"],
    ["an abort while it works", (c: AbortController) => c.abort(), "during"],
    ["an account change while it works", () => void TokenStore.write("другой-токен"), "during"],
  ] as const)("gives the abort error for %s", async (_name, act, when) => {
    const source = await clip();
    const controller = new AbortController();
    if (when === "before") act(controller);
    const run = editVideo(source, { start: 0, end: 2, mute: true }, controller.signal, noProgress);
    if (when === "during") act(controller);
    expect(await outcome(run)).toMatchObject({ ok: false, name: "AbortError" });
    expect(isVideoEditorBusy()).toBe(false);
  });

  it("stops after 90 s with the time text", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    // A file whose bytes never arrive.
    const stuck = new File([new Uint8Array(64)], "clip.webm", { type: "video/webm" });
    stuck.slice = () => ({ arrayBuffer: () => new Promise<ArrayBuffer>(() => {}) }) as unknown as Blob;
    const run = outcome(editVideo(stuck, { start: 0, end: 1, mute: true }, new AbortController().signal, noProgress));
    await vi.advanceTimersByTimeAsync(89_999);
    expect(isVideoEditorBusy()).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(await run).toMatchObject({ ok: false, message: EDIT_TIMEOUT });
    expect(isVideoEditorBusy()).toBe(false);
  });
});
