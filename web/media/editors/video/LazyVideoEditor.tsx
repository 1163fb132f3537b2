// The staging sheet's door to the video editor: the editor and the media
// library are fetched only when a video editor is opened.
import type { ComponentType } from "preact";
import { useEffect, useState } from "preact/hooks";
import { AttachmentDialog } from "../../dialogs/AttachmentDialog.tsx";
import type { AttachmentVideoEditorProps } from "./AttachmentVideoEditor.tsx";

export const EDITOR_LOADING = "Загрузка редактора…";
export const EDITOR_LOAD_FAILED = "Не удалось загрузить редактор. Исходный файл не изменён.";

let chunk: Promise<ComponentType<AttachmentVideoEditorProps>> | null = null;

function loadEditor(): Promise<ComponentType<AttachmentVideoEditorProps>> {
  if (!chunk) {
    chunk = import("./AttachmentVideoEditor.tsx").then((m) => m.AttachmentVideoEditor);
    // A failed load (a dropped connection in a browser tab) may be tried again.
    chunk.catch(() => {
      chunk = null;
    });
  }
  return chunk;
}

export function LazyVideoEditor(props: AttachmentVideoEditorProps) {
  const [Editor, setEditor] = useState<ComponentType<AttachmentVideoEditorProps> | null>(null);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    let live = true;
    loadEditor().then(
      (component) => live && setEditor(() => component),
      () => live && setFailed(true),
    );
    return () => {
      live = false;
    };
  }, []);
  if (Editor) return <Editor {...props} />;
  return (
    <AttachmentDialog label="Редактор видео" variant="sheet" onClose={props.onClose}>
      <p class="video-editor-loading" role={failed ? "alert" : "status"}>
        {failed ? EDITOR_LOAD_FAILED : EDITOR_LOADING}
      </p>
    </AttachmentDialog>
  );
}
