/**
 * The attachment preview pipeline: no picture from a message, a sticker
 * endpoint or the user's disk reaches an <img> until its bytes were read, its
 * format recognised by signature (never by declared type or name) and its
 * structure walked; every preview lives within one page-wide budget. Anything
 * that fails stays a download.
 *
 * Recognising pictures
 *   sniffImage(blob)          -> Promise<ImageInfo | null>. PNG, GIF, JPEG, WebP up to
 *                                10 MiB; APNG, animated WebP and broken files give null.
 *   sniffImageBytes(bytes)    the same decision over bytes already in memory.
 *   ImageInfo                 {type, width, height, frames (1 but for GIF), pixels};
 *                                exists only with positive sizes, <= 120 frames and
 *                                <= 40,000,000 pixels (makeImageInfo is the rule).
 *   verifyImageBlob(blob)     -> Promise<Blob | null>: a new blob of the checked bytes,
 *                                typed as sniffed. ONLY such blobs may get a preview URL;
 *                                never make an object URL of any other server or disk blob.
 *
 * Preview budget (12 live entries, 40 MiB, 40,000,000 pixels, page-wide)
 *   createPreviewUrl(verified, evict) -> object URL. Makes room by releasing the oldest
 *                                URLs and calling their `evict` (show PREVIEW_EVICTED).
 *                                Throws PREVIEW_LIMITS_FAILED for an unverified blob and
 *                                BUDGET_HELD_BY_ANIMATIONS when only reservations remain.
 *   releasePreviewUrl(url)    revokes and frees a URL (does not call `evict`); unknown
 *                                or empty URLs are ignored. The owning view always calls
 *                                it on unmount, file change and render failure.
 *   reserveAnimationBudget({pixels, bytes}) -> release(). At most 16,000,000 pixels and
 *                                2 MiB; never evicted; release once (again is harmless).
 *
 * Running preparations
 *   runPreviewTask(signal, task) 3 run at once, 12 wait (PREVIEW_QUEUE_FULL beyond);
 *                                aborting a waiting job removes it. `task` gets the signal.
 *   raceAbort(promise, signal) the promise, unless the signal aborts first: then the
 *                                AbortError "Действие отменено" (never show it).
 *   errorText(error, fallback), formatFileSize(bytes) ("1 КБ", "1.0 МБ").
 *
 * Views
 *   useImagePreview(file, active) -> {url, error, busy, failed}: a message's picture
 *                                ({id, size, media_type}); call failed() from the image's
 *                                error event. Releases everything on unmount, file change
 *                                and account change.
 *   useLocalThumbnail(file)   -> object URL or "" for a staged local file.
 *   <DocumentTextPreview file name /> the first 16 KiB of a text document, or the note
 *                                that the document stays a file.
 *
 * Shared attachment limits: ATTACHMENTS_PER_MESSAGE, ATTACHMENT_MAX_BYTES,
 * FILE_NAME_MAX_LENGTH, IMAGE_PREVIEW_MAX_BYTES, isPreviewableImageType.
 */
export { DocumentTextPreview, DOCUMENT_PREVIEW_TRUNCATED, DOCUMENT_STAYS_FILE, type DocumentTextPreviewProps } from "./DocumentTextPreview.tsx";
export { isTextDocument, readDocumentText, type DocumentText } from "./documentText.ts";
export { errorText, formatFileSize } from "./format.ts";
export {
  PREVIEW_DOWNLOAD_ONLY,
  PREVIEW_EVICTED,
  PREVIEW_NOT_VERIFIABLE,
  PREVIEW_RENDER_FAILED,
  PREVIEW_UNAVAILABLE,
  useImagePreview,
  useLocalThumbnail,
  type ImagePreview,
  type ServerFile,
} from "./hooks.ts";
export { makeImageInfo, type ImageInfo } from "./imageInfo.ts";
export { PREVIEW_QUEUE_FULL, PreviewTaskLimiter, raceAbort, runPreviewTask, type PreviewTask } from "./limiter.ts";
export * from "./limits.ts";
export {
  ANIMATION_LIMITS_FAILED,
  BUDGET_HELD_BY_ANIMATIONS,
  createPreviewUrl,
  PREVIEW_LIMITS_FAILED,
  PreviewRegistry,
  previewRegistry,
  releasePreviewUrl,
  reserveAnimationBudget,
  verifyImageBlob,
  type AnimationCost,
  type BudgetUsage,
  type ObjectUrls,
} from "./registry.ts";
export { parseGif, parseJpeg, parsePng, parseWebp, sniffImage, sniffImageBytes } from "./sniff.ts";

import { formatFileSize } from "./format.ts";
import { createPreviewUrl, releasePreviewUrl, reserveAnimationBudget, verifyImageBlob } from "./registry.ts";
import { runPreviewTask } from "./limiter.ts";
import { sniffImage } from "./sniff.ts";

/** The pipeline's page-wide operations under one name. */
export const PreviewPipeline = Object.freeze({
  sniffImage,
  verifyImageBlob,
  createPreviewUrl,
  releasePreviewUrl,
  reserveAnimationBudget,
  runPreviewTask,
  formatFileSize,
});
