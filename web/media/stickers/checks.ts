// The rules a still sticker must meet before it is uploaded or shown. The
// file's bytes are only read and walked here, never decoded.
import { sniffImage } from "../preview/sniff.ts";
import { IMAGE_PREVIEW_MAX_BYTES } from "../preview/limits.ts";
import { STICKER_MAX_BYTES, STICKER_MAX_SIDE, StickerDataError } from "./records.ts";

export const STILL_TEXTS = {
  animation: "Это анимация. Импортируйте GIF/WebP отдельно во вкладке «Наборы».",
  tooLargeForWalk: "Изображение превышает лимит редактора",
  truncatedWebp: "Неполный WebP",
  tooLarge: "Стикер должен быть не больше 2 МБ",
  wrongType: "Выберите статичный PNG или WebP",
  wrongPicture: "Нужен статичный PNG или WebP до 2048 px и 4 Мп",
  editorPng: "Редактор должен вернуть PNG до 512 px",
  notRgba: "Нужен настоящий восьмибитный RGBA PNG стикер",
} as const;

const STILL_MAX_SIDE = 2048;
const STILL_MAX_PIXELS = 4_000_000;
const WEBP_MAX_CHUNKS = 4096;

export type StillStickerType = "image/png" | "image/webp";

export interface StillSticker {
  readonly type: StillStickerType;
  readonly width: number;
  readonly height: number;
}

async function bytesOf(blob: Blob): Promise<Uint8Array> {
  return new Uint8Array(await blob.arrayBuffer());
}

const ascii = (b: Uint8Array, at: number, text: string) => {
  if (at + text.length > b.length) return false;
  for (let i = 0; i < text.length; i++) if (b[at + i] !== text.charCodeAt(i)) return false;
  return true;
};

const le32 = (b: Uint8Array, at: number) => (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0;

/**
 * True for a GIF and for an animated WebP. A WebP over 10 MiB fails with
 * "Изображение превышает лимит редактора", a broken chunk walk with "Неполный WebP".
 */
export async function isAnimationContainer(file: Blob): Promise<boolean> {
  const head = await bytesOf(file.slice(0, 32));
  if (ascii(head, 0, "GIF87a") || ascii(head, 0, "GIF89a")) return true;
  if (!ascii(head, 0, "RIFF") || !ascii(head, 8, "WEBP")) return false;
  if (ascii(head, 12, "VP8X") && head.length > 20 && (head[20] & 2) !== 0) return true;
  if (file.size > IMAGE_PREVIEW_MAX_BYTES) throw new StickerDataError(STILL_TEXTS.tooLargeForWalk);
  const b = await bytesOf(file);
  let at = 12;
  for (let chunks = 0; at < b.length; chunks++) {
    if (chunks >= WEBP_MAX_CHUNKS || at + 8 > b.length) throw new StickerDataError(STILL_TEXTS.truncatedWebp);
    const size = le32(b, at + 4);
    if (at + 8 + size > b.length) throw new StickerDataError(STILL_TEXTS.truncatedWebp);
    if (ascii(b, at, "ANIM") || ascii(b, at, "ANMF")) return true;
    if (ascii(b, at, "VP8X") && size >= 1 && (b[at + 8] & 2) !== 0) return true;
    at += 8 + size + (size & 1);
  }
  return false;
}

/**
 * Checks a still sticker and gives its type and size. `fromEditor` (and every
 * picture fetched for display) also requires an 8-bit RGBA PNG of at most 512 px.
 */
export async function validateStillSticker(file: Blob, fromEditor: boolean): Promise<StillSticker> {
  if (await isAnimationContainer(file)) throw new StickerDataError(STILL_TEXTS.animation);
  if (file.size < 1 || file.size > STICKER_MAX_BYTES) throw new StickerDataError(STILL_TEXTS.tooLarge);
  const declared = file.type.toLowerCase();
  if (declared !== "image/png" && declared !== "image/webp") throw new StickerDataError(STILL_TEXTS.wrongType);
  const info = await sniffImage(file);
  if (
    info === null ||
    (info.type !== "image/png" && info.type !== "image/webp") ||
    info.frames !== 1 ||
    info.width > STILL_MAX_SIDE ||
    info.height > STILL_MAX_SIDE ||
    info.width * info.height > STILL_MAX_PIXELS
  ) {
    throw new StickerDataError(STILL_TEXTS.wrongPicture);
  }
  if (fromEditor) {
    if (info.type !== "image/png" || info.width > STICKER_MAX_SIDE || info.height > STICKER_MAX_SIDE) throw new StickerDataError(STILL_TEXTS.editorPng);
    const header = await bytesOf(file.slice(24, 26));
    if (header[0] !== 8 || header[1] !== 6) throw new StickerDataError(STILL_TEXTS.notRgba);
  }
  return Object.freeze({ type: info.type, width: info.width, height: info.height });
}
