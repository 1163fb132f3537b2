// The files queued with the message being written, under the composer.
import { FileText, LoaderCircle, X } from "lucide-preact";
import { useState } from "preact/hooks";
import { formatFileSize } from "../../media/preview/format.ts";
import { useLocalThumbnail } from "../../media/preview/hooks.ts";
import { ATTACHMENTS_PER_MESSAGE, isPreviewableImageType } from "../../media/preview/limits.ts";
import type { QueueEntry } from "./uploadQueue.ts";

export interface AttachmentListProps {
  entries: readonly QueueEntry[];
  onRemove(key: number): void;
  onRetry(key: number): void;
  /** Given when the file has an editor; the button stays hidden otherwise. */
  canEdit?(entry: QueueEntry): boolean;
  onEdit?(key: number): void;
}

function Thumbnail({ file }: { file: File }) {
  const url = useLocalThumbnail(isPreviewableImageType(file.type) ? file : null);
  const [broken, setBroken] = useState("");
  if (url && broken !== url) return <img class="attachment-thumb" src={url} alt="" onError={() => setBroken(url)} />;
  return (
    <span class="attachment-thumb attachment-thumb--icon" aria-hidden="true">
      <FileText size={18} />
    </span>
  );
}

function Item({ entry, props }: { entry: QueueEntry; props: AttachmentListProps }) {
  const name = entry.file.name;
  return (
    <li class={"attachment-item attachment-item--" + entry.status}>
      <Thumbnail file={entry.file} />
      <button type="button" class="attachment-remove" aria-label={"Убрать " + name} title={"Убрать " + name} onClick={() => props.onRemove(entry.key)}>
        <X size={12} aria-hidden="true" />
      </button>
      <span class="attachment-name" title={name}>
        {name}
      </span>
      <span class="attachment-meta">
        <span class="attachment-size">{formatFileSize(entry.file.size)}</span>
        {entry.status === "uploading" && (
          <span class="attachment-state">
            <LoaderCircle size={12} class="spin" aria-hidden="true" /> Загрузка…
          </span>
        )}
        {entry.status === "ready" && <span class="attachment-state attachment-state--ready">Готово</span>}
        {entry.status === "failed" && (
          <button type="button" class="attachment-retry" aria-label={"Повторить загрузку " + name} onClick={() => props.onRetry(entry.key)}>
            Повторить
          </button>
        )}
        {props.onEdit && props.canEdit?.(entry) && (
          <button type="button" class="attachment-edit" aria-label={"Изменить " + name} onClick={() => props.onEdit?.(entry.key)}>
            Изменить
          </button>
        )}
      </span>
      {entry.error && (
        <span class="attachment-error" role="alert">
          {entry.error}
        </span>
      )}
    </li>
  );
}

export function AttachmentList(props: AttachmentListProps) {
  if (props.entries.length === 0) return null;
  return (
    <section class="attachment-list" aria-label="Вложения">
      <header class="attachment-list-head">
        <strong>
          Вложения {props.entries.length} / {ATTACHMENTS_PER_MESSAGE}
        </strong>
        <span>Отправятся вместе с сообщением</span>
      </header>
      <ul>
        {props.entries.map((entry) => (
          <Item key={entry.key} entry={entry} props={props} />
        ))}
      </ul>
    </section>
  );
}
