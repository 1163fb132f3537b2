// What the editor accepts: a still PNG, JPEG or WebP that the preview
// pipeline verified, small enough to decode within the editor's memory. The
// bytes are read once; every check and the verified blob work on those same
// bytes, so a file changed on disk meanwhile cannot slip past the checks.
// Nothing here decodes pixels.
import { sniffImageBytes } from "../preview/sniff.ts";
import { verifyImageBlob } from "../preview/registry.ts";
import { STRUCTURE_MAX_STEPS } from "../preview/limits.ts";
import {
  isEditablePhotoType,
  PHOTO_ANIMATION_REFUSED,
  PHOTO_FORMAT_REFUSED,
  PHOTO_GIF_REFUSED,
  PHOTO_NOT_SAFE,
  PHOTO_SIZE_RULE,
  PHOTO_SOURCE_MAX_BYTES,
  PHOTO_SOURCE_MAX_PIXELS,
  PHOTO_SOURCE_MAX_SIDE,
  PHOTO_TOO_LARGE,
  PHOTO_VERIFICATIONS_AT_ONCE,
  PHOTO_VERIFY_BUSY,
  photoEditAbort,
  type EditablePhotoType,
} from "./limits.ts";

export interface VerifiedPhoto {
  readonly type: EditablePhotoType;
  readonly width: number;
  readonly height: number;
  /** A blob of the preview pipeline's verified registry. */
  readonly blob: Blob;
}

const ascii = (b: Uint8Array, at: number, length: number) => String.fromCharCode(...b.subarray(at, at + length));
const be32 = (b: Uint8Array, at: number) => ((b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]) >>> 0;
const le32 = (b: Uint8Array, at: number) => (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0;
const PNG_SIGNATURE = [137, 80, 78, 71, 13, 10, 26, 10];

function isGif(b: Uint8Array): boolean {
  const head = ascii(b, 0, 6);
  return head === "GIF87a" || head === "GIF89a";
}

/** A PNG with animation chunks, walked as the pipeline walks it. */
function isAnimatedPng(b: Uint8Array): boolean {
  if (b.length < 8 || !PNG_SIGNATURE.every((v, i) => b[i] === v)) return false;
  let at = 8;
  for (let steps = 0; at + 12 <= b.length && steps < STRUCTURE_MAX_STEPS; steps++) {
    const type = ascii(b, at + 4, 4);
    if (type === "acTL" || type === "fcTL" || type === "fdAT") return true;
    const next = at + 12 + be32(b, at);
    if (next > b.length) return false;
    at = next;
  }
  return false;
}

/** A WebP with animation chunks or the animation flag of its canvas chunk. */
function isAnimatedWebp(b: Uint8Array): boolean {
  if (b.length < 16 || ascii(b, 0, 4) !== "RIFF" || ascii(b, 8, 4) !== "WEBP") return false;
  let at = 12;
  for (let steps = 0; at + 8 <= b.length && steps < STRUCTURE_MAX_STEPS; steps++) {
    const tag = ascii(b, at, 4);
    const size = le32(b, at + 4);
    if (tag === "ANIM" || tag === "ANMF") return true;
    if (tag === "VP8X" && size >= 1 && at + 8 < b.length && b[at + 8] & 0x02) return true;
    const end = at + 8 + size;
    if (end > b.length) return false;
    at = end + (size & 1);
  }
  return false;
}

let verifying = 0;

/** How many verifications run now (page-wide). */
export function photoVerificationsRunning(): number {
  return verifying;
}

/**
 * Checks a file for the editor. Fails with the text of the first check that
 * refuses it; an aborted `signal` gives the editor's AbortError.
 */
export async function verifyEditablePhoto(file: Blob, signal?: AbortSignal | null): Promise<VerifiedPhoto> {
  if (signal?.aborted) throw photoEditAbort();
  if (verifying >= PHOTO_VERIFICATIONS_AT_ONCE) throw new Error(PHOTO_VERIFY_BUSY);
  verifying += 1;
  try {
    return await verifyHeld(file, signal);
  } finally {
    verifying -= 1;
  }
}

async function verifyHeld(file: Blob, signal?: AbortSignal | null): Promise<VerifiedPhoto> {
  if (!(file instanceof Blob) || file.size === 0 || file.size > PHOTO_SOURCE_MAX_BYTES) throw new Error(PHOTO_SIZE_RULE);
  let bytes: Uint8Array<ArrayBuffer>;
  try {
    bytes = new Uint8Array(await file.arrayBuffer());
  } catch {
    // Gone or changed on disk since it was chosen.
    throw new Error(PHOTO_FORMAT_REFUSED);
  }
  if (signal?.aborted) throw photoEditAbort();
  if (bytes.length === 0 || bytes.length > PHOTO_SOURCE_MAX_BYTES) throw new Error(PHOTO_SIZE_RULE);
  if (isGif(bytes)) throw new Error(PHOTO_GIF_REFUSED);
  const info = sniffImageBytes(bytes);
  if (!info || info.frames !== 1 || !isEditablePhotoType(info.type)) {
    throw new Error(isAnimatedPng(bytes) || isAnimatedWebp(bytes) ? PHOTO_ANIMATION_REFUSED : PHOTO_FORMAT_REFUSED);
  }
  const { width, height } = info;
  if (width > PHOTO_SOURCE_MAX_SIDE || height > PHOTO_SOURCE_MAX_SIDE || width * height > PHOTO_SOURCE_MAX_PIXELS) {
    throw new Error(PHOTO_TOO_LARGE);
  }
  const blob = await verifyImageBlob(new Blob([bytes]));
  if (signal?.aborted) throw photoEditAbort();
  if (!blob || blob.type !== info.type) throw new Error(PHOTO_NOT_SAFE);
  return Object.freeze({ type: info.type, width, height, blob });
}
