// Limits and texts of the safe video check. Sizes are in bytes.
import { ATTACHMENT_MAX_BYTES } from "../preview/limits.ts";

export const VIDEO_MAX_BYTES = ATTACHMENT_MAX_BYTES;
export const VIDEO_MAX_SECONDS = 600;
export const VIDEO_MAX_SIDE = 4096;
export const VIDEO_MAX_PIXELS = 3840 * 2160;
export const WALK_MAX_READ_BYTES = 512 * 1024;
export const WALK_MAX_ELEMENTS = 1024;
export const WALK_MAX_HEADER_BYTES = 12;
export const VIDEO_MAX_TRACKS = 8;
export const AUDIO_MAX_CHANNELS = 8;
export const AUDIO_MAX_SAMPLE_RATE = 192_000;
export const VIDEO_MAX_PACKETS = 50_000;
export const VIDEO_MAX_PACKET_BYTES = ATTACHMENT_MAX_BYTES;
export const H264_MAX_NAL_UNITS = 200_000;
export const PARAMETER_SET_MAX_BYTES = 65_536;
export const METADATA_WAIT_MS = 8_000;
export const PREVIEW_WAIT_MS = 30_000;
/** The media library's read cache during the bitstream check. */
export const LIBRARY_CACHE_BYTES = 1024 * 1024;

export const VIDEO_INVALID = "Видео повреждено или содержит неподдерживаемые либо небезопасные параметры.";
export const VIDEO_CODEC_UNSUPPORTED = "Безопасная проверка этого видеокодека пока не поддерживается. Можно скачать оригинал.";
export const VIDEO_EDITOR_BUSY = "Редактор видео занят обработкой. Дождитесь завершения и повторите просмотр.";
export const VIDEO_METADATA_TIMEOUT = "Видео не ответило вовремя. Можно скачать файл.";
export const VIDEO_METADATA_MISMATCH = "Видео превышает безопасные лимиты просмотра или содержит несогласованные метаданные.";
export const VIDEO_BROWSER_CODEC = "Браузер не поддерживает кодек этого видео. Можно скачать оригинал.";

export type VideoType = "video/mp4" | "video/webm";

/** Each side 1..4096 and at most 3840 x 2160 pixels in all. */
export function isAllowedFrameSize(width: unknown, height: unknown): boolean {
  return (
    Number.isSafeInteger(width) &&
    Number.isSafeInteger(height) &&
    (width as number) >= 1 &&
    (height as number) >= 1 &&
    (width as number) <= VIDEO_MAX_SIDE &&
    (height as number) <= VIDEO_MAX_SIDE &&
    (width as number) * (height as number) <= VIDEO_MAX_PIXELS
  );
}

export function isAllowedDuration(seconds: unknown): boolean {
  return typeof seconds === "number" && Number.isFinite(seconds) && seconds > 0 && seconds <= VIDEO_MAX_SECONDS;
}

/** Exactly "video/mp4" or "video/webm". */
export function isVideoType(type: unknown): type is VideoType {
  return type === "video/mp4" || type === "video/webm";
}

/** The generic failure; a tag is appended in square brackets. */
export function videoFailure(tag?: string): Error {
  return new Error(tag ? `${VIDEO_INVALID} [${tag}]` : VIDEO_INVALID);
}
