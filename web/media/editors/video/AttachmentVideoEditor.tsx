// The video editor over the staging sheet: a fragment and/or no sound, made
// on the device. Its own chunk: nothing of it or of the media library loads
// before a video editor is opened.
import { useEffect, useRef, useState } from "preact/hooks";
import { isAbortError } from "../../../net/abort.ts";
import { AccountGuard } from "../../../net/tokens.ts";
import { AttachmentDialog } from "../../dialogs/AttachmentDialog.tsx";
import { errorText } from "../../preview/format.ts";
import { isPlayableVideoElement, useVideoPreview, videoCaption, VIDEO_NOT_OPENED, VIDEO_PREPARING } from "../../video/index.ts";
import { EDIT_BAD_SELECTION, editVideo, validSelection } from "./editVideo.ts";
import "./videoEditor.css";

export const EDITOR_ACCOUNT_CHANGED = "Аккаунт изменился. Закройте редактор: исходный файл не изменён.";
export const EDITOR_SAVE_FAILED = "Не удалось сохранить видео. Исходный файл не изменён.";
export const EDITOR_NOTE =
  "Границы сохраняются с точностью до кадра, без расширения до ключевых кадров. Обрезка может перекодировать видео в WebM. Удаление звука без обрезки сохраняет видеодорожку без перекодирования. До 20 МБ и 10 минут; всё обрабатывается на устройстве.";

export interface AttachmentVideoEditorProps {
  file: File;
  onSave(file: File): void;
  onClose(): void;
}

interface Fields {
  start: string;
  end: string;
  mute: boolean;
}

const RESET: Fields = { start: "0", end: "0", mute: false };

// A new file is a new editor: selection, duration and any running edit go.
const editorKeys = new WeakMap<File, number>();
let lastKey = 0;

export function AttachmentVideoEditor(props: AttachmentVideoEditorProps) {
  let key = editorKeys.get(props.file);
  if (key === undefined) editorKeys.set(props.file, (key = ++lastKey));
  return <VideoEditorBody key={key} {...props} />;
}

function VideoEditorBody({ file, onSave, onClose }: AttachmentVideoEditorProps) {
  const [fields, setFields] = useState<Fields>(RESET);
  const [duration, setDuration] = useState(0);
  const [saving, setSaving] = useState(false);
  const [progress, setProgress] = useState(0);
  const [error, setError] = useState("");
  const [accountChanged, setAccountChanged] = useState(false);
  // Each run and the close take a new generation; older results are dropped.
  const generation = useRef(0);
  const running = useRef<AbortController | null>(null);
  const snapshot = useRef(AccountGuard.snapshot());

  useEffect(
    () => () => {
      generation.current += 1;
      running.current?.abort();
      running.current = null;
    },
    [],
  );

  useEffect(
    () =>
      AccountGuard.subscribe(() => {
        if (AccountGuard.isCurrent(snapshot.current)) return;
        running.current?.abort();
        running.current = null;
        generation.current += 1;
        setSaving(false);
        setAccountChanged(true);
      }),
    [],
  );

  const preview = useVideoPreview(file, true, !saving && !accountChanged);
  const known = preview.info?.duration ?? 0;
  useEffect(() => {
    if (known > 0) {
      setDuration(known);
      setFields((f) => (Number(f.end) === 0 ? { ...f, end: String(known) } : f));
    }
  }, [known]);

  const selection = { start: Number(fields.start), end: Number(fields.end), mute: fields.mute };
  const valid = duration > 0 && fields.start.trim() !== "" && fields.end.trim() !== "" && validSelection(selection, duration) !== null;
  const canSave = !saving && duration > 0 && valid && !accountChanged;

  const save = () => {
    if (!canSave) return;
    const run = ++generation.current;
    const controller = new AbortController();
    running.current = controller;
    const current = () => generation.current === run && AccountGuard.isCurrent(snapshot.current);
    setSaving(true);
    setProgress(0);
    setError("");
    editVideo(file, selection, controller.signal, (p) => {
      if (current()) setProgress(p);
    }).then(
      (result) => {
        if (!current()) return;
        running.current = null;
        onSave(result);
      },
      (failure: unknown) => {
        if (!current()) return;
        running.current = null;
        setSaving(false);
        if (!isAbortError(failure)) setError(errorText(failure, EDITOR_SAVE_FAILED));
      },
    );
  };

  const cancel = () => {
    generation.current += 1;
    running.current?.abort();
    running.current = null;
    onClose();
  };

  const percent = Math.round(progress * 100);
  const max = duration > 0 ? String(duration) : undefined;
  const setField = (patch: Partial<Fields>) => setFields((f) => ({ ...f, ...patch }));

  return (
    <AttachmentDialog label="Редактор видео" variant="sheet" onClose={cancel}>
      <div class="video-editor">
        <h2>Обрезать / убрать звук</h2>
        {saving ? (
          <div class="video-editor-saving" role="status">
            <span>
              Сохранение нового видео… {percent}%
            </span>
            <progress max={100} value={percent} />
          </div>
        ) : (
          <EditorPlayer preview={preview} name={file.name} muted={fields.mute} />
        )}
        <div class="video-editor-fields">
          <label>
            <span>Начало, с</span>
            <input type="number" step={0.1} min={0} max={max} value={fields.start} disabled={saving} onInput={(e) => setField({ start: e.currentTarget.value })} />
          </label>
          <label>
            <span>Конец, с</span>
            <input type="number" step={0.1} min={0.1} max={max} value={fields.end} disabled={saving} onInput={(e) => setField({ end: e.currentTarget.value })} />
          </label>
        </div>
        <label class="video-editor-mute">
          <input type="checkbox" checked={fields.mute} disabled={saving} onChange={(e) => setField({ mute: e.currentTarget.checked })} />
          <span>Убрать звук из файла</span>
        </label>
        {duration > 0 && !valid && !saving ? <p class="video-editor-hint">{EDIT_BAD_SELECTION}</p> : null}
        <p class="video-editor-note">{EDITOR_NOTE}</p>
        {accountChanged ? (
          <p class="video-editor-error" role="alert">
            {EDITOR_ACCOUNT_CHANGED}
          </p>
        ) : error ? (
          <p class="video-editor-error" role="alert">
            {error}
          </p>
        ) : null}
        <footer class="video-editor-foot">
          <button type="button" class="video-editor-cancel" onClick={cancel}>
            {saving ? "Отменить обработку" : "Отмена"}
          </button>
          <button type="button" class="video-editor-save" disabled={!canSave} onClick={save}>
            Сохранить видео
          </button>
        </footer>
      </div>
    </AttachmentDialog>
  );
}

function EditorPlayer({ preview, name, muted }: { preview: ReturnType<typeof useVideoPreview>; name: string; muted: boolean }) {
  const { url, info, busy, error, ref, retry, failed } = preview;
  if (url && info) {
    const onResize = (event: Event) => {
      if (!isPlayableVideoElement(event.currentTarget as HTMLVideoElement)) failed();
    };
    return (
      <figure class="video-editor-player">
        <video ref={ref} controls playsInline preload="metadata" muted={muted} aria-label={`Видео ${name}`} onError={failed} onResize={onResize} />
        <figcaption>{videoCaption(info)}</figcaption>
      </figure>
    );
  }
  return (
    <div class="video-editor-player video-editor-player--status" role="status">
      <span>{busy ? VIDEO_PREPARING : error || VIDEO_NOT_OPENED}</span>
      {!busy && error ? (
        <button type="button" onClick={retry}>
          Повторить просмотр
        </button>
      ) : null}
    </div>
  );
}

export default AttachmentVideoEditor;
