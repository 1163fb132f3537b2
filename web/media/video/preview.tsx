// The video preview of a view: one lease, the whole chain of checks, and a
// player that loads nothing until the user asks for it.
import "./video.css";
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { isAbortError } from "../../net/abort.ts";
import { downloadFile } from "../../net/download.ts";
import { AccountGuard } from "../../net/tokens.ts";
import { errorText } from "../preview/format.ts";
import type { ServerFile } from "../preview/hooks.ts";
import { runPreviewTask } from "../preview/limiter.ts";
import { openVideoLease, resetVideoElement, type VideoLease } from "./lease.ts";
import { PREVIEW_WAIT_MS, VIDEO_MAX_BYTES } from "./limits.ts";
import { isPlayableVideoElement, prepareVideoUrl } from "./prepare.ts";
import { probeVideo, type VideoInfo } from "./probe.ts";

export const VIDEO_TOO_LARGE = "Просмотр видео доступен для файлов до 20 МБ. Оригинал можно скачать.";
export const VIDEO_REPLACED = "Открыто другое видео. Для ограничения памяти этот просмотр закрыт.";
export const VIDEO_LEASE_BUSY = "Предпросмотр временно занят";
export const VIDEO_ACCOUNT_CHANGED = "Аккаунт изменился. Откройте видео заново.";
export const VIDEO_PREVIEW_TIMEOUT = "Время ожидания видео истекло. Откройте его ещё раз или скачайте оригинал.";
export const VIDEO_NOT_RECOGNISED =
  "Просмотр поддерживает MP4/WebM до 10 минут и 4K. Формат, кодек или безопасные метаданные не распознаны; можно скачать оригинал.";
export const VIDEO_OPEN_FAILED = "Не удалось открыть видео. Можно скачать оригинал.";
export const VIDEO_PLAYBACK_FAILED = "Браузер не смог воспроизвести видео. Скачайте оригинал, если доверяете отправителю.";
export const VIDEO_PREPARING = "Подготовка безопасного просмотра…";
export const VIDEO_NOT_OPENED = "Видео не открыто";

export interface VideoPreview {
  url: string;
  error: string;
  busy: boolean;
  info: VideoInfo | null;
  /** Callback ref of a further video element that plays the URL. */
  ref: (element: HTMLVideoElement | null) => void;
  retry: () => void;
  /** Call when the player errors or a resize makes it unplayable. */
  failed: () => void;
}

interface State {
  url: string;
  error: string;
  busy: boolean;
  info: VideoInfo | null;
}

const IDLE: State = { url: "", error: "", busy: false, info: null };

/**
 * A local `File` (active unless told otherwise) or a message attachment
 * (downloaded; inactive unless told otherwise).
 */
export function useVideoPreview(file: File, local: true, active?: boolean): VideoPreview;
export function useVideoPreview(file: ServerFile, local: false, active?: boolean): VideoPreview;
export function useVideoPreview(file: File | ServerFile, local: boolean, active: boolean = local): VideoPreview {
  const [state, setState] = useState<State>(IDLE);
  const [attempt, setAttempt] = useState(0);
  const holder = useRef<{ lease: VideoLease | null; element: HTMLVideoElement | null; close: (text: string) => void }>({
    lease: null,
    element: null,
    close: () => {},
  });
  const server = local ? null : (file as ServerFile);
  const key = server ? JSON.stringify([server.id, server.size, server.media_type]) : file;

  useEffect(() => {
    holder.current.lease = null;
    if (!active) {
      setState(IDLE);
      return;
    }
    const size = file.size;
    if (!Number.isSafeInteger(size) || size <= 0 || size > VIDEO_MAX_BYTES) {
      setState({ ...IDLE, error: VIDEO_TOO_LARGE });
      return;
    }
    let live = true;
    let lease: VideoLease;
    // Set while this view lets go of its own lease, so its own release is not
    // taken for another video's.
    let closing = false;
    const close = (text: string) => {
      if (!live) return;
      closing = true;
      lease.release();
      setState({ ...IDLE, error: text });
    };
    try {
      lease = openVideoLease(() => {
        if (live && !closing) setState({ ...IDLE, error: VIDEO_REPLACED });
        closing = true;
      });
    } catch (error) {
      setState({ ...IDLE, error: errorText(error, VIDEO_LEASE_BUSY) });
      return;
    }
    holder.current = { lease, element: null, close };
    const snapshot = AccountGuard.snapshot();
    const unsubscribe = AccountGuard.subscribe(() => close(VIDEO_ACCOUNT_CHANGED));
    const timer = setTimeout(() => close(VIDEO_PREVIEW_TIMEOUT), PREVIEW_WAIT_MS);
    const current = () => live && !lease.released && AccountGuard.isCurrent(snapshot);

    setState({ ...IDLE, busy: true });
    runPreviewTask(lease.signal, async (signal) => {
      const blob = server ? await downloadFile({ id: server.id }, signal, VIDEO_MAX_BYTES) : (file as File);
      const info = await probeVideo(blob, signal);
      if (!info) throw new Error(VIDEO_NOT_RECOGNISED);
      const url = await prepareVideoUrl(blob, info, lease, false);
      return { url, info };
    }).then(
      ({ url, info }) => {
        clearTimeout(timer);
        if (current()) setState({ url, info, error: "", busy: false });
      },
      (error: unknown) => {
        clearTimeout(timer);
        if (!current() || isAbortError(error)) return;
        close(errorText(error, VIDEO_OPEN_FAILED));
      },
    );

    return () => {
      live = false;
      closing = true;
      clearTimeout(timer);
      unsubscribe();
      lease.release();
      if (holder.current.lease === lease) holder.current = { lease: null, element: null, close: () => {} };
    };
  }, [key, active, attempt]);

  const url = state.url;
  const ref = useCallback(
    (element: HTMLVideoElement | null) => {
      const slot = holder.current;
      if (slot.element && slot.element !== element) {
        slot.lease?.unregister(slot.element);
        resetVideoElement(slot.element);
      }
      slot.element = element;
      if (element && url && slot.lease && !slot.lease.released && slot.lease.url === url) {
        slot.lease.register(element);
        element.src = url;
      }
    },
    [url],
  );
  const retry = useCallback(() => setAttempt((n) => n + 1), []);
  const failed = useCallback(() => holder.current.close(VIDEO_PLAYBACK_FAILED), []);

  if (!active) return { ...IDLE, ref, retry, failed };
  return { ...state, ref, retry, failed };
}

/** "12 с · 1920 × 1080 · Воспроизведение только по нажатию" (duration rounded up). */
export function videoCaption(info: VideoInfo): string {
  return `${Math.ceil(info.duration)} с · ${info.width} × ${info.height} · Воспроизведение только по нажатию`;
}

export type VideoPreviewViewProps =
  | { file: File; local: true; name: string; active?: boolean }
  | { file: ServerFile; local: false; name: string; active?: boolean };

/** The player of a checked video, or its status; loads nothing before "Открыть видео". */
export function VideoPreviewView(props: VideoPreviewViewProps) {
  const [opened, setOpened] = useState(false);
  const active = (props.active ?? props.local) || opened;
  const preview = props.local ? useVideoPreview(props.file, true, active) : useVideoPreview(props.file, false, active);
  const { url, error, busy, info, ref, retry, failed } = preview;

  if (url && info) {
    const onResize = (event: Event) => {
      if (!isPlayableVideoElement(event.currentTarget as HTMLVideoElement)) failed();
    };
    return (
      <figure class="video-preview">
        <video ref={ref} controls playsInline preload="metadata" aria-label={`Видео ${props.name}`} onError={failed} onResize={onResize} />
        <figcaption>{videoCaption(info)}</figcaption>
      </figure>
    );
  }
  return (
    <div class="video-preview video-preview--status" role="status">
      <span>{busy ? VIDEO_PREPARING : error || VIDEO_NOT_OPENED}</span>
      {!busy && error ? (
        <button type="button" onClick={retry}>
          Повторить просмотр
        </button>
      ) : null}
      {!busy && !error && !active ? (
        <button type="button" onClick={() => setOpened(true)}>
          Открыть видео
        </button>
      ) : null}
    </div>
  );
}
