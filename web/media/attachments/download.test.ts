import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bytes, installFetch, resetAccount } from "../../net/testKit.ts";
import { TokenStore } from "../../net/tokens.ts";
import { png } from "../preview/testImages.ts";
import { AttachmentDownload } from "./download.ts";
import { DOWNLOAD_LINK_LIFETIME_MS, DownloadLinkCache, type LinkPlatform } from "./downloadLinks.ts";

/** Object URLs and timers that the test can see and run. */
function fakePlatform() {
  let next = 0;
  const live = new Map<string, Blob>();
  const revoked: string[] = [];
  const timers = new Map<number, () => void>();
  const platform: LinkPlatform = {
    createObjectURL: (blob) => {
      const url = `blob:link-${++next}`;
      live.set(url, blob);
      return url;
    },
    revokeObjectURL: (url) => {
      live.delete(url);
      revoked.push(url);
    },
    setTimeout: (fn) => {
      timers.set(++next, fn);
      return next;
    },
    clearTimeout: (handle) => timers.delete(handle as number),
  };
  return { platform, live, revoked, timers };
}

describe("DownloadLinkCache", () => {
  it("keeps four links: a fifth revokes the oldest first, and each dies after its lifetime", () => {
    vi.useFakeTimers();
    try {
      const revoked: string[] = [];
      let n = 0;
      const cache = new DownloadLinkCache({
        createObjectURL: () => `blob:${++n}`,
        revokeObjectURL: (url) => revoked.push(url),
        setTimeout: (fn, ms) => setTimeout(fn, ms),
        clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
      });
      const links = [1, 2, 3, 4].map(() => cache.create(new Blob(["x"])));
      vi.advanceTimersByTime(1000);
      expect(revoked).toEqual([]);
      cache.create(new Blob(["x"]));
      cache.create(new Blob(["x"]));
      expect(revoked).toEqual([links[0], links[1]]);
      expect(cache.size).toBe(4);
      // Links 3 and 4 were made at 0 ms, 5 and 6 at 1,000 ms.
      vi.advanceTimersByTime(DOWNLOAD_LINK_LIFETIME_MS - 1000);
      expect(revoked).toEqual(["blob:1", "blob:2", "blob:3", "blob:4"]);
      vi.advanceTimersByTime(1000);
      expect(revoked).toEqual(["blob:1", "blob:2", "blob:3", "blob:4", "blob:5", "blob:6"]);
      expect(cache.size).toBe(0);
      // Revoking an unknown or already revoked link does nothing.
      cache.revoke("blob:1");
      cache.revoke("blob:elsewhere");
      expect(revoked).toHaveLength(6);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("AttachmentDownload", () => {
  const FILE = { id: "0b8f6c2e-1d2a-4c3b-9e4f-5a6b7c8d9e0f", filename: "отчёт.html", media_type: "text/html", size: 4 };

  beforeEach(() => {
    resetAccount();
    TokenStore.write("tok");
  });
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ["an HTML page", "text/html", bytes(4), "application/octet-stream"],
    ["an SVG picture", "image/svg+xml", bytes(4), "application/octet-stream"],
    ["a video", "video/mp4", bytes(4), "application/octet-stream"],
    ["bytes that claim to be a PNG", "image/png", bytes(40), "application/octet-stream"],
    ["a PNG that passes its check", "image/png", png(4, 3), "image/png"],
  ])("types %s as %s", async (_name, type, body, expected) => {
    installFetch(() => new Response(body, { headers: { "Content-Type": type } }));
    const { platform, live } = fakePlatform();
    const clicks: [string, string][] = [];
    const download = new AttachmentDownload(new DownloadLinkCache(platform), (url, name) => clicks.push([url, name]));
    expect(await download.save({ ...FILE, media_type: type })).toBe("");
    expect(clicks).toEqual([["blob:link-1", "отчёт.html"]]);
    expect(live.get("blob:link-1")?.type).toBe(expected);
  });

  it("revokes its previous link before the next and its last one when disposed", async () => {
    installFetch(() => new Response(bytes(4)));
    const { platform, revoked } = fakePlatform();
    const download = new AttachmentDownload(new DownloadLinkCache(platform), () => {});
    await download.save(FILE);
    await download.save(FILE);
    expect(revoked).toEqual(["blob:link-1"]);
    download.dispose();
    expect(revoked).toEqual(["blob:link-1", "blob:link-3"]);
  });

  it("shows the failure, and drops a result that arrives after an account change", async () => {
    installFetch(() => new Response(null, { status: 500 }));
    const download = new AttachmentDownload(new DownloadLinkCache(fakePlatform().platform), () => {});
    expect(await download.save(FILE)).toBe("Файл недоступен или удалён");

    const clicks: string[] = [];
    installFetch(async () => {
      TokenStore.write("other");
      return new Response(bytes(4));
    });
    const later = new AttachmentDownload(new DownloadLinkCache(fakePlatform().platform), (url) => clicks.push(url));
    expect(await later.save(FILE)).toBe("");
    expect(clicks).toEqual([]);
  });
});
