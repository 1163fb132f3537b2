// Video circles: short recorded clips, checked packet by packet before they
// are sent; a live-recorded WebM (open-ended clusters) is remuxed once.
import { abortError, isAbortError } from "../../net/abort.ts";
import { withVideoResultBuffer } from "./buffer.ts";
import { inspectVideoBitstream, loadMediaLibrary, withMediaInput } from "./inspect.ts";
import { METADATA_WAIT_MS, VIDEO_EDITOR_BUSY, VIDEO_INVALID, VIDEO_MAX_BYTES, videoFailure } from "./limits.ts";
import { enterVideoInfo, probeVideo, type VideoInfo } from "./probe.ts";

export const CIRCLE_MAX_PACKETS = 8_192;
export const CIRCLE_MAX_SECONDS = 60;
export const CIRCLE_MAX_FRAMES = 1_801;
export const CIRCLE_MAX_FPS = 31;
export const CIRCLE_MAX_LONG_SIDE = 1_280;
export const CIRCLE_MAX_SHORT_SIDE = 720;
export const CIRCLE_WAIT_MS = METADATA_WAIT_MS;
export const CIRCLE_FILE_NAME = "video-circle.webm";

class Tagged extends Error {
  constructor(readonly tag: string) {
    super(`${VIDEO_INVALID} [${tag}]`);
  }
}

/** A signal that aborts with the caller's or after `ms`; `expired` tells which. */
function deadline(signal: AbortSignal | undefined, ms: number) {
  const controller = new AbortController();
  let expired = false;
  const timer = setTimeout(() => {
    expired = true;
    controller.abort();
  }, ms);
  const onAbort = () => controller.abort();
  signal?.addEventListener("abort", onAbort, { once: true });
  if (signal?.aborted) controller.abort();
  return {
    signal: controller.signal,
    get expired() {
      return expired;
    },
    done() {
      clearTimeout(timer);
      signal?.removeEventListener("abort", onAbort);
    },
  };
}

const fmt = (n: number) => (Number.isFinite(n) ? String(Math.round(n * 1000) / 1000) : String(n));

/** Checks a recorded circle and gives its VideoInfo (entered for the blob). */
export async function inspectVideoCircle(blob: Blob, signal?: AbortSignal): Promise<VideoInfo> {
  if (!(blob.size >= 1 && blob.size <= VIDEO_MAX_BYTES)) throw videoFailure("size");
  const limit = deadline(signal, CIRCLE_WAIT_MS);
  try {
    const info = await withMediaInput(blob, limit.signal, async (input, lib) => {
      const tracks = await input.getTracks();
      const videos = tracks.filter((track) => track.isVideoTrack());
      const audios = tracks.filter((track) => track.isAudioTrack());
      if (tracks.length !== 2 || videos.length !== 1 || audios.length !== 1) {
        throw new Tagged(`tracks=${tracks.length} video=${videos.length} audio=${audios.length}`);
      }
      const video = await input.getPrimaryVideoTrack();
      const audio = await input.getPrimaryAudioTrack();
      if (!video || !audio) throw new Tagged("tracks=2 video=0 audio=0");
      const width = video.codedWidth;
      const height = video.codedHeight;
      const sizeOk =
        Number.isInteger(width) && Number.isInteger(height) && width >= 1 && height >= 1 && Math.max(width, height) <= CIRCLE_MAX_LONG_SIDE && Math.min(width, height) <= CIRCLE_MAX_SHORT_SIDE;
      const codecOk = (video.codec === "avc" || video.codec === "vp8" || video.codec === "vp9") && (audio.codec === "aac" || audio.codec === "opus");
      if (!sizeOk || !codecOk) throw new Tagged(`codec=${video.codec}/${audio.codec} ${width}x${height}`);

      let packets = 0;
      let bytes = 0;
      let end = 0;
      let frames = 0;
      let firstVideo = Number.POSITIVE_INFINITY;
      let lastVideo = Number.NEGATIVE_INFINITY;
      for (const track of [video, audio] as const) {
        let prev = Number.NEGATIVE_INFINITY;
        let last: number | null = null;
        const sink = new lib.EncodedPacketSink(track);
        for await (const packet of sink.packets(undefined, undefined, { verifyKeyPackets: false })) {
          if (limit.signal.aborted) throw abortError();
          packets += 1;
          bytes += packet.byteLength;
          if (packets > CIRCLE_MAX_PACKETS || bytes > VIDEO_MAX_BYTES) throw new Tagged("packets");
          const t = packet.timestamp;
          const d = packet.duration;
          const bad =
            !Number.isFinite(t) || !Number.isFinite(d) || t <= -1 || d < 0 || t + d > CIRCLE_MAX_SECONDS || (track === audio && t < prev);
          if (bad) throw new Tagged(`packet t=${fmt(t)} d=${fmt(d)} prev=${fmt(prev)}`);
          prev = t;
          last = t;
          end = Math.max(end, t + d);
          if (track === video) {
            frames += 1;
            if (frames > CIRCLE_MAX_FRAMES) throw new Tagged("frames");
            firstVideo = Math.min(firstVideo, t);
            lastVideo = Math.max(lastVideo, t);
          }
        }
        if (last === null || last < 0) throw new Tagged("empty-track");
      }
      if (!(end > 0)) throw new Tagged(`fps end=${fmt(end)}`);
      if (frames > 1) {
        const fps = (frames - 1) / (lastVideo - firstVideo);
        if (!(fps <= CIRCLE_MAX_FPS)) throw new Tagged(`fps ${fmt(fps)}`);
      }
      return { type: video.codec === "avc" ? "video/mp4" : "video/webm", width, height, duration: end, codec: video.codec } as const;
    });
    try {
      await inspectVideoBitstream(blob, info, limit.signal, true);
    } catch (error) {
      if (isAbortError(error)) throw error;
      throw new Tagged(`bitstream ${info.codec}`);
    }
    return enterVideoInfo(blob, { type: info.type, width: info.width, height: info.height, duration: info.duration });
  } catch (error) {
    if (signal?.aborted) throw abortError();
    if (limit.expired) throw videoFailure("timeout");
    if (error instanceof Tagged) throw error;
    if (isAbortError(error)) throw error;
    throw videoFailure("inspect");
  } finally {
    limit.done();
  }
}

/**
 * The circle as it may be sent: the blob itself when the preview probe also
 * accepts it, else a WebM remuxed without re-encoding into "video-circle.webm".
 */
export async function conformVideoCircle(blob: Blob, signal?: AbortSignal): Promise<Blob> {
  const info = await inspectVideoCircle(blob, signal);
  if (await probeVideo(blob, signal)) return blob;
  if (info.type !== "video/webm") {
    throw videoFailure(`generic-inspect-failed ${info.type} ${info.width}x${info.height} dur=${fmt(info.duration)}`);
  }
  const remuxed = await remuxWebm(blob, signal);
  const again = await inspectVideoCircle(remuxed, signal);
  const probed = await probeVideo(remuxed, signal);
  if (!probed || Math.abs(again.duration - info.duration) > 0.1 || Math.abs(probed.duration - info.duration) > 0.1) {
    throw videoFailure("remux-check");
  }
  return remuxed;
}

async function remuxWebm(blob: Blob, signal?: AbortSignal): Promise<File> {
  const lib = await loadMediaLibrary();
  const limit = deadline(signal, CIRCLE_WAIT_MS);
  try {
    return await withVideoResultBuffer((sink) =>
      withMediaInput(blob, limit.signal, async (input) => {
        const output = new lib.Output({ format: new lib.WebMOutputFormat(), target: new lib.StreamTarget(sink.writable as WritableStream<never>) });
        const conversion = await lib.Conversion.init({ input, output, copy: { mode: "forced", boundaryPolicy: "expand" }, showWarnings: false });
        if (!conversion.isValid || conversion.discardedTracks.length > 0) throw videoFailure("remux");
        const cancel = () => void conversion.cancel();
        limit.signal.addEventListener("abort", cancel, { once: true });
        try {
          await conversion.execute();
        } finally {
          limit.signal.removeEventListener("abort", cancel);
        }
        return new File([sink.bytes()], CIRCLE_FILE_NAME, { type: "video/webm" });
      }),
    );
  } catch (error) {
    if (signal?.aborted) throw abortError();
    if (limit.expired) throw videoFailure("timeout");
    // Our own failures and the busy buffer keep their texts; the library's become the generic one.
    if (error instanceof Error && (error.message.startsWith(VIDEO_INVALID) || error.message === VIDEO_EDITOR_BUSY)) throw error;
    throw videoFailure("remux");
  } finally {
    limit.done();
  }
}
