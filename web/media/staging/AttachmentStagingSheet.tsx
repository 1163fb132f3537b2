// The sheet where chosen attachments wait before they join the message:
// previews, names, removal and the caption. Nothing leaves the device here;
// the composer owns the entries and the limits and gets every decision back
// through the callbacks.
//
// A video-looking file is previewed through the safe video player, which
// reads nothing before "Открыть видео". The notice of the video editor's
// media library joins this sheet with its licence notices.
import { Crop, FileText, Film, Plus, Scissors, X } from "lucide-preact";
import { useMemo, useState } from "preact/hooks";
import { AttachmentDialog } from "../dialogs/AttachmentDialog.tsx";
import { LazyVideoEditor } from "../editors/video/LazyVideoEditor.tsx";
import { DocumentTextPreview } from "../preview/DocumentTextPreview.tsx";
import { formatFileSize } from "../preview/format.ts";
import { useLocalThumbnail } from "../preview/hooks.ts";
import { FILE_NAME_MAX_LENGTH } from "../preview/limits.ts";
import { VideoPreviewView } from "../video/preview.tsx";
import { PhotoEditorDialog } from "../photo/PhotoEditorDialog.tsx";
import "./staging.css";

export interface StagedEntry {
  key: number;
  /** The name the file will carry. */
  name: string;
  file: File;
}

export type ChooseSource = "gallery" | "file";

export interface AttachmentStagingSheetProps {
  entries: readonly StagedEntry[];
  caption: string;
  maxLength: number;
  error: string;
  busy: boolean;
  /** How many attachments the message may still take. */
  remaining: number;
  /** Editing one attachment already in the message. */
  replacing: boolean;
  onClose(): void;
  onChoose(source: ChooseSource): void;
  onRemove(key: number): void;
  onClear(): void;
  onRename(key: number, name: string): void;
  onReplace(key: number, file: File): void;
  onCaption(caption: string): void;
  onConfirm(): void;
}

const VIDEO_NAME = /\.(mp4|webm)$/i;

/** A declared video type, or a name that says so when the type does not. */
export function isVideoLike(file: { type: string }, name: string): boolean {
  return file.type.toLowerCase().startsWith("video/") || VIDEO_NAME.test(name);
}

const PICTURE_NAME = /\.(png|jpe?g|gif|webp)$/i;

/** Offered the photo editor: a verified thumbnail, else a picture's declared type, else (untyped) its name. */
export function isPhotoLike(file: { type: string }, name: string, hasThumbnail: boolean): boolean {
  return hasThumbnail || /^image\/(png|jpeg|gif|webp)$/i.test(file.type) || (file.type === "" && PICTURE_NAME.test(name));
}

function StripPicture({ entry }: { entry: StagedEntry }) {
  const url = useLocalThumbnail(entry.file);
  const [broken, setBroken] = useState("");
  if (url && broken !== url) return <img class="staging-strip-picture" src={url} alt="" onError={() => setBroken(url)} />;
  const video = isVideoLike(entry.file, entry.name);
  return (
    <span class={"staging-strip-picture staging-strip-picture--" + (video ? "video" : "file")} aria-hidden="true">
      {video ? <Film size={18} /> : <FileText size={18} />}
    </span>
  );
}

function PhotoEditButton({ onEdit }: { onEdit(): void }) {
  return (
    <button type="button" class="staging-edit" onClick={onEdit}>
      <Crop size={16} aria-hidden="true" /> Редактировать фото
    </button>
  );
}

function VideoEditButton({ onEdit }: { onEdit(): void }) {
  return (
    <button type="button" class="staging-edit" aria-label="Редактировать видео" onClick={onEdit}>
      <Scissors size={14} aria-hidden="true" /> Обрезать / убрать звук
    </button>
  );
}

interface ActivePreviewProps {
  entry: StagedEntry;
  onEditPhoto(): void;
  onEditVideo(): void;
}

function ActivePreview({ entry, onEditPhoto, onEditVideo }: ActivePreviewProps) {
  const url = useLocalThumbnail(entry.file);
  const [broken, setBroken] = useState("");
  if (url && broken !== url) {
    return (
      <>
        <figure class="staging-preview staging-preview--picture">
          <img src={url} alt={entry.name} onError={() => setBroken(url)} />
        </figure>
        <PhotoEditButton onEdit={onEditPhoto} />
      </>
    );
  }
  if (isVideoLike(entry.file, entry.name)) {
    return (
      <div class="staging-preview staging-preview--video">
        <VideoPreviewView file={entry.file} local name={entry.name} active={false} />
        <VideoEditButton onEdit={onEditVideo} />
      </div>
    );
  }
  const photo = isPhotoLike(entry.file, entry.name, false);
  return (
    <div class="staging-preview staging-preview--file">
      <div class="staging-file-card">
        <FileText size={28} aria-hidden="true" />
        <span class="staging-file-name" title={entry.name}>
          {entry.name}
        </span>
      </div>
      <DocumentTextPreview file={entry.file} name={entry.name} />
      {photo && <PhotoEditButton onEdit={onEditPhoto} />}
    </div>
  );
}

export function AttachmentStagingSheet(props: AttachmentStagingSheetProps) {
  const { entries, busy, replacing } = props;
  const [chosen, setChosen] = useState(0);
  // The entry being edited, by key: the list may change meanwhile.
  const [editor, setEditor] = useState<{ key: number; kind: "photo" | "video" } | null>(null);
  const edited = (editor && entries.find((e) => e.key === editor.key)) ?? null;
  // The editors name their result after the name the entry carries, and the
  // entry then takes the result's name, whose extension follows its format.
  const editorSource = useMemo(
    () => edited && new File([edited.file], edited.name, { type: edited.file.type, lastModified: edited.file.lastModified }),
    [edited?.file, edited?.name],
  );
  const saveEdit = (file: File) => {
    if (!edited) return;
    setEditor(null);
    props.onReplace(edited.key, file);
    props.onRename(edited.key, file.name);
  };
  // Clamped, so that removing the active last entry leaves the new last one active.
  const activeIndex = Math.min(Math.max(chosen, 0), entries.length - 1);
  const active = entries.length > 0 ? entries[activeIndex] : null;
  const canAdd = !busy && !replacing && props.remaining > entries.length;
  const empty = entries.length === 0;

  return (
    <AttachmentDialog label="Вложения" variant="sheet" onClose={props.onClose}>
      <div class="staging">
        <header class="staging-head">
          <div>
            <h2>{replacing ? "Изменить вложение" : "Фото, видео и файлы"}</h2>
            <p class="staging-count">{entries.length} выбрано · до 20 МБ каждый</p>
          </div>
          <button type="button" class="staging-close" aria-label="Закрыть вложения" title="Закрыть вложения" onClick={props.onClose}>
            <X size={18} aria-hidden="true" />
          </button>
        </header>

        <div class="staging-add" role="group" aria-label="Добавить вложения">
          <button type="button" aria-label="Фото и видео" disabled={!canAdd} onClick={() => props.onChoose("gallery")}>
            Фото/видео
          </button>
          <button type="button" disabled={!canAdd} onClick={() => props.onChoose("file")}>
            Файлы
          </button>
        </div>

        {active === null ? (
          <div class="staging-empty">
            <strong>Выберите фото, видео или файлы</strong>
            <span>Сначала предпросмотр и правки — затем добавление к сообщению.</span>
          </div>
        ) : (
          <>
            <ActivePreview
              key={active.key}
              entry={active}
              onEditPhoto={() => setEditor({ key: active.key, kind: "photo" })}
              onEditVideo={() => setEditor({ key: active.key, kind: "video" })}
            />
            <ul class="staging-strip" aria-label="Предпросмотр выбранных файлов">
              {entries.map((entry, i) => (
                <li key={entry.key} class={i === activeIndex ? "staging-strip-item staging-strip-item--active" : "staging-strip-item"}>
                  <button type="button" class="staging-strip-show" aria-label={"Показать " + entry.name} aria-pressed={i === activeIndex} onClick={() => setChosen(i)}>
                    <StripPicture entry={entry} />
                    <span class="staging-strip-number">{i + 1}</span>
                  </button>
                  <button
                    type="button"
                    class="staging-strip-remove"
                    aria-label={"Убрать из выбора " + entry.name}
                    title={"Убрать из выбора " + entry.name}
                    onClick={() => props.onRemove(entry.key)}
                  >
                    <X size={12} aria-hidden="true" />
                  </button>
                  <span class="staging-strip-name" title={entry.name}>
                    {entry.name}
                  </span>
                </li>
              ))}
              {canAdd && (
                <li class="staging-strip-item">
                  <button type="button" class="staging-strip-more" aria-label="Выбрать ещё файлы" title="Выбрать ещё файлы" onClick={() => props.onChoose("file")}>
                    <Plus size={18} aria-hidden="true" />
                  </button>
                </li>
              )}
            </ul>
            <div class="staging-details">
              <label class="staging-field">
                <span>Имя файла</span>
                <input
                  type="text"
                  value={active.name}
                  maxLength={FILE_NAME_MAX_LENGTH}
                  disabled={busy}
                  spellcheck={false}
                  onInput={(e) => props.onRename(active.key, e.currentTarget.value)}
                />
              </label>
              <p class="staging-meta">
                {formatFileSize(active.file.size)} · {active.file.type || "Файл"}
              </p>
            </div>
          </>
        )}

        <label class="staging-field">
          <span>Подпись</span>
          <textarea
            aria-label="Подпись к вложениям"
            placeholder="Добавить подпись…"
            rows={2}
            maxLength={props.maxLength}
            value={props.caption}
            onInput={(e) => props.onCaption(e.currentTarget.value)}
          />
        </label>
        {props.error && (
          <p class="staging-error" role="alert">
            {props.error}
          </p>
        )}
        <footer class="staging-foot">
          <button type="button" class="staging-clear" disabled={empty || busy} onClick={props.onClear}>
            Очистить выбор
          </button>
          <p class="staging-note">
            <span>До подтверждения файлы</span>
            <span>остаются на устройстве</span>
          </p>
          <button type="button" class="staging-confirm" aria-label="Добавить вложения" disabled={empty || busy} onClick={props.onConfirm}>
            {replacing ? "Сохранить" : "Добавить"} {entries.length}
          </button>
        </footer>
      </div>
      {edited && editorSource && editor?.kind === "photo" && (
        <PhotoEditorDialog key={edited.key} file={editorSource} onSave={saveEdit} onClose={() => setEditor(null)} />
      )}
      {edited && editorSource && editor?.kind === "video" && (
        <LazyVideoEditor file={editorSource} onSave={saveEdit} onClose={() => setEditor(null)} />
      )}
    </AttachmentDialog>
  );
}
