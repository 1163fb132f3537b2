// Limits and texts of the photo editor. Sizes in MiB are multiples of 1024.

export const PHOTO_SOURCE_MAX_BYTES = 10 * 1024 * 1024;
export const PHOTO_SOURCE_MAX_SIDE = 8_192;
export const PHOTO_SOURCE_MAX_PIXELS = 12_000_000;

export const PHOTO_EXPORT_MAX_SIDE = 4_096;
export const PHOTO_EXPORT_MAX_PIXELS = 4_000_000;
export const PHOTO_PREVIEW_MAX_SIDE = 1_200;
export const PHOTO_PREVIEW_MAX_PIXELS = 1_000_000;

/** Source pixels plus one export and one preview canvas, never above the ceiling. */
export const PHOTO_RESERVATION_EXTRA = PHOTO_EXPORT_MAX_PIXELS + PHOTO_PREVIEW_MAX_PIXELS;
export const PHOTO_RESERVATION_CEILING = 17_000_000;

export const PHOTO_VERIFICATIONS_AT_ONCE = 2;

/** An encoded result above this is never kept. */
export const PHOTO_RESULT_MAX_BYTES = 20 * 1024 * 1024;
/** ...and above this it cannot pass the check it must pass again. */
export const PHOTO_RESULT_VERIFY_MAX_BYTES = 10 * 1024 * 1024;

export const PHOTO_CROP_MIN = 0.01;
export const PHOTO_ENCODER_QUALITY = 0.92;

/** Largest side of a sticker's working copy. */
export const STICKER_WORKING_MAX_SIDE = 512;

export type EditablePhotoType = "image/png" | "image/jpeg" | "image/webp";

export const PHOTO_EXTENSIONS: Readonly<Record<EditablePhotoType, string>> = Object.freeze({
  "image/png": "png",
  "image/jpeg": "jpg",
  "image/webp": "webp",
});

export function isEditablePhotoType(type: unknown): type is EditablePhotoType {
  return typeof type === "string" && Object.hasOwn(PHOTO_EXTENSIONS, type);
}

// Verification
export const PHOTO_VERIFY_BUSY = "Проверка фото занята. Повторите открытие после завершения текущей проверки.";
export const PHOTO_SIZE_RULE = "Для безопасного редактирования выберите фото от 1 байта до 10 МБ. Исходный файл можно отправить без изменений.";
export const PHOTO_GIF_REFUSED = "GIF не редактируется: редактор не превращает анимацию в неподвижный кадр. Отправьте исходный файл.";
export const PHOTO_ANIMATION_REFUSED = "Анимация (APNG или WebP) не редактируется: сохранение одного кадра потеряет движение. Отправьте исходный файл.";
export const PHOTO_FORMAT_REFUSED = "Редактирование доступно для корректных статичных PNG, JPEG и WebP. Формат файла не поддерживается или повреждён.";
export const PHOTO_TOO_LARGE = "Фото превышает лимит памяти редактора: до 12 Мп и 8192 пикселей по стороне.";
export const PHOTO_NOT_SAFE = "Файл не прошёл проверку безопасного изображения";

// Opening
export const PHOTO_MEMORY_BUSY = "Редактор фото занят освобождением памяти. Закройте другое фото и откройте это ещё раз.";
export const PHOTO_DECODE_FAILED = "Браузер не смог прочитать фото. Исходный файл не изменён.";
export const PHOTO_UNEXPECTED_SIZE = "Браузер сообщил неожиданный размер фото; редактирование остановлено.";
export const PHOTO_CANVAS_UNAVAILABLE = "Редактирование Canvas недоступно в этом браузере";
export const STICKER_SIDE_INVALID = "Недопустимый размер рабочего стикера";

// Export
export const PHOTO_EDITOR_UNAVAILABLE = "Редактор фото занят или закрыт";
export const PHOTO_ENCODE_FAILED = "Браузер не смог закодировать и сохранить фото.";
export const PHOTO_RESULT_TOO_LARGE = "Не удалось сохранить фото в пределах 20 МБ. Уменьшите область обрезки.";
export const PHOTO_RESULT_OVER_CHECK = "Результат превышает безопасный лимит проверки 10 МБ. Уменьшите область обрезки.";
export const PHOTO_RESULT_TYPE = "Неподдерживаемый формат сохранённого фото";

export const PHOTO_EDIT_CANCELLED = "Редактирование отменено";

/** The editor's own cancellation: never shown as a failure. */
export function photoEditAbort(): DOMException {
  return new DOMException(PHOTO_EDIT_CANCELLED, "AbortError");
}

/** Any cancellation: a DOMException (or lookalike) named "AbortError". */
export function isEditorAbort(error: unknown): boolean {
  return typeof error === "object" && error !== null && (error as { name?: unknown }).name === "AbortError";
}

/** The message of an error, or `fallback` for anything else. */
export function messageOf(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : fallback;
}
