// The container walk: an MP4 box walk or a WebM element walk that reads only
// headers and a few small bodies, within the bounded reader's budget, and
// finds exactly one video track of a permitted codec, size and duration.
import { isAbortError } from "../../net/abort.ts";
import { BoundedReader, VideoStructureError } from "./reader.ts";
import {
  isAllowedDuration,
  isAllowedFrameSize,
  VIDEO_MAX_BYTES,
  VIDEO_MAX_TRACKS,
  WALK_MAX_HEADER_BYTES,
  type VideoType,
} from "./limits.ts";

export interface VideoInfo {
  readonly type: VideoType;
  readonly width: number;
  readonly height: number;
  /** Seconds. */
  readonly duration: number;
}

/** The same fields before they are frozen and entered. */
type VideoFacts = { -readonly [K in keyof VideoInfo]: VideoInfo[K] };

const probed = new WeakMap<Blob, VideoInfo>();

/** Whether `info` is the very record the probe entered for `blob`. */
export function isProbedVideo(blob: Blob, info: VideoInfo): boolean {
  return probed.get(blob) === info;
}

/** Enters a record for a blob that another check (the circle check) accepted. */
export function enterVideoInfo(blob: Blob, info: VideoFacts): VideoInfo {
  const frozen = Object.freeze({ type: info.type, width: info.width, height: info.height, duration: info.duration });
  probed.set(blob, frozen);
  return frozen;
}

function fail(why: string): never {
  throw new VideoStructureError(why);
}

/** The VideoInfo of a safe MP4 or WebM, or null; an abort rejects with the abort error. */
export async function probeVideo(blob: Blob, signal?: AbortSignal): Promise<VideoInfo | null> {
  if (blob.size === 0 || blob.size > VIDEO_MAX_BYTES) return null;
  const reader = new BoundedReader(blob, signal);
  try {
    const head = await reader.read(0, Math.min(12, blob.size));
    let info: VideoFacts;
    if (head.length === 12 && ascii(head, 4, 4) === "ftyp") info = await walkMp4(reader);
    else if (head.length >= 4 && head[0] === 0x1a && head[1] === 0x45 && head[2] === 0xdf && head[3] === 0xa3) info = await walkWebm(reader);
    else return null;
    return enterVideoInfo(blob, info);
  } catch (error) {
    if (isAbortError(error)) throw error;
    // Structural faults and anything unexpected alike: nothing partial is used.
    return null;
  }
}

function ascii(bytes: Uint8Array, at: number, length: number): string {
  let text = "";
  for (let i = at; i < at + length; i++) text += String.fromCharCode(bytes[i]!);
  return text;
}

function u16(b: Uint8Array, at: number): number {
  return (b[at]! << 8) | b[at + 1]!;
}

function u32(b: Uint8Array, at: number): number {
  return ((b[at]! << 24) >>> 0) + (b[at + 1]! << 16) + (b[at + 2]! << 8) + b[at + 3]!;
}

// ---- MP4 -----------------------------------------------------------------

interface Box {
  type: string;
  /** Offset of the box header. */
  start: number;
  body: number;
  end: number;
}

async function mp4Children(reader: BoundedReader, start: number, end: number): Promise<Box[]> {
  const boxes: Box[] = [];
  let at = start;
  while (at < end) {
    reader.count();
    if (end - at < 8) fail("box header past parent");
    const head = await reader.read(at, 8);
    let size = u32(head, 0);
    const type = ascii(head, 4, 4);
    let header = 8;
    if (size === 1) {
      if (end - at < 16) fail("large size past parent");
      const large = await reader.read(at + 8, 8);
      const high = u32(large, 0);
      if (high > 0x1fffff) fail("size not safe");
      size = high * 2 ** 32 + u32(large, 4);
      header = 16;
    } else if (size === 0) {
      size = end - at;
    }
    if (!Number.isSafeInteger(size) || size < header || at + size > end) fail("box outside parent");
    boxes.push({ type, start: at, body: at + header, end: at + size });
    at += size;
  }
  return boxes;
}

function exactlyOne(boxes: Box[], type: string): Box {
  const found = boxes.filter((box) => box.type === type);
  if (found.length !== 1) fail(`${found.length} ${type}`);
  return found[0]!;
}

const REFUSED_BRANDS = new Set(["avif", "avis", "heic", "heix", "hevc", "hevx", "mif1", "msf1", "qt  "]);
const REQUIRED_BRANDS = new Set(["isom", "iso2", "iso3", "iso4", "iso5", "iso6", "iso7", "iso8", "iso9", "mp41", "mp42", "avc1", "dash", "M4V "]);
const MP4_VIDEO_ENTRIES = new Set(["avc1", "avc3", "hvc1", "hev1", "vp08", "vp09", "av01", "mp4v"]);

async function walkMp4(reader: BoundedReader): Promise<VideoFacts> {
  const top = await mp4Children(reader, 0, reader.size);
  const ftyp = exactlyOne(top, "ftyp");
  if (ftyp.start !== 0) fail("ftyp not first");
  const brandBytes = ftyp.end - ftyp.body;
  if (brandBytes < 8 || brandBytes > 1024 || brandBytes % 4 !== 0) fail("ftyp size");
  const brands = await reader.read(ftyp.body, brandBytes);
  let required = false;
  for (let at = 0; at < brandBytes; at += 4) {
    if (at === 4) continue; // the minor version
    const brand = ascii(brands, at, 4);
    if (REFUSED_BRANDS.has(brand)) fail(`brand ${brand}`);
    if (REQUIRED_BRANDS.has(brand)) required = true;
  }
  if (!required) fail("no brand");
  if (!top.some((box) => box.type === "mdat" && box.end > box.body)) fail("no media data");
  const moov = exactlyOne(top, "moov");
  const tracks = (await mp4Children(reader, moov.body, moov.end)).filter((box) => box.type === "trak");
  if (tracks.length < 1 || tracks.length > VIDEO_MAX_TRACKS) fail("track count");

  let video: VideoFacts | null = null;
  for (const trak of tracks) {
    const mdia = exactlyOne(await mp4Children(reader, trak.body, trak.end), "mdia");
    const inMdia = await mp4Children(reader, mdia.body, mdia.end);
    const hdlr = exactlyOne(inMdia, "hdlr");
    if (hdlr.end - hdlr.body < 12) fail("hdlr size");
    const handler = ascii(await reader.read(hdlr.body, 12), 8, 4);
    if (handler !== "vide") continue;
    if (video) fail("second video track");
    video = await mp4VideoTrack(reader, inMdia);
  }
  if (!video) fail("no video track");
  return video;
}

async function mp4VideoTrack(reader: BoundedReader, inMdia: Box[]): Promise<VideoFacts> {
  const mdhd = exactlyOne(inMdia, "mdhd");
  const mdhdBytes = mdhd.end - mdhd.body;
  if (mdhdBytes < 1) fail("mdhd size");
  const version = (await reader.read(mdhd.body, 1))[0];
  let scale: number;
  let length: number;
  if (version === 1) {
    if (mdhdBytes < 32) fail("mdhd size");
    const b = await reader.read(mdhd.body + 20, 12);
    scale = u32(b, 0);
    length = u32(b, 4) * 2 ** 32 + u32(b, 8);
  } else if (version === 0) {
    if (mdhdBytes < 20) fail("mdhd size");
    const b = await reader.read(mdhd.body + 12, 8);
    scale = u32(b, 0);
    length = u32(b, 4);
  } else {
    fail("mdhd version");
  }
  if (scale === 0) fail("time scale");
  const duration = length / scale;
  if (!isAllowedDuration(duration)) fail("duration");

  const minf = exactlyOne(inMdia, "minf");
  const stbl = exactlyOne(await mp4Children(reader, minf.body, minf.end), "stbl");
  const stsd = exactlyOne(await mp4Children(reader, stbl.body, stbl.end), "stsd");
  if (stsd.end - stsd.body < 8) fail("stsd size");
  const stsdHead = await reader.read(stsd.body, 8);
  if (stsdHead[0] !== 0 || u32(stsdHead, 4) !== 1) fail("stsd entries");
  const entries = await mp4Children(reader, stsd.body + 8, stsd.end);
  if (entries.length !== 1) fail("stsd entries");
  const entry = entries[0]!;
  if (!MP4_VIDEO_ENTRIES.has(entry.type)) fail(`codec ${entry.type}`);
  if (entry.end - entry.start < 86) fail("sample entry size");
  const size = await reader.read(entry.start + 32, 4);
  const width = u16(size, 0);
  const height = u16(size, 2);
  if (!isAllowedFrameSize(width, height)) fail("frame size");
  return { type: "video/mp4", width, height, duration };
}

// ---- WebM ----------------------------------------------------------------

interface Element {
  id: number;
  start: number;
  body: number;
  end: number;
}

const EBML = 0x1a45dfa3;
const DOC_TYPE = 0x4282;
const SEGMENT = 0x18538067;
const CLUSTER = 0x1f43b675;
const INFO = 0x1549a966;
const TIMECODE_SCALE = 0x2ad7b1;
const DURATION = 0x4489;
const TRACKS = 0x1654ae6b;
const TRACK_ENTRY = 0xae;
const TRACK_TYPE = 0x83;
const CODEC_ID = 0x86;
const VIDEO = 0xe0;
const PIXEL_WIDTH = 0xb0;
const PIXEL_HEIGHT = 0xba;
const WEBM_CODECS = new Set(["V_VP8", "V_VP9", "V_AV1"]);

/** Length of a variable-size integer from its first byte (leading zero bits + 1), or 0. */
function vintLength(first: number, max: number): number {
  for (let n = 1; n <= max; n++) if (first & (0x100 >> n)) return n;
  return 0;
}

async function webmChildren(reader: BoundedReader, start: number, end: number): Promise<Element[]> {
  const elements: Element[] = [];
  let at = start;
  while (at < end) {
    reader.count();
    const head = await reader.read(at, Math.min(WALK_MAX_HEADER_BYTES, end - at));
    const idLength = vintLength(head[0]!, 4);
    if (idLength === 0 || idLength >= head.length) fail("element id");
    let id = 0;
    for (let i = 0; i < idLength; i++) id = id * 256 + head[i]!;
    const sizeLength = vintLength(head[idLength]!, 8);
    if (sizeLength === 0 || idLength + sizeLength > head.length) fail("element size");
    let size = head[idLength]! & (0xff >> sizeLength);
    let allOnes = size === 0xff >> sizeLength;
    for (let i = 1; i < sizeLength; i++) {
      const byte = head[idLength + i]!;
      size = size * 256 + byte;
      if (byte !== 0xff) allOnes = false;
    }
    const body = at + idLength + sizeLength;
    let elementEnd: number;
    if (allOnes) {
      if (id !== SEGMENT) fail("open-ended size");
      elementEnd = end;
    } else {
      elementEnd = body + size;
    }
    if (!Number.isSafeInteger(elementEnd) || elementEnd > end) fail("element outside parent");
    elements.push({ id, start: at, body, end: elementEnd });
    at = elementEnd;
  }
  return elements;
}

function oneElement(elements: Element[], id: number): Element {
  const found = elements.filter((element) => element.id === id);
  if (found.length !== 1) fail(`${found.length} of ${id.toString(16)}`);
  return found[0]!;
}

function atMostOne(elements: Element[], id: number): Element | null {
  const found = elements.filter((element) => element.id === id);
  if (found.length > 1) fail(`${found.length} of ${id.toString(16)}`);
  return found[0] ?? null;
}

async function readUnsigned(reader: BoundedReader, element: Element): Promise<number> {
  const length = element.end - element.body;
  if (length < 1 || length > 6) fail("unsigned size");
  const bytes = await reader.read(element.body, length);
  let value = 0;
  for (const byte of bytes) value = value * 256 + byte;
  return value;
}

async function walkWebm(reader: BoundedReader): Promise<VideoFacts> {
  const top = await webmChildren(reader, 0, reader.size);
  const header = oneElement(top, EBML);
  if (header !== top[0] || header.body > 12 || header.end > 4096) fail("EBML header");
  const docType = oneElement(await webmChildren(reader, header.body, header.end), DOC_TYPE);
  if (docType.end - docType.body !== 4 || ascii(await reader.read(docType.body, 4), 0, 4) !== "webm") fail("doc type");

  const segment = oneElement(top, SEGMENT);
  const inSegment = await webmChildren(reader, segment.body, segment.end);
  if (!inSegment.some((element) => element.id === CLUSTER && element.end > element.body)) fail("no cluster");

  const info = await webmChildren(reader, oneElement(inSegment, INFO).body, oneElement(inSegment, INFO).end);
  const scaleElement = atMostOne(info, TIMECODE_SCALE);
  const scale = scaleElement ? await readUnsigned(reader, scaleElement) : 1_000_000;
  if (scale <= 0 || scale > 1_000_000_000) fail("timecode scale");
  const durationElement = oneElement(info, DURATION);
  const durationLength = durationElement.end - durationElement.body;
  if (durationLength !== 4 && durationLength !== 8) fail("duration size");
  const view = new DataView((await reader.read(durationElement.body, durationLength)).buffer);
  const ticks = durationLength === 4 ? view.getFloat32(0) : view.getFloat64(0);
  const duration = (ticks * scale) / 1_000_000_000;
  if (!isAllowedDuration(duration)) fail("duration");

  const tracks = oneElement(inSegment, TRACKS);
  const entries = (await webmChildren(reader, tracks.body, tracks.end)).filter((element) => element.id === TRACK_ENTRY);
  if (entries.length < 1 || entries.length > VIDEO_MAX_TRACKS) fail("track count");
  let video: VideoFacts | null = null;
  for (const entry of entries) {
    const fields = await webmChildren(reader, entry.body, entry.end);
    const typeElement = atMostOne(fields, TRACK_TYPE);
    if (!typeElement || (await readUnsigned(reader, typeElement)) !== 1) continue;
    if (video) fail("second video track");
    const codec = oneElement(fields, CODEC_ID);
    const codecLength = codec.end - codec.body;
    if (codecLength > 16) fail("codec id size");
    const codecId = ascii(await reader.read(codec.body, codecLength), 0, codecLength);
    if (!WEBM_CODECS.has(codecId)) fail(`codec ${codecId}`);
    const picture = oneElement(fields, VIDEO);
    const inVideo = await webmChildren(reader, picture.body, picture.end);
    const width = await readUnsigned(reader, oneElement(inVideo, PIXEL_WIDTH));
    const height = await readUnsigned(reader, oneElement(inVideo, PIXEL_HEIGHT));
    if (!isAllowedFrameSize(width, height)) fail("frame size");
    video = { type: "video/webm", width, height, duration };
  }
  if (!video) fail("no video track");
  return video;
}
