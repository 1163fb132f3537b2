// Making and changing a conversation folder (kept on this device only).
import { useRef, useState } from "preact/hooks";
import { useDialogKeys } from "../../media/dialogs/dialogStack";
import { FOLDER_NAME_MAX, folderNameProblem, type Folders } from "./folders";
import { conversationName, type ConversationEntry } from "./overview";

export interface FolderEditorProps {
  /** The folder being changed, or null for a new one. */
  editing: { name: string; ids: readonly string[] } | null;
  folders: Folders;
  conversations: readonly ConversationEntry[];
  onSave(name: string, ids: string[]): boolean;
  onDelete(name: string): boolean;
  onClose(): void;
}

export function FolderEditor(props: FolderEditorProps) {
  const { editing } = props;
  const [name, setName] = useState(editing?.name ?? "");
  const [ids, setIds] = useState<ReadonlySet<string>>(() => new Set(editing?.ids ?? []));
  const [confirmDelete, setConfirmDelete] = useState(false);
  const dialog = useRef<HTMLFormElement>(null);
  useDialogKeys(dialog, props.onClose);
  const problem = folderNameProblem(name, props.folders, editing?.name ?? null);

  const toggle = (id: string) => {
    const next = new Set(ids);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    setIds(next);
  };
  const save = (e: Event) => {
    e.preventDefault();
    if (problem !== null) return;
    // The folder keeps the members in list order.
    if (props.onSave(name, props.conversations.filter((c) => ids.has(c.id)).map((c) => c.id))) props.onClose();
  };

  return (
    <div class="dm-backdrop" onClick={(e) => e.target === e.currentTarget && props.onClose()}>
      <form class="dm-folder-editor" role="dialog" aria-modal="true" aria-label={editing ? "Изменить папку" : "Новая папка"} ref={dialog} onSubmit={save}>
        <h2>{editing ? "Изменить папку" : "Новая папка"}</h2>
        <label class="dm-field">
          <span>Название папки</span>
          <input value={name} maxLength={FOLDER_NAME_MAX} placeholder="Например, Игры" onInput={(e) => setName(e.currentTarget.value)} autoFocus />
        </label>
        {problem && <p class="dm-field-problem">{problem}</p>}
        <div class="dm-folder-members">
          {props.conversations.map((c) => (
            <label key={c.id} class="dm-folder-member">
              <input type="checkbox" checked={ids.has(c.id)} onChange={() => toggle(c.id)} /> {conversationName(c)}
            </label>
          ))}
        </div>
        <p class="dm-hint">Папки видны только на этом устройстве</p>
        <div class="dm-dialog-actions">
          {editing && (
            <button
              type="button"
              class="danger"
              onClick={() => {
                if (!confirmDelete) setConfirmDelete(true);
                else if (props.onDelete(editing.name)) props.onClose();
              }}
            >
              {confirmDelete ? "Удалить только папку?" : "Удалить"}
            </button>
          )}
          <span class="dm-spacer" />
          <button type="button" onClick={props.onClose}>
            Отмена
          </button>
          <button type="submit" class="primary" disabled={problem !== null}>
            Сохранить
          </button>
        </div>
      </form>
    </div>
  );
}
