/**
 * The photo editor: quarter turns, a horizontal mirror and a crop of a still
 * PNG, JPEG or WebP before it is sent. Only what the preview pipeline verified
 * is decoded, within one page-wide memory reservation; the result is a new
 * encoding (the source's metadata is gone) verified again before use. The
 * chosen file is never changed.
 *
 *   <PhotoEditorDialog file mode? onSave onClose /> the way to show the editor: a dialog
 *                                that loads the view's chunk on first use ("Загрузка
 *                                редактора…") and closes on an account change.
 *   <AttachmentPhotoEditor ...>  the view itself, in AttachmentPhotoEditor.tsx: the lazy
 *                                chunk. It and what it imports must stay free of the net
 *                                layer, or the bundler splits shared modules out of the
 *                                entry chunk.
 *
 *   verifyEditablePhoto(file, signal) -> {type, width, height, blob}: size 1 byte..10 MiB,
 *                                no GIF, one still frame, sides <= 8192 and <= 12 Mpx,
 *                                the blob from verifyImageBlob. 2 at once page-wide.
 *   openPhotoSource(file, signal, {stickerSide?}) -> OpenPhotoSource: verifies, reserves
 *                                the editor's memory (one editor at a time), decodes with the
 *                                orientation tag and checks the decoded size. dispose() gives
 *                                everything back (after a running export).
 *   renderEdit(canvas, source, edit, preview, surface?) -> EditGeometry: sizes and draws.
 *   exportEditedPhoto(source, file, edit, signal?) -> File "<name>-edited.<ext>" of the
 *                                verified type (4 Mpx / 4096 px at most).
 *   editGeometry, normaliseEdit, normaliseCrop, defaultEdit: the pure arithmetic.
 *
 * Failures are Errors with the Russian text to show; cancellation is the
 * AbortError "Редактирование отменено" (never shown).
 */
export * from "./limits.ts";
export {
  defaultEdit,
  editGeometry,
  FULL_CROP,
  normaliseCrop,
  normaliseEdit,
  normaliseQuarterTurns,
  type CropRect,
  type EditGeometry,
  type PhotoCrop,
  type PhotoEdit,
} from "./geometry.ts";
export { photoVerificationsRunning, verifyEditablePhoto, type VerifiedPhoto } from "./verify.ts";
export { openPhotoSource, photoMemoryReserved, type OpenPhotoOptions, type OpenPhotoSource, type PhotoPicture } from "./source.ts";
export { editedPhotoName, exportEditedPhoto, renderEdit, type PhotoSurface } from "./render.ts";
export { EDITOR_LOAD_FAILED, EDITOR_LOADING, PhotoEditorDialog } from "./PhotoEditorDialog.tsx";
