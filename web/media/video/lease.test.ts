import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { answerMetadata, wasPaused, watchVideoElements } from "./fakeVideo.ts";
import { isCurrentVideoLease, openVideoLease, releaseCurrentVideoLease, setVideoEditorBusy } from "./lease.ts";
import {
  VIDEO_BROWSER_CODEC,
  VIDEO_EDITOR_BUSY,
  VIDEO_INVALID,
  VIDEO_METADATA_MISMATCH,
  VIDEO_METADATA_TIMEOUT,
} from "./limits.ts";
import { prepareVideoUrl } from "./prepare.ts";
import { probeVideo, type VideoInfo } from "./probe.ts";
import { webm, webmInfo } from "./testVideos.ts";

const inspect = vi.hoisted(() => ({ fn: vi.fn(async () => {}) }));
vi.mock("./inspect.ts", () => ({ inspectVideoBitstream: inspect.fn }));

let created: Blob[];
let revoked: string[];
let videos: HTMLVideoElement[];
beforeEach(() => {
  created = [];
  revoked = [];
  let n = 0;
  vi.spyOn(URL, "createObjectURL").mockImplementation((blob) => (created.push(blob as Blob), `blob:page/${++n}`));
  vi.spyOn(URL, "revokeObjectURL").mockImplementation((url) => void revoked.push(url));
  videos = watchVideoElements();
  inspect.fn.mockReset();
  inspect.fn.mockImplementation(async () => {});
});
afterEach(() => {
  releaseCurrentVideoLease();
  setVideoEditorBusy(false);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("video lease", () => {
  it("a new lease releases the previous one once: aborted, elements reset, URL revoked, owner told", () => {
    const onRevoke = vi.fn();
    const first = openVideoLease(onRevoke);
    const player = document.createElement("video");
    player.src = "blob:page/x";
    first.register(player);
    first.url = "blob:page/x";
    const second = openVideoLease(() => {});
    expect(first.signal.aborted && first.released).toBe(true);
    expect(wasPaused(player)).toBe(true);
    expect(player.getAttribute("src")).toBeNull();
    expect(vi.mocked(HTMLMediaElement.prototype.load).mock.contexts).toContain(player);
    expect(revoked).toEqual(["blob:page/x"]);
    expect(onRevoke).toHaveBeenCalledTimes(1);
    first.release();
    expect(onRevoke).toHaveBeenCalledTimes(1);
    expect(isCurrentVideoLease(second)).toBe(true);
    releaseCurrentVideoLease();
    expect(isCurrentVideoLease(second)).toBe(false);
  });

  it("no lease opens while the editor is busy, and the current one stays", () => {
    const lease = openVideoLease(() => {});
    setVideoEditorBusy(true);
    expect(() => openVideoLease(() => {})).toThrow(VIDEO_EDITOR_BUSY);
    expect(isCurrentVideoLease(lease)).toBe(true);
  });
});

describe("prepareVideoUrl", () => {
  async function probed(durationMs = 10_000): Promise<{ blob: Blob; info: VideoInfo }> {
    const blob = webm({ info: webmInfo(durationMs) });
    return { blob, info: (await probeVideo(blob))! };
  }

  it("gives a URL of a typed copy once the browser agrees, and keeps it in the lease", async () => {
    const { blob, info } = await probed();
    const lease = openVideoLease(() => {});
    const url = prepareVideoUrl(blob, info, lease);
    const probe = await answerMetadata(videos, { width: 360, height: 640, duration: 10.3 });
    expect(await url).toBe("blob:page/1");
    expect(lease.url).toBe("blob:page/1");
    expect(created[0]!.type).toBe("video/webm");
    expect(inspect.fn).toHaveBeenCalledWith(blob, info, lease.signal, false);
    expect(probe.getAttribute("src")).toBeNull();
    expect(lease.elements.size).toBe(0);
    lease.release();
    expect(revoked).toEqual(["blob:page/1"]);
  });

  it.each([
    ["another pixel count", { width: 640, height: 368, duration: 10 }, VIDEO_METADATA_MISMATCH],
    ["a duration 1.5 s off", { width: 640, height: 360, duration: 11.5 }, VIDEO_METADATA_MISMATCH],
    ["an infinite duration", { width: 640, height: 360, duration: Number.POSITIVE_INFINITY }, VIDEO_METADATA_MISMATCH],
    ["an error event", "error" as const, VIDEO_BROWSER_CODEC],
  ])("refuses %s and revokes its URL", async (_name, metadata, text) => {
    const { blob, info } = await probed();
    const lease = openVideoLease(() => {});
    const url = prepareVideoUrl(blob, info, lease);
    await answerMetadata(videos, metadata);
    await expect(url).rejects.toThrow(text);
    expect(revoked).toEqual(["blob:page/1"]);
    expect(lease.url).toBe("");
  });

  it("allows 3 % of a long video's duration", async () => {
    const { blob, info } = await probed(100_000);
    const lease = openVideoLease(() => {});
    const url = prepareVideoUrl(blob, info, lease);
    await answerMetadata(videos, { width: 640, height: 360, duration: 102.9 });
    await expect(url).resolves.toBe("blob:page/1");
  });

  it("waits 8 s for the metadata", async () => {
    const { blob, info } = await probed();
    const lease = openVideoLease(() => {});
    vi.useFakeTimers();
    const url = prepareVideoUrl(blob, info, lease);
    const failure = expect(url).rejects.toThrow(VIDEO_METADATA_TIMEOUT);
    await vi.advanceTimersByTimeAsync(7_999);
    expect(revoked).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await failure;
  });

  it("refuses a record the probe did not give, a replaced lease and a second preparation", async () => {
    const { blob, info } = await probed();
    const lease = openVideoLease(() => {});
    await expect(prepareVideoUrl(blob, { ...info }, lease)).rejects.toThrow(VIDEO_INVALID);
    await expect(prepareVideoUrl(webm(), info, lease)).rejects.toThrow(VIDEO_INVALID);
    lease.url = "blob:page/other";
    await expect(prepareVideoUrl(blob, info, lease)).rejects.toThrow(VIDEO_INVALID);
    openVideoLease(() => {});
    await expect(prepareVideoUrl(blob, info, lease)).rejects.toThrow(VIDEO_INVALID);
    expect(inspect.fn).not.toHaveBeenCalled();
  });

  it("hands nothing to the browser when the bitstream check fails, and stops when the lease goes", async () => {
    const { blob, info } = await probed();
    inspect.fn.mockRejectedValueOnce(new Error(VIDEO_INVALID));
    await expect(prepareVideoUrl(blob, info, openVideoLease(() => {}))).rejects.toThrow(VIDEO_INVALID);
    expect(created).toEqual([]);

    const lease = openVideoLease(() => {});
    const url = prepareVideoUrl(blob, info, lease);
    await vi.waitFor(() => expect(videos.length).toBe(1));
    openVideoLease(() => {});
    await expect(url).rejects.toMatchObject({ name: "AbortError" });
    expect(revoked).toEqual(["blob:page/1"]);
  });
});
