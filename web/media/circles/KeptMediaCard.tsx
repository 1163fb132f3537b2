// Kept media of forwarded and saved copies: a card per item with its name and
// size. Circles play in place; pictures and videos open through the safe
// preview, one kept preview at a time; "Скачать" saves the checked bytes.
import "./circles.css";
import { useEffect, useState } from "preact/hooks";
import { fetchRetainedMedia, readRetainedMedia, RETAINED_MEDIA_PER_ITEM, type RetainedMedia } from "../../net/relay/index.ts";
import { formatFileSize } from "../preview/format.ts";
import { createPreviewUrl, releasePreviewUrl, verifyImageBlob } from "../preview/registry.ts";
import { VideoPreviewView } from "../video/preview.tsx";
import { VoiceNotePlayer } from "../voice/player.tsx";
import { VideoCirclePlayer } from "./VideoCirclePlayer.tsx";

export const KEPT_TEXTS = {
  open: "Открыть вложение",
  close: "Закрыть просмотр",
  download: "Скачать",
  downloading: "Загрузка…",
  unavailable: "Вложение недоступно",
  noSafePreview: "Безопасный просмотр недоступен; скачайте файл",
  noImage: "Изображение недоступно",
} as const;

export const DOWNLOAD_LINKS_KEPT = 4;
export const DOWNLOAD_LINK_MS = 30_000;

/** Download links: at most four alive, each revoked after 30 s. */
const downloadLinks: { url: string; timer: ReturnType<typeof setTimeout> }[] = [];

function keepDownloadLink(url: string): void {
  while (downloadLinks.length >= DOWNLOAD_LINKS_KEPT) {
    const oldest = downloadLinks.shift()!;
    clearTimeout(oldest.timer);
    URL.revokeObjectURL(oldest.url);
  }
  const entry = {
    url,
    timer: setTimeout(() => {
      const at = downloadLinks.indexOf(entry);
      if (at >= 0) downloadLinks.splice(at, 1);
      URL.revokeObjectURL(url);
    }, DOWNLOAD_LINK_MS),
  };
  downloadLinks.push(entry);
}

/** The one open kept preview's closer. */
let openPreview: (() => void) | null = null;

type Preview = { kind: "image"; url: string } | { kind: "video"; file: File } | null;

const isPicture = (item: RetainedMedia) => item.kind === "sticker" || item.media_type.startsWith("image/");
const isVideo = (item: RetainedMedia) => item.kind === "file" && !item.video_circle && (item.media_type === "video/mp4" || item.media_type === "video/webm");

export function KeptMediaCard({ item }: { item: RetainedMedia }) {
  const [preview, setPreview] = useState<Preview>(null);
  const [busy, setBusy] = useState<"open" | "download" | null>(null);
  const [error, setError] = useState("");
  const name = item.sticker_name ?? item.filename;

  // One stable closer per card, so the page-wide open preview can name it.
  const [close] = useState(() => {
    const closeThis = () => {
      setPreview((current) => {
        if (current?.kind === "image") releasePreviewUrl(current.url);
        return null;
      });
      if (openPreview === closeThis) openPreview = null;
    };
    return closeThis;
  });
  useEffect(() => () => close(), []);

  const open = async () => {
    if (preview) return close();
    if (busy) return;
    openPreview?.();
    openPreview = close;
    setBusy("open");
    setError("");
    try {
      const blob = await fetchRetainedMedia(item);
      if (openPreview !== close) return;
      if (isPicture(item)) {
        const verified = await verifyImageBlob(blob);
        if (!verified) throw new Error(KEPT_TEXTS.noSafePreview);
        setPreview({ kind: "image", url: createPreviewUrl(verified, close) });
      } else {
        setPreview({ kind: "video", file: new File([blob], item.filename, { type: item.media_type }) });
      }
    } catch (failure) {
      if (openPreview === close) openPreview = null;
      setError(failure instanceof Error && failure.message === KEPT_TEXTS.noSafePreview ? failure.message : KEPT_TEXTS.unavailable);
    } finally {
      setBusy(null);
    }
  };

  const download = async () => {
    if (busy) return;
    setBusy("download");
    setError("");
    try {
      const blob = await fetchRetainedMedia(item);
      // Saved as plain bytes: nothing the server typed can open in this origin.
      const url = URL.createObjectURL(new Blob([blob], { type: "application/octet-stream" }));
      keepDownloadLink(url);
      const link = document.createElement("a");
      link.href = url;
      link.download = item.filename;
      link.rel = "noopener";
      link.click();
    } catch {
      setError(KEPT_TEXTS.unavailable);
    } finally {
      setBusy(null);
    }
  };

  const circle = item.kind === "file" && item.video_circle ? item.video_circle : null;
  return (
    <div class="kept-media" data-kind={item.kind}>
      <div class="kept-media-head">
        <span class="kept-media-name">{name}</span>
        <span class="kept-media-size">{formatFileSize(item.size)}</span>
      </div>
      {circle && <VideoCirclePlayer source={{ ref: { kind: "retained", binding_id: item.binding_id }, meta: circle }} />}
      {item.kind === "voice" && (
        <VoiceNotePlayer
          identity={"kept:" + item.binding_id}
          durationMs={item.duration_ms!}
          waveform={item.waveform}
          // The player checks the size and types the audio itself.
          read={(signal) => fetchRetainedMedia(item, signal)}
        />
      )}
      {preview?.kind === "image" && (
        <div class="kept-media-preview">
          <img src={preview.url} alt={name} onError={() => (close(), setError(KEPT_TEXTS.noImage))} />
        </div>
      )}
      {preview?.kind === "video" && (
        <div class="kept-media-preview">
          <VideoPreviewView file={preview.file} local name={name} />
        </div>
      )}
      <div class="kept-media-actions">
        {!circle && (isPicture(item) || isVideo(item)) && (
          <button type="button" disabled={busy === "open"} onClick={() => void open()}>
            {preview ? KEPT_TEXTS.close : KEPT_TEXTS.open}
          </button>
        )}
        <button type="button" disabled={busy === "download"} onClick={() => void download()}>
          {busy === "download" ? KEPT_TEXTS.downloading : KEPT_TEXTS.download}
        </button>
      </div>
      {error && (
        <p class="video-circle-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

/** The checked items of a copy (at most seven), or null when any fails its check. */
export function readKeptMedia(value: unknown): RetainedMedia[] | null {
  if (value === undefined || value === null) return [];
  if (!Array.isArray(value) || value.length > RETAINED_MEDIA_PER_ITEM) return null;
  try {
    return value.map((entry) => readRetainedMedia(entry));
  } catch {
    return null;
  }
}

export function KeptMediaList({ value }: { value: unknown }) {
  const items = readKeptMedia(value);
  if (items === null)
    return (
      <p class="video-circle-error" role="alert">
        {KEPT_TEXTS.unavailable}
      </p>
    );
  if (items.length === 0) return null;
  return (
    <div class="kept-media-list">
      {items.map((item) => (
        <KeptMediaCard key={item.binding_id} item={item} />
      ))}
    </div>
  );
}
