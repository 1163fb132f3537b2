// Builders of small synthetic MP4 and WebM files and codec packets for the tests.

export type Part = Uint8Array | number[] | string;

export function bytes(...parts: Part[]): Uint8Array<ArrayBuffer> {
  const arrays = parts.map((part) => (typeof part === "string" ? new TextEncoder().encode(part) : Uint8Array.from(part)));
  const out = new Uint8Array(arrays.reduce((sum, a) => sum + a.length, 0));
  let at = 0;
  for (const a of arrays) {
    out.set(a, at);
    at += a.length;
  }
  return out;
}

export function be(value: number, length: number): number[] {
  const out: number[] = [];
  for (let i = length - 1; i >= 0; i--) out.push(Math.floor(value / 2 ** (8 * i)) & 0xff);
  return out;
}

export function le(value: number, length: number): number[] {
  return be(value, length).reverse();
}

// ---- MP4 ----

export function box(type: string, ...body: Part[]): Uint8Array<ArrayBuffer> {
  const inner = bytes(...body);
  return bytes(be(inner.length + 8, 4), type, inner);
}

export function ftyp(brands: string[] = ["isom", "avc1"]): Uint8Array {
  // major brand, minor version, compatible brands
  return box("ftyp", brands[0] ?? "isom", [0, 0, 2, 0], ...brands.slice(1));
}

export function mdhd(scale: number, duration: number, version = 0): Uint8Array {
  if (version === 1) return box("mdhd", [1, 0, 0, 0], be(0, 8), be(0, 8), be(scale, 4), be(duration, 8), [0, 0, 0, 0]);
  return box("mdhd", [version, 0, 0, 0], be(0, 4), be(0, 4), be(scale, 4), be(duration, 4), [0, 0, 0, 0]);
}

export function hdlr(handler: string): Uint8Array {
  return box("hdlr", [0, 0, 0, 0], [0, 0, 0, 0], handler, new Array(12).fill(0), [0]);
}

/** A visual sample entry of 86 bytes (plus `extra`). */
export function sampleEntry(type: string, width: number, height: number, ...extra: Part[]): Uint8Array {
  return box(type, new Array(6).fill(0), [0, 1], new Array(16).fill(0), be(width, 2), be(height, 2), new Array(50).fill(0), ...extra);
}

export function stsd(...entries: Uint8Array[]): Uint8Array {
  return box("stsd", [0, 0, 0, 0], be(entries.length, 4), ...entries);
}

export interface Mp4Track {
  handler?: string;
  entry?: Uint8Array;
  mdhd?: Uint8Array;
}

export function trak({ handler = "vide", entry = sampleEntry("avc1", 640, 360), mdhd: header = mdhd(1000, 5000) }: Mp4Track = {}): Uint8Array {
  const minf = handler === "vide" ? box("minf", box("stbl", stsd(entry))) : box("minf");
  return box("trak", box("tkhd", new Array(84).fill(0)), box("mdia", header, hdlr(handler), minf));
}

export function mp4({ brands, tracks = [trak()], mdat = box("mdat", [1, 2, 3, 4]) }: { brands?: string[]; tracks?: Uint8Array[]; mdat?: Uint8Array } = {}): Blob {
  return new Blob([bytes(ftyp(brands), box("moov", box("mvhd", new Array(100).fill(0)), ...tracks), mdat)]);
}

// ---- WebM ----

function idBytes(id: number): number[] {
  const length = id > 0xffffff ? 4 : id > 0xffff ? 3 : id > 0xff ? 2 : 1;
  return be(id, length);
}

/** An element with an 8-byte size, or an open-ended one. */
export function el(id: number, ...body: Part[]): Uint8Array<ArrayBuffer> {
  const inner = bytes(...body);
  return bytes(idBytes(id), [0x01], be(inner.length, 7), inner);
}

export function openEl(id: number, ...body: Part[]): Uint8Array<ArrayBuffer> {
  return bytes(idBytes(id), [0x01, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff], ...body);
}

export function uint(id: number, value: number, length = 4): Uint8Array {
  return el(id, be(value, length));
}

export function float64(id: number, value: number): Uint8Array {
  const b = new Uint8Array(8);
  new DataView(b.buffer).setFloat64(0, value);
  return el(id, b);
}

export const EBML_ID = 0x1a45dfa3;
export const SEGMENT_ID = 0x18538067;
export const CLUSTER_ID = 0x1f43b675;
export const INFO_ID = 0x1549a966;
export const TRACKS_ID = 0x1654ae6b;

export function ebmlHeader(docType = "webm"): Uint8Array {
  return el(EBML_ID, uint(0x4286, 1, 1), el(0x4282, docType));
}

export function webmTrack(codec = "V_VP9", width = 640, height = 360, type = 1): Uint8Array {
  return el(0xae, uint(0xd7, 1, 1), uint(0x83, type, 1), el(0x86, codec), type === 1 ? el(0xe0, uint(0xb0, width, 2), uint(0xba, height, 2)) : []);
}

export function webmInfo(durationMs = 5000, scale?: number): Uint8Array {
  return el(INFO_ID, scale === undefined ? [] : uint(0x2ad7b1, scale), float64(0x4489, durationMs));
}

export function cluster(): Uint8Array {
  return el(CLUSTER_ID, uint(0xe7, 0, 1), el(0xa3, [0x81, 0, 0, 0x80, 1, 2, 3]));
}

export function webm({
  header = ebmlHeader(),
  info = webmInfo(),
  tracks = [webmTrack()],
  clusters = [cluster()],
  open = false,
}: { header?: Uint8Array; info?: Uint8Array; tracks?: Uint8Array[]; clusters?: Uint8Array[]; open?: boolean } = {}): Blob {
  const body = [info, el(TRACKS_ID, ...tracks), ...clusters];
  return new Blob([bytes(header, open ? openEl(SEGMENT_ID, ...body) : el(SEGMENT_ID, ...body))]);
}

// ---- codec packets ----

/** MSB-first bit writer with exponential-Golomb codes. */
export class BitWriter {
  readonly bits: number[] = [];
  u(value: number, n: number): this {
    for (let i = n - 1; i >= 0; i--) this.bits.push(Math.floor(value / 2 ** i) & 1);
    return this;
  }
  ue(value: number): this {
    const code = value + 1;
    const length = Math.floor(Math.log2(code));
    this.u(0, length);
    return this.u(code, length + 1);
  }
  se(value: number): this {
    return this.ue(value > 0 ? 2 * value - 1 : -2 * value);
  }
  /** Stop bit and zero padding. */
  bytes(trailing = true): Uint8Array {
    const bits = trailing ? [...this.bits, 1] : [...this.bits];
    while (bits.length % 8) bits.push(0);
    const out = new Uint8Array(bits.length / 8);
    bits.forEach((bit, i) => (out[i >> 3]! |= bit << (7 - (i & 7))));
    return out;
  }
}

export interface SpsOptions {
  profile?: number;
  widthMbs?: number;
  heightUnits?: number;
  frameMbsOnly?: boolean;
  crop?: [number, number, number, number];
  chroma?: number;
  pocType?: number;
  refFrames?: number;
}

/** An H.264 SPS NAL unit (header byte 0x67), escaped. */
export function sps({ profile = 66, widthMbs = 40, heightUnits = 23, frameMbsOnly = true, crop, chroma = 1, pocType = 0, refFrames = 1 }: SpsOptions = {}): Uint8Array {
  const w = new BitWriter().u(profile, 8).u(0, 8).u(30, 8).ue(0);
  if (profile === 100) w.ue(chroma).ue(0).ue(0).u(0, 1).u(0, 1);
  w.ue(0).ue(pocType);
  if (pocType === 0) w.ue(0);
  w.ue(refFrames).u(0, 1).ue(widthMbs - 1).ue(heightUnits - 1).u(frameMbsOnly ? 1 : 0, 1);
  if (!frameMbsOnly) w.u(0, 1);
  w.u(1, 1);
  if (crop) {
    w.u(1, 1);
    for (const c of crop) w.ue(c);
  } else w.u(0, 1);
  w.u(0, 1); // no VUI
  return bytes([0x67], escape(w.bytes()));
}

function escape(raw: Uint8Array): Uint8Array {
  const out: number[] = [];
  let zeros = 0;
  for (const byte of raw) {
    if (zeros >= 2 && byte <= 3) {
      out.push(3);
      zeros = 0;
    }
    out.push(byte);
    zeros = byte === 0 ? zeros + 1 : 0;
  }
  return Uint8Array.from(out);
}

export const PPS = Uint8Array.from([0x68, 0xce, 0x3c, 0x80]);

export function avcC(spsUnit: Uint8Array = sps(), { lengthSize = 4, pps = [PPS], tail = [] as number[] } = {}): Uint8Array {
  return bytes(
    [1, spsUnit[1]!, 0, 30, 0xfc | (lengthSize - 1), 0xe0 | 1],
    be(spsUnit.length, 2),
    spsUnit,
    [pps.length],
    ...pps.flatMap((p) => [be(p.length, 2), p]),
    tail,
  );
}

/** A length-prefixed access unit of the given NAL units. */
export function accessUnit(units: Uint8Array[], lengthSize = 4): Uint8Array {
  return bytes(...units.flatMap((u) => [be(u.length, lengthSize), u]));
}

export function vp8Key(width: number, height: number): Uint8Array {
  return bytes([0x50, 0x42, 0x00, 0x9d, 0x01, 0x2a], le(width, 2), le(height, 2), [0, 0, 0]);
}

export const VP8_INTER = Uint8Array.from([0x31, 0x02, 0x00, 0, 0]);

export function vp9Key(width: number, height: number, profile = 0): Uint8Array {
  const w = new BitWriter().u(2, 2).u(profile & 1, 1).u(profile >> 1, 1);
  if (profile === 3) w.u(0, 1);
  w.u(0, 1).u(0, 1).u(1, 1).u(0, 1).u(0x498342, 24);
  if (profile >= 2) w.u(0, 1);
  w.u(1, 3).u(0, 1); // BT.601, limited range
  if (profile === 1 || profile === 3) w.u(0, 2).u(0, 1);
  w.u(width - 1, 16).u(height - 1, 16).u(0, 1);
  return bytes(w.bytes(false), [0, 0, 0, 0]);
}

/** An inter frame that takes its size from a reference. */
export function vp9Inter(): Uint8Array {
  return bytes(new BitWriter().u(2, 2).u(0, 2).u(0, 1).u(1, 1).u(1, 1).u(0, 1).u(0, 2).u(1, 8).u(0, 12).u(1, 1).bytes(false), [0, 0]);
}

/** An inter frame with an explicit size. */
export function vp9InterSized(width: number, height: number): Uint8Array {
  return bytes(new BitWriter().u(2, 2).u(0, 2).u(0, 1).u(1, 1).u(1, 1).u(0, 1).u(0, 2).u(1, 8).u(0, 12).u(0, 3).u(width - 1, 16).u(height - 1, 16).bytes(false), [0]);
}

export function superframe(frames: Uint8Array[], bytesPerSize = 1): Uint8Array {
  const marker = 0xc0 | ((bytesPerSize - 1) << 3) | (frames.length - 1);
  const index = [marker, ...frames.flatMap((f) => le(f.length, bytesPerSize)), marker];
  return bytes(...frames, index);
}
