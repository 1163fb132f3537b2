// An open photo: the decoded picture of a verified file, held under the
// page's one editor memory reservation until it is disposed and no export
// still draws from it.
import { createPreviewUrl, releasePreviewUrl } from "../preview/registry.ts";
import {
  PHOTO_CANVAS_UNAVAILABLE,
  PHOTO_DECODE_FAILED,
  PHOTO_MEMORY_BUSY,
  PHOTO_RESERVATION_CEILING,
  PHOTO_RESERVATION_EXTRA,
  PHOTO_SOURCE_MAX_PIXELS,
  PHOTO_SOURCE_MAX_SIDE,
  PHOTO_UNEXPECTED_SIZE,
  photoEditAbort,
  STICKER_SIDE_INVALID,
  STICKER_WORKING_MAX_SIDE,
  type EditablePhotoType,
} from "./limits.ts";
import { verifyEditablePhoto, type VerifiedPhoto } from "./verify.ts";

export type PhotoPicture = ImageBitmap | HTMLImageElement | HTMLCanvasElement;

export interface OpenPhotoSource {
  /** Drawn at `width` x `height` (the decoded, upright size). */
  readonly picture: PhotoPicture;
  readonly type: EditablePhotoType;
  readonly width: number;
  readonly height: number;
  /** Aborts when the source is disposed or its preview was evicted. */
  readonly signal: AbortSignal;
  readonly disposed: boolean;
  dispose(): void;
}

export interface OpenPhotoOptions {
  /** Sticker mode: the working copy's largest side, 1 to 512. */
  stickerSide?: number;
}

interface SourceEntry {
  exporting: boolean;
  releaseReservation(): void;
}

const entries = new WeakMap<OpenPhotoSource, SourceEntry>();
let reservation: { readonly pixels: number } | null = null;

/** Pixels the open editor holds page-wide (0 when none does). */
export function photoMemoryReserved(): number {
  return reservation?.pixels ?? 0;
}

function once(action: () => void): () => void {
  let done = false;
  return () => {
    if (done) return;
    done = true;
    action();
  };
}

function reserve(sourcePixels: number): () => void {
  if (reservation) throw new Error(PHOTO_MEMORY_BUSY);
  const held = { pixels: Math.min(PHOTO_RESERVATION_CEILING, sourcePixels + PHOTO_RESERVATION_EXTRA) };
  reservation = held;
  return once(() => {
    if (reservation === held) reservation = null;
  });
}

function zero(canvas: HTMLCanvasElement): void {
  canvas.width = 0;
  canvas.height = 0;
}

interface Decoded {
  picture: PhotoPicture;
  width: number;
  height: number;
  release(): void;
}

async function decodeBitmap(blob: Blob): Promise<Decoded> {
  let bitmap: ImageBitmap;
  try {
    bitmap = await createImageBitmap(blob, { imageOrientation: "from-image" });
  } catch (error) {
    // Engines before the "from-image" value refuse the option itself; their
    // default already follows the orientation tag where they support it.
    if (!(error instanceof TypeError)) throw new Error(PHOTO_DECODE_FAILED);
    try {
      bitmap = await createImageBitmap(blob);
    } catch {
      throw new Error(PHOTO_DECODE_FAILED);
    }
  }
  return { picture: bitmap, width: bitmap.width, height: bitmap.height, release: once(() => bitmap.close()) };
}

async function decodeImage(blob: Blob, onEvict: () => void): Promise<Decoded> {
  const url = createPreviewUrl(blob, onEvict);
  const image = new Image();
  const release = once(() => {
    image.removeAttribute("src");
    releasePreviewUrl(url);
  });
  try {
    await new Promise<void>((resolve, reject) => {
      image.onload = () => resolve();
      image.onerror = () => reject(new Error(PHOTO_DECODE_FAILED));
      image.src = url;
    });
  } catch (error) {
    release();
    throw error;
  } finally {
    image.onload = image.onerror = null;
  }
  return { picture: image, width: image.naturalWidth, height: image.naturalHeight, release };
}

function checkDecodedSize(verified: VerifiedPhoto, width: number, height: number): void {
  const withinLimit =
    Number.isSafeInteger(width) &&
    Number.isSafeInteger(height) &&
    width >= 1 &&
    height >= 1 &&
    width <= PHOTO_SOURCE_MAX_SIDE &&
    height <= PHOTO_SOURCE_MAX_SIDE &&
    width * height <= PHOTO_SOURCE_MAX_PIXELS;
  const same = width === verified.width && height === verified.height;
  const turned = width === verified.height && height === verified.width;
  if (!withinLimit || !(same || turned)) throw new Error(PHOTO_UNEXPECTED_SIZE);
}

/** The sticker's working copy: the picture shrunk to `side` at most, in a canvas. */
function shrinkToCanvas(decoded: Decoded, side: number): Decoded {
  const scale = Math.min(1, side / decoded.width, side / decoded.height);
  const canvas = document.createElement("canvas");
  canvas.width = Math.max(1, Math.floor(decoded.width * scale));
  canvas.height = Math.max(1, Math.floor(decoded.height * scale));
  const context = canvas.getContext("2d");
  if (!context) {
    zero(canvas);
    throw new Error(PHOTO_CANVAS_UNAVAILABLE);
  }
  context.imageSmoothingEnabled = true;
  context.imageSmoothingQuality = "high";
  context.drawImage(decoded.picture, 0, 0, canvas.width, canvas.height);
  return { picture: canvas, width: canvas.width, height: canvas.height, release: once(() => zero(canvas)) };
}

/**
 * Verifies, reserves the editor's memory and decodes. Any failure or an abort
 * of `signal` releases what was taken; afterwards an abort disposes the source.
 */
export async function openPhotoSource(file: Blob, signal: AbortSignal, options: OpenPhotoOptions = {}): Promise<OpenPhotoSource> {
  const side = options.stickerSide;
  if (side !== undefined && !(Number.isInteger(side) && side >= 1 && side <= STICKER_WORKING_MAX_SIDE)) {
    throw new Error(STICKER_SIDE_INVALID);
  }
  const verified = await verifyEditablePhoto(file, signal);
  const releaseReservation = reserve(verified.width * verified.height);
  const controller = new AbortController();
  const cancel = () => controller.abort(photoEditAbort());
  signal.addEventListener("abort", cancel, { once: true });
  let decoded: Decoded | null = null;
  try {
    if (signal.aborted) throw photoEditAbort();
    decoded =
      typeof createImageBitmap === "function" ? await decodeBitmap(verified.blob) : await decodeImage(verified.blob, cancel);
    if (controller.signal.aborted) throw photoEditAbort();
    checkDecodedSize(verified, decoded.width, decoded.height);
    if (side !== undefined) {
      const original = decoded;
      decoded = null;
      try {
        decoded = shrinkToCanvas(original, side);
      } finally {
        original.release();
      }
    }
  } catch (error) {
    signal.removeEventListener("abort", cancel);
    decoded?.release();
    releaseReservation();
    throw controller.signal.aborted ? photoEditAbort() : error;
  }

  const { picture, width, height, release } = decoded;
  let disposed = false;
  const entry: SourceEntry = { exporting: false, releaseReservation };
  const source: OpenPhotoSource = {
    picture,
    type: verified.type,
    width,
    height,
    signal: controller.signal,
    get disposed() {
      return disposed;
    },
    dispose() {
      if (disposed) return;
      disposed = true;
      signal.removeEventListener("abort", cancel);
      cancel();
      release();
      if (!entry.exporting) releaseReservation();
    },
  };
  entries.set(source, entry);
  // An abort by the caller or an eviction of the picture's preview ends the source.
  controller.signal.addEventListener("abort", () => source.dispose(), { once: true });
  return source;
}

/**
 * Takes the source's one export hold; the returned function gives it back
 * (and the reservation, when the source was disposed meanwhile). Null when the
 * source is disposed, unknown or already exporting.
 */
export function holdForExport(source: OpenPhotoSource): (() => void) | null {
  const entry = entries.get(source);
  if (!entry || source.disposed || entry.exporting) return null;
  entry.exporting = true;
  return once(() => {
    entry.exporting = false;
    if (source.disposed) entry.releaseReservation();
  });
}
