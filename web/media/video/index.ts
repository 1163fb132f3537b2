/**
 * Safe video inspection and preview: no video from a message or the user's
 * disk reaches the browser's decoder until its container was walked within a
 * fixed budget, every packet's codec headers were checked against the
 * container's size, and the browser read the same metadata from a private
 * object URL. One video is prepared or shown at a time page-wide.
 *
 * Checking
 *   probeVideo(blob, signal?)   -> Promise<VideoInfo | null>. MP4 (box walk) or WebM (EBML
 *                                walk); null for an empty file, one over 20 MiB or any
 *                                structural fault; an abort rejects with the AbortError.
 *                                Reads at most 512 KiB and visits at most 1,024 elements.
 *   VideoInfo                   frozen {type, width, height, duration (s)}; later steps take
 *                                a blob only with the very record the probe gave for it.
 *   inspectVideoBitstream(blob, info, signal?, allowExtensions = false) -> Promise<void>.
 *                                Demuxes every packet through the media library (its own lazy
 *                                chunk) and checks avcC, NAL units, SPS (with cropping), VP8
 *                                key frames and VP9 headers and superframes. Fails with
 *                                VIDEO_INVALID or VIDEO_CODEC_UNSUPPORTED. allowExtensions is
 *                                true only for video circles (NAL types 14, 15, 20).
 *   isVideoType(type), isAllowedFrameSize(w, h), isPlayableVideoElement(video).
 *
 * The page's one video lease
 *   openVideoLease(onRevoke)    releases the current lease and makes a new one current; throws
 *                                VIDEO_EDITOR_BUSY while setVideoEditorBusy(true) holds.
 *   lease.release()             aborts, stops and empties every registered element, revokes
 *                                the URL, calls onRevoke; again does nothing.
 *   releaseCurrentVideoLease()  for the video editor before it starts.
 *   prepareVideoUrl(blob, info, lease, allowExtensions = false) -> object URL (kept in the
 *                                lease) once the bitstream check and the browser's metadata
 *                                (same pixel count, duration within max(1 s, 3 %), 8 s wait)
 *                                agree. Nothing that failed keeps a URL.
 *
 * Views
 *   useVideoPreview(file, local, active?) -> {url, error, busy, info, ref, retry, failed}.
 *                                A local File (active by default) or a message attachment
 *                                {id, size, media_type} (downloaded; inactive by default).
 *                                Give `ref` to the player; call `failed` on its error or on a
 *                                resize that makes it unplayable.
 *   <VideoPreviewView file local name active? /> the player with its caption, or its status;
 *                                loads nothing before "Открыть видео" unless active.
 *   videoCaption(info)          "13 с · 640 × 360 · Воспроизведение только по нажатию".
 *
 * Video circles
 *   inspectVideoCircle(blob, signal?) -> Promise<VideoInfo>: a recorded circle (two tracks,
 *                                at most 60 s, 31 fps, 1280 x 720) with its bitstream checked.
 *   conformVideoCircle(blob, signal?) -> Promise<Blob>: the blob itself when probeVideo also
 *                                accepts it, else a WebM remuxed into "video-circle.webm".
 *                                Fails with VIDEO_INVALID plus a tag in square brackets.
 */
export {
  isAllowedDuration,
  isAllowedFrameSize,
  isVideoType,
  VIDEO_BROWSER_CODEC,
  VIDEO_CODEC_UNSUPPORTED,
  VIDEO_EDITOR_BUSY,
  VIDEO_INVALID,
  VIDEO_MAX_BYTES,
  VIDEO_MAX_SECONDS,
  VIDEO_METADATA_MISMATCH,
  VIDEO_METADATA_TIMEOUT,
  type VideoType,
} from "./limits.ts";
export { probeVideo, isProbedVideo, type VideoInfo } from "./probe.ts";
export { inspectVideoBitstream } from "./inspect.ts";
export { isVideoEditorBusy, openVideoLease, releaseCurrentVideoLease, setVideoEditorBusy, type VideoLease } from "./lease.ts";
export { isPlayableVideoElement, prepareVideoUrl } from "./prepare.ts";
export {
  useVideoPreview,
  videoCaption,
  VideoPreviewView,
  VIDEO_ACCOUNT_CHANGED,
  VIDEO_LEASE_BUSY,
  VIDEO_NOT_OPENED,
  VIDEO_NOT_RECOGNISED,
  VIDEO_OPEN_FAILED,
  VIDEO_PLAYBACK_FAILED,
  VIDEO_PREPARING,
  VIDEO_PREVIEW_TIMEOUT,
  VIDEO_REPLACED,
  VIDEO_TOO_LARGE,
  type VideoPreview,
  type VideoPreviewViewProps,
} from "./preview.tsx";
