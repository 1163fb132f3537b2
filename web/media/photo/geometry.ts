// The edit and the arithmetic that turns it into canvas sizes: rotation in
// quarter turns, a horizontal mirror and a crop in fractions of the rotated
// picture. Pure, so the export and the on-screen stage agree to the pixel.
import {
  PHOTO_CROP_MIN,
  PHOTO_EXPORT_MAX_PIXELS,
  PHOTO_EXPORT_MAX_SIDE,
  PHOTO_PREVIEW_MAX_PIXELS,
  PHOTO_PREVIEW_MAX_SIDE,
} from "./limits.ts";

export interface PhotoCrop {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface PhotoEdit {
  /** 0 to 3 clockwise quarter turns. */
  quarterTurns: number;
  flipX: boolean;
  /** Fractions 0 to 1 of the rotated picture. */
  crop: PhotoCrop;
}

export const FULL_CROP: Readonly<PhotoCrop> = Object.freeze({ left: 0, top: 0, right: 1, bottom: 1 });

export function defaultEdit(): PhotoEdit {
  return { quarterTurns: 0, flipX: false, crop: { ...FULL_CROP } };
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));
const finiteOr = (value: unknown, fallback: number) => (typeof value === "number" && Number.isFinite(value) ? value : fallback);

export function normaliseQuarterTurns(turns: unknown): number {
  const whole = Math.round(finiteOr(turns, 0));
  return ((whole % 4) + 4) % 4;
}

/** Keeps at least 1 % of each direction and every edge inside the picture. */
export function normaliseCrop(crop: Partial<PhotoCrop> | null | undefined): PhotoCrop {
  const left = Math.min(clamp(finiteOr(crop?.left, 0), 0, 1), 1 - PHOTO_CROP_MIN);
  const top = Math.min(clamp(finiteOr(crop?.top, 0), 0, 1), 1 - PHOTO_CROP_MIN);
  const right = Math.max(clamp(finiteOr(crop?.right, 1), 0, 1), left + PHOTO_CROP_MIN);
  const bottom = Math.max(clamp(finiteOr(crop?.bottom, 1), 0, 1), top + PHOTO_CROP_MIN);
  return { left, top, right, bottom };
}

export function normaliseEdit(edit: Partial<PhotoEdit> | null | undefined): PhotoEdit {
  return {
    quarterTurns: normaliseQuarterTurns(edit?.quarterTurns),
    flipX: edit?.flipX === true,
    crop: normaliseCrop(edit?.crop),
  };
}

export interface CropRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface EditGeometry {
  outputWidth: number;
  outputHeight: number;
  /** In pixels of the rotated picture. */
  crop: CropRect;
  rotatedWidth: number;
  rotatedHeight: number;
}

// A whole-percent slider gives fractions such as 0.29, whose product with a
// width lands a hair under the whole number (28.999999999999996); such noise
// must not move an edge by a pixel.
const EPSILON = 1e-9;
const floorEdge = (value: number) => Math.floor(value + EPSILON);
const ceilEdge = (value: number) => Math.ceil(value - EPSILON);

function cropSpan(start: number, end: number, size: number): [number, number] {
  const from = Math.min(size - 1, floorEdge(start * size));
  const to = Math.max(from + 1, Math.min(size, ceilEdge(end * size)));
  return [from, to];
}

/**
 * Sizes for a picture of `width` x `height` under `edit`: the export's, or with
 * `preview` the on-screen stage's (which always shows the full crop).
 */
export function editGeometry(width: number, height: number, edit: PhotoEdit, preview: boolean): EditGeometry {
  const normal = normaliseEdit(edit);
  const odd = normal.quarterTurns % 2 === 1;
  const rotatedWidth = odd ? height : width;
  const rotatedHeight = odd ? width : height;
  const crop = preview ? FULL_CROP : normal.crop;
  const [x, right] = cropSpan(crop.left, crop.right, rotatedWidth);
  const [y, bottom] = cropSpan(crop.top, crop.bottom, rotatedHeight);
  const cropWidth = right - x;
  const cropHeight = bottom - y;
  const side = preview ? PHOTO_PREVIEW_MAX_SIDE : PHOTO_EXPORT_MAX_SIDE;
  const pixels = preview ? PHOTO_PREVIEW_MAX_PIXELS : PHOTO_EXPORT_MAX_PIXELS;
  const scale = Math.min(1, side / cropWidth, side / cropHeight, Math.sqrt(pixels / (cropWidth * cropHeight)));
  return {
    outputWidth: Math.max(1, Math.floor(cropWidth * scale)),
    outputHeight: Math.max(1, Math.floor(cropHeight * scale)),
    crop: { x, y, width: cropWidth, height: cropHeight },
    rotatedWidth,
    rotatedHeight,
  };
}
