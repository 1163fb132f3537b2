// Object URLs of downloads: a few at a time, each short-lived, so saved files
// never pile up in the page's memory.
export const DOWNLOAD_LINKS_MAX = 4;
export const DOWNLOAD_LINK_LIFETIME_MS = 30_000;

export interface LinkPlatform {
  createObjectURL(blob: Blob): string;
  revokeObjectURL(url: string): void;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const browserPlatform: LinkPlatform = {
  createObjectURL: (blob) => URL.createObjectURL(blob),
  revokeObjectURL: (url) => URL.revokeObjectURL(url),
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export class DownloadLinkCache {
  // Oldest first.
  #links: { url: string; timer: unknown }[] = [];

  constructor(private readonly platform: LinkPlatform = browserPlatform) {}

  get size(): number {
    return this.#links.length;
  }

  /** A link to `blob`; the oldest goes first when the cache is full. */
  create(blob: Blob): string {
    while (this.#links.length >= DOWNLOAD_LINKS_MAX) this.revoke(this.#links[0].url);
    const url = this.platform.createObjectURL(blob);
    const timer = this.platform.setTimeout(() => this.revoke(url), DOWNLOAD_LINK_LIFETIME_MS);
    this.#links.push({ url, timer });
    return url;
  }

  /** Revokes a link of this cache; anything else is left alone. */
  revoke(url: string): void {
    const at = this.#links.findIndex((l) => l.url === url);
    if (at < 0) return;
    const [link] = this.#links.splice(at, 1);
    this.platform.clearTimeout(link.timer);
    this.platform.revokeObjectURL(link.url);
  }
}

/** The page-wide cache. */
export const downloadLinks = new DownloadLinkCache();
