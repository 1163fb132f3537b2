// The last step before a video reaches the page: the bitstream check, then a
// private object URL whose metadata the browser must read as we did.
import { abortError } from "../../net/abort.ts";
import { inspectVideoBitstream } from "./inspect.ts";
import { isCurrentVideoLease, resetVideoElement, type VideoLease } from "./lease.ts";
import {
  isAllowedFrameSize,
  METADATA_WAIT_MS,
  VIDEO_BROWSER_CODEC,
  VIDEO_MAX_BYTES,
  VIDEO_MAX_SECONDS,
  VIDEO_METADATA_MISMATCH,
  VIDEO_METADATA_TIMEOUT,
  videoFailure,
} from "./limits.ts";
import { isProbedVideo, type VideoInfo } from "./probe.ts";

/** Whether the element's own view of its video is within the preview limits. */
export function isPlayableVideoElement(element: HTMLVideoElement): boolean {
  const { videoWidth, videoHeight, duration } = element;
  return isAllowedFrameSize(videoWidth, videoHeight) && Number.isFinite(duration) && duration > 0 && duration <= VIDEO_MAX_SECONDS;
}

function waitForMetadata(element: HTMLVideoElement, signal: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    const done = (settle: () => void) => {
      clearTimeout(timer);
      element.removeEventListener("loadedmetadata", onMetadata);
      element.removeEventListener("error", onError);
      signal.removeEventListener("abort", onAbort);
      settle();
    };
    const onMetadata = () => done(resolve);
    const onError = () => done(() => reject(new Error(VIDEO_BROWSER_CODEC)));
    const onAbort = () => done(() => reject(abortError()));
    const timer = setTimeout(() => done(() => reject(new Error(VIDEO_METADATA_TIMEOUT))), METADATA_WAIT_MS);
    element.addEventListener("loadedmetadata", onMetadata);
    element.addEventListener("error", onError);
    signal.addEventListener("abort", onAbort);
  });
}

/**
 * Gives the object URL of a probed video once the bitstream check passed and
 * the browser read the same size and duration. The URL stays in the lease.
 */
export async function prepareVideoUrl(blob: Blob, info: VideoInfo, lease: VideoLease, allowExtensions = false): Promise<string> {
  if (!isCurrentVideoLease(lease) || lease.url || !isProbedVideo(blob, info) || blob.size > VIDEO_MAX_BYTES) throw videoFailure();
  await inspectVideoBitstream(blob, info, lease.signal, allowExtensions);
  if (lease.signal.aborted || !isCurrentVideoLease(lease) || lease.url) throw abortError();

  const url = URL.createObjectURL(new Blob([blob], { type: info.type }));
  lease.url = url;
  const probe = document.createElement("video");
  probe.preload = "metadata";
  probe.playsInline = true;
  probe.muted = true;
  lease.register(probe);
  try {
    probe.src = url;
    await waitForMetadata(probe, lease.signal);
    const slack = Math.max(1, info.duration * 0.03);
    const sameSize = probe.videoWidth * probe.videoHeight === info.width * info.height;
    if (!sameSize || !(Math.abs(probe.duration - info.duration) <= slack) || !isPlayableVideoElement(probe)) {
      throw new Error(VIDEO_METADATA_MISMATCH);
    }
    return url;
  } catch (error) {
    // Nothing that failed keeps a URL.
    if (lease.url === url) {
      URL.revokeObjectURL(url);
      lease.url = "";
    }
    throw error;
  } finally {
    lease.unregister(probe);
    resetVideoElement(probe);
  }
}
