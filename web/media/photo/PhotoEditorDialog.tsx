// The dialog the photo editor is shown in. The editor's view is a chunk of
// its own, loaded the first time a photo is edited; this module stays with
// its callers and holds what the chunk must not pull in (the dialog stack and
// the account guard), so that the chunk adds nothing to the pages before it.
import { useEffect, useRef, useState } from "preact/hooks";
import { AccountGuard } from "../../net/tokens.ts";
import { AttachmentDialog } from "../dialogs/AttachmentDialog.tsx";
import type { AttachmentPhotoEditorProps } from "./AttachmentPhotoEditor.tsx";

type EditorModule = typeof import("./AttachmentPhotoEditor.tsx");

export const EDITOR_LOADING = "Загрузка редактора…";
export const EDITOR_LOAD_FAILED = "Не удалось загрузить редактор. Исходный файл не изменён.";

let loading: Promise<EditorModule> | null = null;

function loadPhotoEditor(): Promise<EditorModule> {
  // A failed load may be tried again on the next opening.
  loading ??= import("./AttachmentPhotoEditor.tsx").catch((error: unknown) => {
    loading = null;
    throw error;
  });
  return loading;
}

export function PhotoEditorDialog(props: AttachmentPhotoEditorProps) {
  const [module, setModule] = useState<EditorModule | null>(null);
  const [failed, setFailed] = useState(false);
  const onClose = useRef(props.onClose);
  onClose.current = props.onClose;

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

  // Another account must not see or save this photo.
  useEffect(() => AccountGuard.subscribe(() => onClose.current()), []);

  return (
    <AttachmentDialog label="Редактор фото" variant="sheet" onClose={props.onClose}>
      {module ? (
        <module.AttachmentPhotoEditor {...props} />
      ) : (
        <p class="photo-loading" role={failed ? "alert" : "status"}>
          {failed ? EDITOR_LOAD_FAILED : EDITOR_LOADING}
        </p>
      )}
    </AttachmentDialog>
  );
}
