// The pending circle's poster in the composer: its first frame, the centre
// square drawn at 512 x 512 as a JPEG. Drawn through the page's video lease
// like any other video, and given up after a few seconds.
import { openVideoLease } from "../video/lease.ts";
import { prepareVideoUrl } from "../video/prepare.ts";
import { probeVideo } from "../video/probe.ts";
import { verifyImageBlob } from "../preview/registry.ts";
import { CIRCLE_SIDE } from "./limits.ts";

export const POSTER_DRAW_MS = 8_000;
export const POSTER_QUALITY = 0.8;

/** The poster blob (a checked JPEG), or null when it could not be drawn in time. */
export async function drawCirclePoster(file: Blob, signal?: AbortSignal): Promise<Blob | null> {
  const lease = openVideoLease(() => {});
  const timer = setTimeout(() => lease.release(), POSTER_DRAW_MS);
  const onAbort = () => lease.release();
  signal?.addEventListener("abort", onAbort, { once: true });
  const video = document.createElement("video");
  try {
    const info = await probeVideo(file, lease.signal);
    if (!info || lease.released) return null;
    const url = await prepareVideoUrl(file, info, lease, true);
    lease.register(video);
    video.muted = true;
    video.preload = "auto";
    await new Promise<void>((resolve, reject) => {
      video.onloadeddata = () => resolve();
      video.onerror = () => reject(new Error("poster"));
      lease.signal.addEventListener("abort", () => reject(new Error("poster")), { once: true });
      video.src = url;
    });
    const side = Math.min(video.videoWidth, video.videoHeight);
    if (!(side > 0)) return null;
    const canvas = document.createElement("canvas");
    canvas.width = CIRCLE_SIDE;
    canvas.height = CIRCLE_SIDE;
    const g = canvas.getContext("2d");
    if (!g) return null;
    g.drawImage(video, (video.videoWidth - side) / 2, (video.videoHeight - side) / 2, side, side, 0, 0, CIRCLE_SIDE, CIRCLE_SIDE);
    const jpeg = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/jpeg", POSTER_QUALITY));
    if (!jpeg || lease.released) return null;
    return await verifyImageBlob(jpeg);
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener("abort", onAbort);
    lease.release();
  }
}
