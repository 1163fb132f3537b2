// Which blobs may become previews, and how much of the page's memory the
// previews may hold. Only verified blobs get an object URL; the budget counts
// live URLs and animation reservations together and hides the oldest preview
// (through its owner's `evict`) to make room. Everything here is synchronous,
// so the totals are always consistent.
import {
  ANIMATION_MAX_BYTES,
  ANIMATION_MAX_PIXELS,
  IMAGE_PREVIEW_MAX_BYTES,
  PICTURE_MAX_PIXELS,
  PREVIEW_MAX_BYTES,
  PREVIEW_MAX_LIVE,
  PREVIEW_MAX_PIXELS,
} from "./limits.ts";
import { sniffImageBytes } from "./sniff.ts";

export const PREVIEW_LIMITS_FAILED = "Файл не прошёл проверку лимитов предпросмотра";
export const ANIMATION_LIMITS_FAILED = "Файл не прошёл проверку лимитов анимации";
export const BUDGET_HELD_BY_ANIMATIONS = "Лимит предпросмотра занят. Остановите анимацию и попробуйте ещё раз.";

export interface AnimationCost {
  pixels: number;
  bytes: number;
}

export interface ObjectUrls {
  create(blob: Blob): string;
  revoke(url: string): void;
}

interface LiveUrl {
  bytes: number;
  pixels: number;
  evict: () => void;
}

export interface BudgetUsage {
  urls: number;
  reservations: number;
  bytes: number;
  pixels: number;
}

const pageUrls: ObjectUrls = {
  create: (blob) => URL.createObjectURL(blob),
  revoke: (url) => URL.revokeObjectURL(url),
};

export class PreviewRegistry {
  readonly #objectUrls: ObjectUrls;
  readonly #verified = new WeakMap<Blob, number>();
  // Insertion order is age: the first entry is evicted first.
  readonly #urls = new Map<string, LiveUrl>();
  readonly #reservations = new Map<symbol, AnimationCost>();
  #bytes = 0;
  #pixels = 0;

  constructor(objectUrls: ObjectUrls = pageUrls) {
    this.#objectUrls = objectUrls;
  }

  /**
   * A new blob of the bytes that were checked, typed as sniffed, or null for
   * an empty, oversized or unrecognised file. Only such blobs get previews.
   */
  async verify(blob: Blob): Promise<Blob | null> {
    let bytes: Uint8Array<ArrayBuffer>;
    try {
      if (!(blob instanceof Blob) || blob.size === 0 || blob.size > IMAGE_PREVIEW_MAX_BYTES) return null;
      bytes = new Uint8Array(await blob.arrayBuffer());
    } catch {
      return null;
    }
    const info = sniffImageBytes(bytes);
    if (!info) return null;
    // Built from the inspected bytes, not from the source blob, so what is
    // shown is exactly what was walked.
    const verified = new Blob([bytes], { type: info.type });
    this.#verified.set(verified, info.pixels);
    return verified;
  }

  isVerified(blob: Blob): boolean {
    return this.#verified.has(blob);
  }

  createUrl(blob: Blob, evict: () => void): string {
    const pixels = this.#verified.get(blob);
    if (pixels === undefined || pixels > PICTURE_MAX_PIXELS) throw new Error(PREVIEW_LIMITS_FAILED);
    this.#makeRoom(blob.size, pixels);
    const url = this.#objectUrls.create(blob);
    this.#urls.set(url, { bytes: blob.size, pixels, evict });
    this.#bytes += blob.size;
    this.#pixels += pixels;
    return url;
  }

  /** Frees and revokes a registered URL; does not call its `evict`. */
  releaseUrl(url: string | null | undefined): void {
    if (!url) return;
    const entry = this.#urls.get(url);
    if (!entry) return;
    this.#urls.delete(url);
    this.#bytes -= entry.bytes;
    this.#pixels -= entry.pixels;
    this.#objectUrls.revoke(url);
  }

  /** Holds budget for a playing animation; the returned function frees it once. */
  reserveAnimation(cost: AnimationCost): () => void {
    const pixels = cost?.pixels;
    const bytes = cost?.bytes;
    const inRange = (value: unknown, max: number): value is number =>
      typeof value === "number" && Number.isSafeInteger(value) && value > 0 && value <= max;
    if (!inRange(pixels, ANIMATION_MAX_PIXELS) || !inRange(bytes, ANIMATION_MAX_BYTES)) {
      throw new Error(ANIMATION_LIMITS_FAILED);
    }
    this.#makeRoom(bytes, pixels);
    const token = Symbol("animation");
    this.#reservations.set(token, { pixels, bytes });
    this.#bytes += bytes;
    this.#pixels += pixels;
    return () => {
      if (!this.#reservations.delete(token)) return;
      this.#bytes -= bytes;
      this.#pixels -= pixels;
    };
  }

  usage(): BudgetUsage {
    return { urls: this.#urls.size, reservations: this.#reservations.size, bytes: this.#bytes, pixels: this.#pixels };
  }

  #makeRoom(bytes: number, pixels: number): void {
    while (
      this.#urls.size + this.#reservations.size >= PREVIEW_MAX_LIVE ||
      this.#bytes + bytes > PREVIEW_MAX_BYTES ||
      this.#pixels + pixels > PREVIEW_MAX_PIXELS
    ) {
      // Reservations are never evicted; only their release frees them.
      const oldest = this.#urls.entries().next();
      if (oldest.done) throw new Error(BUDGET_HELD_BY_ANIMATIONS);
      const [url, entry] = oldest.value;
      this.releaseUrl(url);
      try {
        entry.evict();
      } catch (error) {
        // The URL is already gone; one broken owner must not block the others.
        console.error("preview evict callback failed", error);
      }
    }
  }
}

/** The page's one registry and budget. */
export const previewRegistry = new PreviewRegistry();

export const verifyImageBlob = (blob: Blob): Promise<Blob | null> => previewRegistry.verify(blob);
export const createPreviewUrl = (blob: Blob, evict: () => void): string => previewRegistry.createUrl(blob, evict);
export const releasePreviewUrl = (url: string | null | undefined): void => previewRegistry.releaseUrl(url);
export const reserveAnimationBudget = (cost: AnimationCost): (() => void) => previewRegistry.reserveAnimation(cost);
