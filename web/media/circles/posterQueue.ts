// Posters of message circles: a few loads at a time, and a small cache of
// their object URLs so a list of circles never holds more than a handful of
// pictures alive. A poster is only ever a single-frame 512 x 512 JPEG.
import { abortError } from "../../net/abort.ts";
import { TokenStore } from "../../net/tokens.ts";
import { sniffImage } from "../preview/sniff.ts";
import { verifyImageBlob } from "../preview/registry.ts";
import { CIRCLE_SIDE, POSTER_MAX_BYTES } from "./limits.ts";

export const POSTER_LOADS_AT_ONCE = 4;
export const POSTER_LINKS_KEPT = 16;
export const POSTER_INVALID = "Некорректная обложка";

export type PosterLoader = (signal: AbortSignal) => Promise<Blob>;

interface Job {
  load: PosterLoader;
  signal: AbortSignal;
  resolve(blob: Blob): void;
  reject(error: unknown): void;
  onAbort(): void;
}

/** The poster as a checked JPEG blob, or a failure. */
export async function checkPoster(blob: Blob): Promise<Blob> {
  if (blob.size < 1 || blob.size > POSTER_MAX_BYTES) throw new Error(POSTER_INVALID);
  const verified = await verifyImageBlob(blob);
  const info = verified && (await sniffImage(verified));
  if (!verified || !info || info.type !== "image/jpeg" || info.frames !== 1 || info.width !== CIRCLE_SIDE || info.height !== CIRCLE_SIDE) {
    throw new Error(POSTER_INVALID);
  }
  return verified;
}

export class PosterQueue {
  private running = 0;
  private readonly waiting: Job[] = [];
  /** Insertion order is age: the first entry is released first. */
  private readonly links = new Map<string, string>();
  private unsubscribe: (() => void) | null = null;

  constructor(
    private readonly limit = POSTER_LOADS_AT_ONCE,
    private readonly kept = POSTER_LINKS_KEPT,
    private readonly urls: { create(blob: Blob): string; revoke(url: string): void } = {
      create: (blob) => URL.createObjectURL(blob),
      revoke: (url) => URL.revokeObjectURL(url),
    },
  ) {}

  /** Loads running or waiting, for tests and diagnostics. */
  get pending(): { running: number; waiting: number; links: number } {
    return { running: this.running, waiting: this.waiting.length, links: this.links.size };
  }

  /** The poster's URL: from the cache, or loaded (checked) when a load slot is free. */
  async request(key: string, load: PosterLoader, signal: AbortSignal): Promise<string> {
    this.watchAccount();
    const cached = this.links.get(key);
    if (cached !== undefined) {
      this.links.delete(key);
      this.links.set(key, cached);
      return cached;
    }
    const blob = await this.enqueue(load, signal);
    if (signal.aborted) throw abortError();
    const again = this.links.get(key);
    if (again !== undefined) return again;
    const url = this.urls.create(blob);
    this.links.set(key, url);
    while (this.links.size > this.kept) {
      const [oldest, link] = this.links.entries().next().value as [string, string];
      this.links.delete(oldest);
      this.urls.revoke(link);
    }
    return url;
  }

  /** Revokes every kept link (an account change: posters are per-account data). */
  clear(): void {
    for (const url of this.links.values()) this.urls.revoke(url);
    this.links.clear();
  }

  private watchAccount(): void {
    this.unsubscribe ??= TokenStore.subscribe(() => this.clear());
  }

  private enqueue(load: PosterLoader, signal: AbortSignal): Promise<Blob> {
    if (signal.aborted) return Promise.reject(abortError());
    return new Promise<Blob>((resolve, reject) => {
      const job: Job = {
        load,
        signal,
        resolve,
        reject,
        onAbort: () => {
          const at = this.waiting.indexOf(job);
          if (at >= 0) {
            this.waiting.splice(at, 1);
            reject(abortError());
          }
        },
      };
      signal.addEventListener("abort", job.onAbort, { once: true });
      this.waiting.push(job);
      this.pump();
    });
  }

  private pump(): void {
    while (this.running < this.limit && this.waiting.length > 0) {
      const job = this.waiting.shift()!;
      job.signal.removeEventListener("abort", job.onAbort);
      this.running++;
      job
        .load(job.signal)
        .then(checkPoster)
        .then(job.resolve, job.reject)
        .finally(() => {
          this.running--;
          this.pump();
        });
    }
  }
}

export const posterQueue = new PosterQueue();
