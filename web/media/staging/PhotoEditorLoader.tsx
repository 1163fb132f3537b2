// The photo editor is a chunk of its own, loaded the first time a photo is
// edited; a small dialog stands in while it loads.
import { useEffect, useState } from "preact/hooks";
import { AttachmentDialog } from "../dialogs/AttachmentDialog.tsx";
import type { AttachmentPhotoEditorProps } from "../photo/AttachmentPhotoEditor.tsx";

type EditorModule = typeof import("../photo/AttachmentPhotoEditor.tsx");

export const EDITOR_LOADING = "Загрузка редактора…";
export const EDITOR_LOAD_FAILED = "Не удалось загрузить редактор. Исходный файл не изменён.";

let loading: Promise<EditorModule> | null = null;

function loadPhotoEditor(): Promise<EditorModule> {
  // A failed load may be tried again on the next opening.
  loading ??= import("../photo/AttachmentPhotoEditor.tsx").catch((error: unknown) => {
    loading = null;
    throw error;
  });
  return loading;
}

const PICTURE_NAME = /\.(png|jpe?g|gif|webp)$/i;

/** A file the photo editor is offered for: a verified thumbnail, else a picture's declared type or name. */
export function isPhotoLike(file: { type: string }, name: string, hasThumbnail: boolean): boolean {
  return hasThumbnail || /^image\/(png|jpeg|gif|webp)$/i.test(file.type) || (file.type === "" && PICTURE_NAME.test(name));
}

export function LazyPhotoEditor(props: AttachmentPhotoEditorProps) {
  const [module, setModule] = useState<EditorModule | null>(null);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    let live = true;
    loadPhotoEditor().then(
      (loaded) => live && setModule(loaded),
      () => live && setFailed(true),
    );
    return () => {
      live = false;
    };
  }, []);
  if (module) return <module.AttachmentPhotoEditor {...props} />;
  return (
    <AttachmentDialog label="Редактор фото" variant="sheet" onClose={props.onClose}>
      <p class="staging-editor-loading" role={failed ? "alert" : "status"}>
        {failed ? EDITOR_LOAD_FAILED : EDITOR_LOADING}
      </p>
    </AttachmentDialog>
  );
}
