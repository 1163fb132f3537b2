// Picture bytes and records for the sticker tests.
import { concat, PNG_SIGNATURE, pngChunk, type Bytes } from "../preview/testImages.ts";

const be32 = (n: number) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];

/** A PNG whose header names `depth` bits per sample and colour type `colour`. */
export function pngWith(width: number, height: number, depth = 8, colour = 6): Bytes {
  const header = pngChunk("IHDR", [...be32(width), ...be32(height), depth, colour, 0, 0, 0]);
  return concat(PNG_SIGNATURE, header, pngChunk("IDAT", [1, 2, 3]), pngChunk("IEND"));
}

export const stickerId = (n: number) => `5a1c0000-0000-4000-8000-${String(n).padStart(12, "0")}`;

export function stickerRecord(n = 1, extra: Record<string, unknown> = {}): Record<string, unknown> {
  return { id: stickerId(n), name: `Стикер ${n}`, width: 64, height: 64, size: 100, created_at: "2026-12-01T10:00:00Z", ...extra };
}

export const animationRecord = (extra: Record<string, unknown> = {}): Record<string, unknown> => ({
  media_type: "image/webp",
  size: 1000,
  width: 64,
  height: 64,
  frame_count: 10,
  duration_ms: 1000,
  ...extra,
});

export const fileOf = (bytes: Uint8Array, type = "image/png", name = "s.png") => new File([bytes as Uint8Array<ArrayBuffer>], name, { type });
