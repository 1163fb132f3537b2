// The files of a message as cards: pictures get a preview once they come near
// the visible area, MP4 and WebM videos the safe player (loaded only when the
// user opens it), everything else an info card; every card can be saved.
import "./gallery.css";
import { Download, FileText, Film, Image as ImageIcon, LoaderCircle, Maximize2 } from "lucide-preact";
import type { RefObject } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { AccountGuard } from "../../net/tokens.ts";
import { formatFileSize } from "../preview/format.ts";
import { PREVIEW_UNAVAILABLE, useImagePreview } from "../preview/hooks.ts";
import { ATTACHMENTS_PER_MESSAGE, isPreviewableImageType } from "../preview/limits.ts";
import { isVideoType } from "../video/limits.ts";
import { VideoPreviewView } from "../video/preview.tsx";
import type { DownloadableFile } from "./download.ts";
import { useDownload } from "./useDownload.ts";
import { AttachmentViewer } from "./AttachmentViewer.tsx";

export type GalleryAttachment = DownloadableFile;

export interface MessageGalleryProps {
  attachments: readonly GalleryAttachment[];
  /** Opens another viewer at this attachment; without it the gallery shows its own. */
  onOpen?(index: number, attachments: readonly GalleryAttachment[]): void;
}

export const PREVIEW_MARGIN_PX = 150;

export const isVideo = (type: string) => /^video\//i.test(type);

/** A video the safe player may try; any other video stays a file to download. */
export const isPlayableVideoCandidate = (type: string) => isVideoType(type.toLowerCase());

/** True once the element came within the margin of its scroll container's visible area. */
export function useNearViewport(ref: RefObject<Element>, margin = PREVIEW_MARGIN_PX): boolean {
  const [near, setNear] = useState(false);
  useEffect(() => {
    const el = ref.current;
    if (!el || near) return;
    if (typeof IntersectionObserver === "undefined") {
      setNear(true);
      return;
    }
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) {
          setNear(true);
          observer.disconnect();
        }
      },
      { root: scrollParent(el), rootMargin: `${margin}px 0px` },
    );
    observer.observe(el);
    return () => observer.disconnect();
  }, [near]);
  return near;
}

function scrollParent(el: Element): Element | null {
  for (let node = el.parentElement; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === "auto" || overflow === "scroll") return node;
  }
  return null;
}

/** Previews stop for good once the account changes; a new gallery starts afresh. */
function usePreviewsAllowed(): boolean {
  const [snapshot] = useState(() => AccountGuard.snapshot());
  const [allowed, setAllowed] = useState(() => AccountGuard.isCurrent(snapshot));
  useEffect(() => {
    const check = () => {
      if (!AccountGuard.isCurrent(snapshot)) setAllowed(false);
    };
    check();
    return AccountGuard.subscribe(check);
  }, []);
  return allowed;
}

interface CardProps {
  file: GalleryAttachment;
  previewsAllowed: boolean;
  onOpen(): void;
}

function DownloadButton({ file, saving, onSave }: { file: GalleryAttachment; saving: boolean; onSave(): void }) {
  return (
    <button type="button" class="gallery-download" aria-label={"Скачать " + file.filename} disabled={saving} onClick={onSave}>
      {saving ? <LoaderCircle size={14} class="spin" aria-hidden="true" /> : <Download size={14} aria-hidden="true" />}
      {saving ? "Сохранение…" : "Скачать"}
    </button>
  );
}

function PictureCard({ file, previewsAllowed, onOpen }: CardProps) {
  const card = useRef<HTMLElement>(null);
  const near = useNearViewport(card);
  const preview = useImagePreview(file, previewsAllowed && near);
  const { save, saving, error } = useDownload(file);
  return (
    <figure ref={card} class="gallery-card gallery-card--picture">
      <button type="button" class="gallery-preview" aria-label={"Открыть " + file.filename} onClick={onOpen}>
        {preview.url ? (
          <img src={preview.url} alt={file.filename} loading="lazy" decoding="async" onError={preview.failed} />
        ) : (
          <span class="gallery-placeholder" title={preview.error || undefined}>
            {preview.busy ? <LoaderCircle size={22} class="spin" aria-hidden="true" /> : <ImageIcon size={22} aria-hidden="true" />}
            {!preview.busy && <span>{preview.error ? PREVIEW_UNAVAILABLE : "Открыть изображение"}</span>}
          </span>
        )}
      </button>
      <figcaption class="gallery-info">
        <span class="gallery-name" title={file.filename}>
          {file.filename}
        </span>
        <span class="gallery-size">{formatFileSize(file.size)}</span>
        <DownloadButton file={file} saving={saving} onSave={save} />
      </figcaption>
      {error && (
        <p class="gallery-error" role="alert">
          {error}
        </p>
      )}
    </figure>
  );
}

function VideoCard({ file, onOpen }: CardProps) {
  const { save, saving, error } = useDownload(file);
  return (
    <figure class="gallery-card gallery-card--video">
      <div class="gallery-video">
        <VideoPreviewView file={file} local={false} name={file.filename} />
      </div>
      <figcaption class="gallery-info">
        <span class="gallery-name" title={file.filename}>
          {file.filename}
        </span>
        <button type="button" class="gallery-expand" aria-label={"Открыть " + file.filename} title={"Открыть " + file.filename} onClick={onOpen}>
          <Maximize2 size={14} aria-hidden="true" />
        </button>
        <span class="gallery-size">{formatFileSize(file.size)} · Видео</span>
        <DownloadButton file={file} saving={saving} onSave={save} />
      </figcaption>
      {error && (
        <p class="gallery-error" role="alert">
          {error}
        </p>
      )}
    </figure>
  );
}

function FileCard({ file, onOpen }: CardProps) {
  const video = isVideo(file.media_type);
  const { save, saving, error } = useDownload(file);
  const Icon = video ? Film : FileText;
  return (
    <figure class="gallery-card gallery-card--file">
      <button type="button" class="gallery-file-icon" aria-label={"Открыть " + file.filename} onClick={onOpen}>
        <Icon size={26} aria-hidden="true" />
      </button>
      <figcaption class="gallery-info">
        <span class="gallery-name" title={file.filename}>
          {file.filename}
        </span>
        <span class="gallery-size">
          {formatFileSize(file.size)} · {video ? "Видео" : "Файл"}
        </span>
        <DownloadButton file={file} saving={saving} onSave={save} />
      </figcaption>
      {error && (
        <p class="gallery-error" role="alert">
          {error}
        </p>
      )}
    </figure>
  );
}

export function MessageGallery({ attachments, onOpen }: MessageGalleryProps) {
  const previewsAllowed = usePreviewsAllowed();
  const [viewing, setViewing] = useState<number | null>(null);
  const shown = attachments.slice(0, ATTACHMENTS_PER_MESSAGE);
  if (shown.length === 0) return null;
  const openAt = onOpen ?? ((index: number) => setViewing(index));
  return (
    <div class="message-gallery" role="group" aria-label="Вложения сообщения">
      {viewing !== null && viewing < shown.length && <AttachmentViewer attachments={shown} start={viewing} onClose={() => setViewing(null)} />}
      {shown.map((file, index) => {
        // A card is made afresh when its file changes.
        const key = `${file.id}|${file.size}|${file.media_type}`;
        const open = () => openAt(index, shown);
        if (isPreviewableImageType(file.media_type)) return <PictureCard key={key} file={file} previewsAllowed={previewsAllowed} onOpen={open} />;
        if (isPlayableVideoCandidate(file.media_type)) return <VideoCard key={key} file={file} previewsAllowed={previewsAllowed} onOpen={open} />;
        return <FileCard key={key} file={file} previewsAllowed={previewsAllowed} onOpen={open} />;
      })}
    </div>
  );
}
