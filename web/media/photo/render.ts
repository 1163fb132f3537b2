// Drawing an edit and saving it: the canvas is sized from the edit's
// geometry, the result is encoded in the page (so the source's metadata is
// dropped) and verified again before it may replace the staged file.
import { editGeometry, normaliseEdit, type EditGeometry, type PhotoEdit } from "./geometry.ts";
import {
  isEditablePhotoType,
  PHOTO_CANVAS_UNAVAILABLE,
  PHOTO_EDITOR_UNAVAILABLE,
  PHOTO_ENCODE_FAILED,
  PHOTO_ENCODER_QUALITY,
  PHOTO_EXTENSIONS,
  PHOTO_RESULT_MAX_BYTES,
  PHOTO_RESULT_OVER_CHECK,
  PHOTO_RESULT_TOO_LARGE,
  PHOTO_RESULT_TYPE,
  PHOTO_RESULT_VERIFY_MAX_BYTES,
  photoEditAbort,
} from "./limits.ts";
import { holdForExport, type OpenPhotoSource } from "./source.ts";
import { verifyEditablePhoto } from "./verify.ts";

/** What a mode may draw in place of the decoded picture (the sticker eraser's canvas). */
export interface PhotoSurface {
  readonly canvas: CanvasImageSource;
}

/**
 * Sizes `canvas` to the edit's output and draws the picture so that the crop
 * fills it; `preview` gives the stage's size and the full crop.
 */
export function renderEdit(
  canvas: HTMLCanvasElement,
  source: OpenPhotoSource,
  edit: PhotoEdit,
  preview: boolean,
  surface?: PhotoSurface | null,
): EditGeometry {
  if (source.disposed) throw photoEditAbort();
  const normal = normaliseEdit(edit);
  const geometry = editGeometry(source.width, source.height, normal, preview);
  // Assigning the size also clears the canvas.
  canvas.width = geometry.outputWidth;
  canvas.height = geometry.outputHeight;
  const context = canvas.getContext("2d");
  if (!context) throw new Error(PHOTO_CANVAS_UNAVAILABLE);
  const { crop } = geometry;
  const scaleX = geometry.outputWidth / crop.width;
  const scaleY = geometry.outputHeight / crop.height;
  context.setTransform(scaleX, 0, 0, scaleY, -crop.x * scaleX, -crop.y * scaleY);
  context.translate(geometry.rotatedWidth / 2, geometry.rotatedHeight / 2);
  if (normal.flipX) context.scale(-1, 1);
  context.rotate((normal.quarterTurns * Math.PI) / 2);
  context.imageSmoothingEnabled = true;
  context.imageSmoothingQuality = "high";
  context.drawImage(surface?.canvas ?? source.picture, -source.width / 2, -source.height / 2, source.width, source.height);
  context.setTransform(1, 0, 0, 1, 0, 0);
  return geometry;
}

// Control characters and what file systems refuse in a name.
const NAME_REFUSED = /[\u0000-\u001f\u007f-\u009f<>:"|?*]/g;
const NAME_MAX = 100;

/** "<source name without extension>-edited.<extension>", or "photo-edited.…". */
export function editedPhotoName(sourceName: unknown, extension: string): string {
  const text = typeof sourceName === "string" ? sourceName : "";
  const last = text.split(/[\\/]/).pop() ?? "";
  const dot = last.lastIndexOf(".");
  const stem = (dot >= 0 ? last.slice(0, dot) : last).replace(NAME_REFUSED, "").trim();
  const cut = Array.from(stem).slice(0, NAME_MAX).join("");
  return (cut || "photo") + "-edited." + extension;
}

function encode(canvas: HTMLCanvasElement, type: string): Promise<Blob | null> {
  return new Promise((resolve) => {
    try {
      canvas.toBlob(resolve, type, PHOTO_ENCODER_QUALITY);
    } catch {
      resolve(null);
    }
  });
}

/** Waits for `promise`, failing with the editor's AbortError once either signal aborts. */
function untilAborted<T>(promise: Promise<T>, signals: readonly AbortSignal[]): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => {
      cleanup();
      reject(photoEditAbort());
    };
    const cleanup = () => signals.forEach((s) => s.removeEventListener("abort", onAbort));
    if (signals.some((s) => s.aborted)) return onAbort();
    signals.forEach((s) => s.addEventListener("abort", onAbort, { once: true }));
    promise.then(
      (value) => {
        cleanup();
        if (signals.some((s) => s.aborted)) reject(photoEditAbort());
        else resolve(value);
      },
      (error: unknown) => {
        cleanup();
        reject(signals.some((s) => s.aborted) ? photoEditAbort() : error);
      },
    );
  });
}

/**
 * Renders `edit` at export size, encodes it with the source's type and
 * verifies the result like a source. Gives the new file; the source file is
 * only read for its name.
 */
export async function exportEditedPhoto(
  source: OpenPhotoSource,
  file: Blob,
  edit: PhotoEdit,
  signal?: AbortSignal | null,
): Promise<File> {
  const release = holdForExport(source);
  if (!release) throw new Error(PHOTO_EDITOR_UNAVAILABLE);
  const canvas = document.createElement("canvas");
  const signals = signal ? [source.signal, signal] : [source.signal];
  try {
    if (signals.some((s) => s.aborted)) throw photoEditAbort();
    renderEdit(canvas, source, edit, false);
    const encoded = await untilAborted(encode(canvas, source.type), signals);
    if (!encoded) throw new Error(PHOTO_ENCODE_FAILED);
    // The pixels are no longer needed once encoded.
    canvas.width = 0;
    canvas.height = 0;
    if (encoded.size === 0 || encoded.size > PHOTO_RESULT_MAX_BYTES) throw new Error(PHOTO_RESULT_TOO_LARGE);
    if (encoded.size > PHOTO_RESULT_VERIFY_MAX_BYTES) throw new Error(PHOTO_RESULT_OVER_CHECK);
    // A browser without a WebP encoder gives PNG; the check says which it is.
    const verified = await untilAborted(verifyEditablePhoto(encoded, signal), signals);
    if (!isEditablePhotoType(verified.type)) throw new Error(PHOTO_RESULT_TYPE);
    const name = editedPhotoName(file instanceof File ? file.name : "", PHOTO_EXTENSIONS[verified.type]);
    return new File([verified.blob], name, { type: verified.type });
  } finally {
    canvas.width = 0;
    canvas.height = 0;
    release();
  }
}
