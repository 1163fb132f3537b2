// Saving an attachment to the user's disk. The bytes are typed
// application/octet-stream unless they passed the picture signature check, so
// no server-typed HTML or SVG ever comes to life in the page's origin.
import { downloadFile } from "../../net/download.ts";
import { errorText } from "../../net/errors.ts";
import { AccountGuard } from "../../net/tokens.ts";
import { ATTACHMENT_MAX_BYTES, IMAGE_PREVIEW_MAX_BYTES, isPreviewableImageType } from "../preview/limits.ts";
import { verifyImageBlob } from "../preview/registry.ts";
import { downloadLinks, type DownloadLinkCache } from "./downloadLinks.ts";

export const DOWNLOAD_FAILED = "Не удалось скачать файл";

export interface DownloadableFile {
  id: string;
  filename: string;
  media_type: string;
  size: number;
}

/** The blob a download saves: verified pictures keep their sniffed type, the rest is octet-stream. */
export async function savedBlob(file: DownloadableFile, blob: Blob): Promise<Blob> {
  if (isPreviewableImageType(file.media_type) && blob.size <= IMAGE_PREVIEW_MAX_BYTES) {
    const verified = await verifyImageBlob(blob);
    if (verified) return verified;
  }
  return new Blob([blob], { type: "application/octet-stream" });
}

export function clickLink(url: string, name: string): void {
  const anchor = document.createElement("a");
  anchor.href = url;
  anchor.download = name;
  anchor.rel = "noopener";
  anchor.style.display = "none";
  document.body.append(anchor);
  anchor.click();
  anchor.remove();
}

/**
 * Saves a file the page made itself through the same download path; its link
 * lives `lifetimeMs`.
 */
export function saveMadeFile(blob: Blob, name: string, lifetimeMs: number, click: (url: string, name: string) => void = clickLink): void {
  const url = URL.createObjectURL(blob);
  click(url, name);
  setTimeout(() => URL.revokeObjectURL(url), lifetimeMs);
}

/**
 * One attachment's downloads: at most one at a time, its previous link revoked
 * before the next, and the last one revoked by `dispose` (when the card goes).
 */
export class AttachmentDownload {
  #link = "";
  #busy = false;
  #disposed = false;

  constructor(
    private readonly links: DownloadLinkCache = downloadLinks,
    private readonly click: (url: string, name: string) => void = clickLink,
  ) {}

  get busy(): boolean {
    return this.#busy;
  }

  /** Resolves with an error text to show, or "" (also when the result was stale). */
  async save(file: DownloadableFile, signal?: AbortSignal): Promise<string> {
    if (this.#busy || this.#disposed) return "";
    const snapshot = AccountGuard.snapshot();
    const current = () => !this.#disposed && !signal?.aborted && AccountGuard.isCurrent(snapshot);
    this.#busy = true;
    try {
      this.#revoke();
      const blob = await downloadFile(file, signal, ATTACHMENT_MAX_BYTES);
      if (!current()) return "";
      const saved = await savedBlob(file, blob);
      if (!current()) return "";
      this.#link = this.links.create(saved);
      this.click(this.#link, file.filename);
      return "";
    } catch (error) {
      return current() ? errorText(error, DOWNLOAD_FAILED) : "";
    } finally {
      this.#busy = false;
    }
  }

  dispose(): void {
    this.#disposed = true;
    this.#revoke();
  }

  #revoke(): void {
    if (this.#link) this.links.revoke(this.#link);
    this.#link = "";
  }
}
