// The one rule every recognised picture passes: every parser builds its
// result here, and a picture that fails the rule is no image at all.
import { GIF_MAX_FRAMES, PICTURE_MAX_PIXELS, type ImageType } from "./limits.ts";

export interface ImageInfo {
  readonly type: ImageType;
  readonly width: number;
  readonly height: number;
  /** 1 except for GIF. */
  readonly frames: number;
  /** width x height x frames. */
  readonly pixels: number;
}

const positive = (n: number) => Number.isSafeInteger(n) && n > 0;

export function makeImageInfo(type: ImageType, width: number, height: number, frames: number): ImageInfo | null {
  if (!positive(width) || !positive(height) || !positive(frames) || frames > GIF_MAX_FRAMES) return null;
  const pixels = width * height * frames;
  if (pixels > PICTURE_MAX_PIXELS) return null;
  return Object.freeze({ type, width, height, frames, pixels });
}

