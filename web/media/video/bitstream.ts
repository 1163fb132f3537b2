// Codec headers inside the packets: the H.264 decoder configuration, NAL
// units and sequence parameter sets, VP8 key frame headers and VP9
// superframes and uncompressed headers. Nothing is decoded; the coded size
// found here must be the size the container declared.
import { isAbortError, abortError } from "../../net/abort.ts";
import { VideoStructureError } from "./reader.ts";
import {
  AUDIO_MAX_CHANNELS,
  AUDIO_MAX_SAMPLE_RATE,
  H264_MAX_NAL_UNITS,
  isAllowedFrameSize,
  PARAMETER_SET_MAX_BYTES,
  VIDEO_CODEC_UNSUPPORTED,
  VIDEO_MAX_PACKET_BYTES,
  VIDEO_MAX_PACKETS,
  videoFailure,
} from "./limits.ts";

export interface FrameSize {
  readonly width: number;
  readonly height: number;
}

/** What the bitstream check needs of a demultiplexed file. */
export interface BitstreamSource {
  readonly audio: readonly { readonly channels: number; readonly sampleRate: number }[];
  readonly video: readonly {
    readonly codec: string | null;
    /** The decoder configuration record ("avcC" for H.264), if any. */
    readonly description: Uint8Array | null;
    packets(): AsyncIterable<Uint8Array>;
  }[];
}

function fail(why: string): never {
  throw new VideoStructureError(why);
}

/** MSB-first bit reader with exponential-Golomb codes. */
export class BitReader {
  readonly #bytes: Uint8Array;
  #bit = 0;

  constructor(bytes: Uint8Array, byteOffset = 0) {
    this.#bytes = bytes;
    this.#bit = byteOffset * 8;
  }

  bit(): number {
    const byte = this.#bit >> 3;
    if (byte >= this.#bytes.length) fail("bits past end");
    const value = (this.#bytes[byte]! >> (7 - (this.#bit & 7))) & 1;
    this.#bit += 1;
    return value;
  }

  bits(n: number): number {
    let value = 0;
    for (let i = 0; i < n; i++) value = value * 2 + this.bit();
    return value;
  }

  /** ue(v), at most 24 leading zeros. */
  ue(): number {
    let zeros = 0;
    while (this.bit() === 0) {
      zeros += 1;
      if (zeros > 24) fail("exp-golomb too long");
    }
    return 2 ** zeros - 1 + this.bits(zeros);
  }

  /** se(v). */
  se(): number {
    const code = this.ue();
    return code % 2 === 1 ? (code + 1) / 2 : -(code / 2);
  }
}

/** Removes emulation prevention bytes (00 00 03 -> 00 00). */
export function unescapeRbsp(nal: Uint8Array): Uint8Array {
  const out = new Uint8Array(nal.length);
  let length = 0;
  let zeros = 0;
  for (let i = 0; i < nal.length; i++) {
    const byte = nal[i]!;
    if (zeros >= 2 && byte === 3) {
      if (i + 1 < nal.length && nal[i + 1]! > 3) fail("emulation prevention");
      zeros = 0;
      continue;
    }
    zeros = byte === 0 ? zeros + 1 : 0;
    out[length++] = byte;
  }
  return out.subarray(0, length);
}

const HIGH_PROFILES = new Set([100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135]);
const BASE_PROFILES = new Set([66, 77, 88]);

export interface SpsInfo {
  profile: number;
  /** Raw coded size (whole macroblocks). */
  codedWidth: number;
  codedHeight: number;
  /** After the cropping window. */
  width: number;
  height: number;
}

/** Parses an H.264 sequence parameter set NAL unit (header byte included). */
export function parseSps(nal: Uint8Array): SpsInfo {
  if (nal.length < 1 || nal.length > PARAMETER_SET_MAX_BYTES) fail("sps size");
  if ((nal[0]! & 0x9f) !== 7) fail("sps header");
  const r = new BitReader(unescapeRbsp(nal.subarray(1)));
  const profile = r.bits(8);
  r.bits(8); // constraint flags
  r.bits(8); // level
  if (r.ue() > 31) fail("sps id");
  let chroma = 1;
  let separatePlanes = false;
  if (HIGH_PROFILES.has(profile)) {
    chroma = r.ue();
    if (chroma > 3) fail("chroma format");
    if (chroma === 3) separatePlanes = r.bit() === 1;
    if (r.ue() > 6 || r.ue() > 6) fail("bit depth");
    r.bit(); // transform bypass
    if (r.bit()) {
      const lists = chroma === 3 ? 12 : 8;
      for (let i = 0; i < lists; i++) {
        if (!r.bit()) continue;
        const entries = i < 6 ? 16 : 64;
        let last = 8;
        let next = 8;
        for (let j = 0; j < entries; j++) {
          if (next !== 0) next = (last + r.se() + 256) % 256;
          last = next === 0 ? last : next;
        }
      }
    }
  } else if (!BASE_PROFILES.has(profile)) {
    fail(`profile ${profile}`);
  }
  if (r.ue() > 12) fail("frame number size");
  const pocType = r.ue();
  if (pocType === 0) {
    if (r.ue() > 12) fail("poc size");
  } else if (pocType === 1) {
    r.bit();
    r.se();
    r.se();
    const cycle = r.ue();
    if (cycle > 255) fail("poc cycle");
    for (let i = 0; i < cycle; i++) r.se();
  } else if (pocType !== 2) {
    fail("poc type");
  }
  if (r.ue() > 16) fail("reference frames");
  r.bit(); // gaps allowed
  const widthMbs = r.ue() + 1;
  const heightUnits = r.ue() + 1;
  const frameMbsOnly = r.bit();
  if (!frameMbsOnly) r.bit(); // adaptive frame/field
  r.bit(); // direct 8x8 inference
  const codedWidth = widthMbs * 16;
  const codedHeight = heightUnits * 16 * (2 - frameMbsOnly);
  if (!isAllowedFrameSize(codedWidth, codedHeight)) fail("coded size");
  let width = codedWidth;
  let height = codedHeight;
  if (r.bit()) {
    const left = r.ue();
    const right = r.ue();
    const top = r.ue();
    const bottom = r.ue();
    const format = separatePlanes ? 0 : chroma;
    const unitX = format === 1 || format === 2 ? 2 : 1;
    const unitY = (format === 1 ? 2 : 1) * (2 - frameMbsOnly);
    width -= unitX * (left + right);
    height -= unitY * (top + bottom);
  }
  return { profile, codedWidth, codedHeight, width, height };
}

function checkSps(nal: Uint8Array, expected: FrameSize): void {
  const sps = parseSps(nal);
  if (sps.width !== expected.width || sps.height !== expected.height) fail("sps size differs");
}

/** Parses an "avcC" record and gives the NAL length size. */
export function parseAvcConfig(record: Uint8Array, expected: FrameSize): number {
  if (record.length < 7 || record.length > PARAMETER_SET_MAX_BYTES) fail("avcC size");
  if (record[0] !== 1) fail("avcC version");
  const profile = record[1]!;
  if ((record[4]! & 0xfc) !== 0xfc || (record[5]! & 0xe0) !== 0xe0) fail("avcC reserved");
  const lengthSize = (record[4]! & 3) + 1;
  if (lengthSize === 3) fail("NAL length size");
  const spsCount = record[5]! & 0x1f;
  if (spsCount < 1) fail("no sps");
  let at = 6;
  const take = (): Uint8Array => {
    if (at + 2 > record.length) fail("avcC truncated");
    const length = (record[at]! << 8) | record[at + 1]!;
    at += 2;
    if (length < 1 || at + length > record.length) fail("parameter set size");
    const unit = record.subarray(at, at + length);
    at += length;
    return unit;
  };
  for (let i = 0; i < spsCount; i++) checkSps(take(), expected);
  if (at >= record.length) fail("avcC truncated");
  const ppsCount = record[at++]!;
  if (ppsCount < 1) fail("no pps");
  for (let i = 0; i < ppsCount; i++) {
    const pps = take();
    if ((pps[0]! & 0x9f) !== 8) fail("pps header");
  }
  const rest = record.length - at;
  if (rest === 0) return lengthSize;
  if (![100, 110, 122, 144].includes(profile) || rest !== 4) fail("avcC trailing bytes");
  const [chroma, luma, chromaDepth, extensions] = [record[at]!, record[at + 1]!, record[at + 2]!, record[at + 3]!];
  if ((chroma & 0xfc) !== 0xfc || (luma & 0xf8) !== 0xf8 || (chromaDepth & 0xf8) !== 0xf8) fail("avcC ext reserved");
  if ((luma & 7) > 6 || (chromaDepth & 7) > 6 || extensions !== 0) fail("avcC ext values");
  return lengthSize;
}

/** Per-file state of the packet walk. */
export class PacketChecker {
  readonly #codec: "avc" | "vp8" | "vp9";
  readonly #expected: FrameSize;
  readonly #allowExtensions: boolean;
  readonly #lengthSize: number;
  #packets = 0;
  #bytes = 0;
  #nalUnits = 0;
  #keyFrames = 0;
  #frames = 0;

  constructor(codec: "avc" | "vp8" | "vp9", expected: FrameSize, description: Uint8Array | null, allowExtensions: boolean) {
    this.#codec = codec;
    this.#expected = expected;
    this.#allowExtensions = allowExtensions;
    this.#lengthSize = 0;
    if (codec === "avc") {
      if (!description) fail("no decoder configuration");
      this.#lengthSize = parseAvcConfig(description, expected);
    }
  }

  add(packet: Uint8Array): void {
    this.#packets += 1;
    this.#bytes += packet.length;
    if (this.#packets > VIDEO_MAX_PACKETS || this.#bytes > VIDEO_MAX_PACKET_BYTES) fail("packet budget");
    if (this.#codec === "avc") this.#avc(packet);
    else if (this.#codec === "vp8") this.#vp8(packet);
    else this.#vp9(packet);
  }

  finish(): void {
    if (this.#packets === 0) fail("no packets");
    if (this.#codec !== "avc" && this.#keyFrames === 0) fail("no key frame");
  }

  #avc(packet: Uint8Array): void {
    const size = this.#lengthSize;
    let at = 0;
    while (at < packet.length) {
      if (at + size > packet.length) fail("NAL length past packet");
      let length = 0;
      for (let i = 0; i < size; i++) length = length * 256 + packet[at + i]!;
      at += size;
      if (length === 0 || at + length > packet.length) fail("NAL size");
      this.#nalUnits += 1;
      if (this.#nalUnits > H264_MAX_NAL_UNITS) fail("NAL budget");
      const header = packet[at]!;
      if (header & 0x80) fail("forbidden bit");
      const type = header & 0x1f;
      if (type === 7) checkSps(packet.subarray(at, at + length), this.#expected);
      else if ((type === 14 || type === 15 || type === 20) && !this.#allowExtensions) fail("extension NAL");
      at += length;
    }
  }

  #vp8(packet: Uint8Array): void {
    if (packet.length < 3) fail("vp8 size");
    if (packet[0]! & 1) {
      if (this.#keyFrames === 0) fail("inter frame first");
      return;
    }
    if (packet.length < 10 || packet[3] !== 0x9d || packet[4] !== 0x01 || packet[5] !== 0x2a) fail("vp8 key frame");
    const width = (packet[6]! | (packet[7]! << 8)) & 0x3fff;
    const height = (packet[8]! | (packet[9]! << 8)) & 0x3fff;
    if (width !== this.#expected.width || height !== this.#expected.height) fail("vp8 size differs");
    this.#keyFrames += 1;
  }

  #vp9(packet: Uint8Array): void {
    for (const frame of splitSuperframe(packet)) {
      const kind = parseVp9Header(frame, this.#expected);
      if (this.#frames === 0 && kind === "inter") fail("first frame not intra");
      this.#frames += 1;
      if (kind === "key") this.#keyFrames += 1;
    }
  }
}

/** The frames of a VP9 packet: the superframe's frames, or the packet itself. */
export function splitSuperframe(packet: Uint8Array): Uint8Array[] {
  if (packet.length === 0) fail("empty vp9 packet");
  const marker = packet[packet.length - 1]!;
  if ((marker & 0xe0) !== 0xc0) return [packet];
  const count = (marker & 7) + 1;
  const bytesPerSize = ((marker >> 3) & 3) + 1;
  const indexLength = 2 + count * bytesPerSize;
  if (indexLength > packet.length) fail("superframe index");
  const indexStart = packet.length - indexLength;
  if (packet[indexStart] !== marker) fail("superframe marker");
  const frames: Uint8Array[] = [];
  let at = 0;
  for (let i = 0; i < count; i++) {
    let size = 0;
    for (let j = bytesPerSize - 1; j >= 0; j--) size = size * 256 + packet[indexStart + 1 + i * bytesPerSize + j]!;
    if (size === 0 || at + size > indexStart) fail("superframe frame size");
    frames.push(packet.subarray(at, at + size));
    at += size;
  }
  if (at !== indexStart) fail("superframe gap");
  return frames;
}

const VP9_SYNC = 0x498342;

function vp9ColourConfig(r: BitReader, profile: number): void {
  if (profile >= 2) r.bit(); // ten or twelve bit
  const colourSpace = r.bits(3);
  if (colourSpace !== 7) {
    r.bit(); // range
    if (profile === 1 || profile === 3) {
      r.bits(2); // subsampling
      if (r.bit()) fail("vp9 reserved bit");
    }
  } else {
    if (profile !== 1 && profile !== 3) fail("vp9 rgb profile");
    if (r.bit()) fail("vp9 reserved bit");
  }
}

function vp9FrameSize(r: BitReader, expected: FrameSize): void {
  const width = r.bits(16) + 1;
  const height = r.bits(16) + 1;
  if (width !== expected.width || height !== expected.height) fail("vp9 size differs");
}

function vp9RenderSize(r: BitReader): void {
  if (!r.bit()) return;
  if (!isAllowedFrameSize(r.bits(16) + 1, r.bits(16) + 1)) fail("vp9 render size");
}

/** Parses a VP9 uncompressed header and tells the frame's kind. */
export function parseVp9Header(frame: Uint8Array, expected: FrameSize): "key" | "intra" | "inter" {
  const r = new BitReader(frame);
  if (r.bits(2) !== 2) fail("vp9 frame marker");
  const low = r.bit();
  const profile = (r.bit() << 1) | low;
  if (profile === 3 && r.bit()) fail("vp9 reserved bit");
  if (r.bit()) {
    // show existing frame
    return "inter";
  }
  const keyFrame = r.bit() === 0;
  const shown = r.bit();
  const errorResilient = r.bit();
  if (keyFrame) {
    if (r.bits(24) !== VP9_SYNC) fail("vp9 sync code");
    vp9ColourConfig(r, profile);
    vp9FrameSize(r, expected);
    vp9RenderSize(r);
    return "key";
  }
  const intraOnly = shown ? 0 : r.bit();
  if (!errorResilient) r.bits(2); // reset frame context
  if (intraOnly) {
    if (r.bits(24) !== VP9_SYNC) fail("vp9 sync code");
    if (profile > 0) vp9ColourConfig(r, profile);
    r.bits(8); // refresh flags
    vp9FrameSize(r, expected);
    vp9RenderSize(r);
    return "intra";
  }
  r.bits(8); // refresh flags
  for (let i = 0; i < 3; i++) r.bits(4); // reference index and sign bias
  let fromReference = false;
  for (let i = 0; i < 3 && !fromReference; i++) fromReference = r.bit() === 1;
  if (!fromReference) vp9FrameSize(r, expected);
  return "inter";
}

function checkAudio(audio: BitstreamSource["audio"]): void {
  if (audio.length > 1) fail("audio tracks");
  for (const { channels, sampleRate } of audio) {
    if (!Number.isInteger(channels) || channels < 1 || channels > AUDIO_MAX_CHANNELS) fail("audio channels");
    if (!Number.isFinite(sampleRate) || sampleRate < 1 || sampleRate > AUDIO_MAX_SAMPLE_RATE) fail("sample rate");
  }
}

/**
 * Checks a demultiplexed file against its probed size. Fails with the
 * generic failure or the unsupported-codec text; an abort gives the abort error.
 */
export async function checkBitstream(source: BitstreamSource, expected: FrameSize, allowExtensions: boolean, signal?: AbortSignal): Promise<void> {
  try {
    checkAudio(source.audio);
    if (source.video.length !== 1) fail("video tracks");
    const track = source.video[0]!;
    const codec = track.codec;
    if (codec !== "avc" && codec !== "vp8" && codec !== "vp9") throw new Error(VIDEO_CODEC_UNSUPPORTED);
    const checker = new PacketChecker(codec, expected, track.description, allowExtensions);
    for await (const packet of track.packets()) {
      if (signal?.aborted) throw abortError();
      checker.add(packet);
    }
    if (signal?.aborted) throw abortError();
    checker.finish();
  } catch (error) {
    if (isAbortError(error)) throw error;
    if (error instanceof Error && error.message === VIDEO_CODEC_UNSUPPORTED) throw error;
    throw videoFailure();
  }
}
