// A message's attachments one at a time, full screen. Pictures are shown only
// through the preview pipeline and MP4/WebM videos only through the safe video
// player; everything else (and a picture that fails its check) is an info
// block with its download. Nothing is opened or played automatically.
import { ChevronLeft, ChevronRight, Download, FileText, Film, LoaderCircle, X } from "lucide-preact";
import { useState } from "preact/hooks";
import { AttachmentDialog } from "../dialogs/AttachmentDialog.tsx";
import { formatFileSize } from "../preview/format.ts";
import { useImagePreview } from "../preview/hooks.ts";
import { isPreviewableImageType } from "../preview/limits.ts";
import { isVideoType } from "../video/limits.ts";
import { VideoPreviewView } from "../video/preview.tsx";
import type { DownloadableFile } from "./download.ts";
import { useDownload } from "./useDownload.ts";

export const NO_SAFE_VIEW = "Для этого формата безопасный просмотр недоступен. Скачайте файл, только если доверяете отправителю.";

export interface AttachmentViewerProps {
  attachments: readonly DownloadableFile[];
  start: number;
  onClose(): void;
}

const fileKey = (file: DownloadableFile) => `${file.id}|${file.size}|${file.media_type}`;

function InfoBlock({ file, busy, error }: { file: DownloadableFile; busy?: boolean; error?: string }) {
  const Icon = /^video\//i.test(file.media_type) ? Film : FileText;
  return (
    <div class="viewer-info">
      {busy ? <LoaderCircle size={36} class="spin" aria-hidden="true" /> : <Icon size={36} aria-hidden="true" />}
      {busy ? (
        <>
          <p class="viewer-info-name">Загрузка изображения…</p>
          <p class="viewer-info-note">Оно останется внутри чата</p>
        </>
      ) : (
        <>
          <p class="viewer-info-name">{file.filename}</p>
          <p class="viewer-info-note" role="note">
            {error || NO_SAFE_VIEW}
          </p>
        </>
      )}
      <p class="viewer-info-size">{formatFileSize(file.size)}</p>
    </div>
  );
}

function PictureStage({ file }: { file: DownloadableFile }) {
  const preview = useImagePreview(file, true);
  if (preview.url) return <img class="viewer-picture" src={preview.url} alt={file.filename} decoding="async" onError={preview.failed} />;
  return <InfoBlock file={file} busy={preview.busy || !preview.error} error={preview.error} />;
}

// Opening the viewer on a video is the user's request to see it: it is
// prepared at once, but still plays only when pressed.
function VideoStage({ file }: { file: DownloadableFile }) {
  return (
    <div class="viewer-video">
      <VideoPreviewView file={file} local={false} name={file.filename} active />
    </div>
  );
}

function Stage({ file }: { file: DownloadableFile }) {
  if (isPreviewableImageType(file.media_type)) return <PictureStage file={file} />;
  if (isVideoType(file.media_type.toLowerCase())) return <VideoStage file={file} />;
  return <InfoBlock file={file} />;
}

function Footer({ file }: { file: DownloadableFile }) {
  const { save, saving, error } = useDownload(file);
  return (
    <footer class="viewer-footer">
      <span class="viewer-size">{formatFileSize(file.size)}</span>
      <span class="viewer-note">Файл не открывается автоматически</span>
      {error && (
        <span class="viewer-error" role="alert">
          {error}
        </span>
      )}
      <button type="button" class="viewer-download" disabled={saving} onClick={save}>
        {saving ? <LoaderCircle size={16} class="spin" aria-hidden="true" /> : <Download size={16} aria-hidden="true" />}
        {saving ? "Сохранение…" : "Скачать"}
      </button>
    </footer>
  );
}

export function AttachmentViewer({ attachments, start, onClose }: AttachmentViewerProps) {
  const count = attachments.length;
  const [at, setAt] = useState(() => Math.min(Math.max(0, start), count - 1));
  const file = attachments[at];
  if (!file) return null;
  // Movement stops at both ends.
  const move = (step: -1 | 1) => setAt((i) => Math.min(Math.max(0, i + step), count - 1));
  const key = fileKey(file);
  return (
    <AttachmentDialog label="Просмотр вложений" variant="viewer" onClose={onClose} onArrow={move}>
      <div class="viewer">
        <header class="viewer-header">
          <span class="viewer-name" title={file.filename}>
            {file.filename}
          </span>
          <span class="viewer-position">
            {at + 1} из {count}
          </span>
          <button type="button" class="viewer-close" aria-label="Закрыть просмотр" onClick={onClose}>
            <X size={20} aria-hidden="true" />
          </button>
        </header>
        <div class="viewer-stage">
          <button type="button" class="viewer-step" aria-label="Предыдущее вложение" disabled={at === 0} onClick={() => move(-1)}>
            <ChevronLeft size={28} aria-hidden="true" />
          </button>
          <div class="viewer-content">
            <Stage key={key} file={file} />
          </div>
          <button type="button" class="viewer-step" aria-label="Следующее вложение" disabled={at === count - 1} onClick={() => move(1)}>
            <ChevronRight size={28} aria-hidden="true" />
          </button>
        </div>
        <Footer key={key} file={file} />
      </div>
    </AttachmentDialog>
  );
}
