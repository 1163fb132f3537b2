// Shared limits of attachments and previews. Sizes are in bytes (KiB and MiB
// are multiples of 1024).

export const IMAGE_PREVIEW_MAX_BYTES = 10 * 1024 * 1024;
export const ATTACHMENT_MAX_BYTES = 20 * 1024 * 1024;
export const ATTACHMENTS_PER_MESSAGE = 5;
export const FILE_NAME_MAX_LENGTH = 150;

/** width x height x frames of one picture. */
export const PICTURE_MAX_PIXELS = 40_000_000;
export const GIF_MAX_FRAMES = 120;
/** PNG chunks, GIF blocks and sub-blocks, WebP chunks per parse. */
export const STRUCTURE_MAX_STEPS = 65_536;
/** JPEG frame headers are looked for only this far. */
export const JPEG_SCAN_BYTES = 65_536;
export const SIGNATURE_BYTES = 32;

/** Object URLs and animation reservations together. */
export const PREVIEW_MAX_LIVE = 12;
export const PREVIEW_MAX_BYTES = 40 * 1024 * 1024;
export const PREVIEW_MAX_PIXELS = 40_000_000;
export const ANIMATION_MAX_PIXELS = 16_000_000;
export const ANIMATION_MAX_BYTES = 2 * 1024 * 1024;

export const PREVIEW_TASKS_RUNNING = 3;
export const PREVIEW_TASKS_WAITING = 12;

export const TEXT_PREVIEW_BYTES = 16_384;

export type ImageType = "image/png" | "image/gif" | "image/jpeg" | "image/webp";

export const PREVIEWABLE_IMAGE_TYPES: readonly ImageType[] = ["image/png", "image/jpeg", "image/gif", "image/webp"];

/** Whether a declared media type (any case) is one a preview may be tried for. */
export function isPreviewableImageType(type: unknown): boolean {
  return typeof type === "string" && (PREVIEWABLE_IMAGE_TYPES as readonly string[]).includes(type.toLowerCase());
}
