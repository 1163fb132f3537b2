// The bitstream check over a real file: the media library (its own lazy
// chunk) demultiplexes, our parsers check every packet.
import { abortError, isAbortError } from "../../net/abort.ts";
import { checkBitstream, type BitstreamSource } from "./bitstream.ts";
import { LIBRARY_CACHE_BYTES, VIDEO_CODEC_UNSUPPORTED, videoFailure } from "./limits.ts";
import type { VideoInfo } from "./probe.ts";

export type MediaLibrary = typeof import("mediabunny");

let library: Promise<MediaLibrary> | null = null;

/** Loads the media library once; a failed load may be tried again. */
export function loadMediaLibrary(): Promise<MediaLibrary> {
  if (!library) {
    library = import("mediabunny");
    library.catch(() => {
      library = null;
    });
  }
  return library;
}

function copyBytes(view: ArrayBufferView | ArrayBuffer | undefined | null): Uint8Array | null {
  if (!view) return null;
  if (view instanceof ArrayBuffer) return new Uint8Array(view.slice(0));
  return new Uint8Array(view.buffer.slice(view.byteOffset, view.byteOffset + view.byteLength));
}

/**
 * Opens `blob` with the media library and hands the tracks to `use`; the
 * library's input is disposed when `use` settles or the signal aborts.
 */
export async function withMediaInput<T>(
  blob: Blob,
  signal: AbortSignal | undefined,
  use: (input: InstanceType<MediaLibrary["Input"]>, lib: MediaLibrary) => Promise<T>,
): Promise<T> {
  if (signal?.aborted) throw abortError();
  const lib = await loadMediaLibrary();
  if (signal?.aborted) throw abortError();
  const input = new lib.Input({
    source: new lib.BlobSource(blob, { maxCacheSize: LIBRARY_CACHE_BYTES }),
    formats: [lib.MP4, lib.WEBM],
  });
  const onAbort = () => input.dispose();
  signal?.addEventListener("abort", onAbort, { once: true });
  try {
    return await use(input, lib);
  } finally {
    signal?.removeEventListener("abort", onAbort);
    input.dispose();
  }
}

/**
 * Demuxes every packet of the video track and checks the codec headers in
 * them against `info`. Fails with the generic failure, or with the
 * unsupported-codec text for a codec other than H.264, VP8 and VP9.
 */
export async function inspectVideoBitstream(blob: Blob, info: VideoInfo, signal?: AbortSignal, allowExtensions = false): Promise<void> {
  try {
    await withMediaInput(blob, signal, async (input, lib) => {
      const [videoTracks, audioTracks] = await Promise.all([input.getVideoTracks(), input.getAudioTracks()]);
      const video = await Promise.all(
        videoTracks.map(async (track) => {
          const config = track.codec === "avc" ? await track.getDecoderConfig() : null;
          return {
            codec: track.codec,
            description: copyBytes(config?.description as ArrayBufferView | ArrayBuffer | undefined),
            async *packets() {
              const sink = new lib.EncodedPacketSink(track);
              for await (const packet of sink.packets(undefined, undefined, { verifyKeyPackets: false })) yield packet.data;
            },
          };
        }),
      );
      const source: BitstreamSource = {
        audio: audioTracks.map((track) => ({ channels: track.numberOfChannels, sampleRate: track.sampleRate })),
        video,
      };
      await checkBitstream(source, info, allowExtensions, signal);
    });
  } catch (error) {
    if (signal?.aborted || isAbortError(error)) throw abortError();
    if (error instanceof Error && (error.message === VIDEO_CODEC_UNSUPPORTED || error.message.startsWith(videoFailure().message))) throw error;
    // The library's own errors on a damaged file.
    throw videoFailure();
  }
}
