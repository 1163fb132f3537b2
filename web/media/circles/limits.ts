// Limits and texts of video circles, shared by the recorder, the upload, the
// players and the kept-media card.
import { VIDEO_CIRCLE_MAX_BYTES, VIDEO_CIRCLE_MAX_MS, VIDEO_CIRCLE_POSTER_MAX_BYTES, VIDEO_CIRCLE_SIDE } from "../../net/relay/records.ts";

/** A recording is capped at the size the answer's check accepts, not at 20 MiB. */
export const CIRCLE_RECORDING_MAX_BYTES = VIDEO_CIRCLE_MAX_BYTES;
export const CIRCLE_MAX_MS = VIDEO_CIRCLE_MAX_MS;
export const CIRCLE_MAX_PIECES = 256;
export const CIRCLE_SLICE_MS = 250;
export const CIRCLE_SIDE = VIDEO_CIRCLE_SIDE;
export const POSTER_MAX_BYTES = VIDEO_CIRCLE_POSTER_MAX_BYTES;
export const PREVIEW_IDLE_MS = 120_000;
export const CAMERA_MAX_LONG = 1280;
export const CAMERA_MAX_SHORT = 720;
export const CAMERA_MAX_FPS = 30;
export const VIDEO_BITS = 600_000;
export const AUDIO_BITS = 64_000;
export const RECORDING_TYPES = ["video/mp4;codecs=avc1.42E01E,mp4a.40.2", "video/webm;codecs=vp8,opus", "video/webm;codecs=vp9,opus"] as const;
export const PLAY_PREPARE_MS = 30_000;
export const DURATION_TOLERANCE_MS = 1_000;

export const RECORD_MODE_KEY = "zanvo:record-mode";
export type RecordMode = "voice" | "circle";

export const CIRCLE_TEXTS = {
  badChat: "Неверный чат",
  badRecording: "Неверная запись",
  badAnswer: "Неверный ответ сервера",
  uploadFailed: "Не удалось загрузить видеосообщение",
  signIn: "Войдите в аккаунт",
  unavailable: "Видеосообщение недоступно",
  tooLarge: "Превышен лимит ответа",
  empty: "Пустой ответ",
  wrongSize: "Неверный размер",
  busy: "Камера или микрофон заняты",
  noRecording: "Запись недоступна",
  cameraLimits: "Камера превышает лимиты",
  noMicrophone: "Микрофон недоступен",
  noFormat: "Формат записи недоступен",
  failed: "Не удалось записать видео",
  idleClosed: "Предпросмотр закрыт после двух минут ожидания",
  overLimit: "Превышен лимит записи",
  mismatch: "Параметры видео не совпадают",
  playFailed: "Просмотр недоступен; скачайте оригинал",
  autoplay: "Нажмите воспроизведение ещё раз",
  recordMismatch: "Видеосообщение недоступно; скачайте оригинал",
} as const;

export function readRecordMode(): RecordMode {
  try {
    return localStorage.getItem(RECORD_MODE_KEY) === "circle" ? "circle" : "voice";
  } catch {
    return "voice";
  }
}

export function storeRecordMode(mode: RecordMode): void {
  try {
    localStorage.setItem(RECORD_MODE_KEY, mode);
  } catch {
    // The switch still works for this page.
  }
}
