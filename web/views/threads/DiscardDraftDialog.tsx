// The page's own question before an unsent thread reply is dropped: a native
// confirm() box is out of place in the desktop shell's web view.
import { useEffect, useRef, useState } from "preact/hooks";
import { AttachmentDialog } from "../../media/dialogs/AttachmentDialog.tsx";

export const DISCARD_DRAFT = "Удалить несохранённый черновик обсуждения?";

export function DiscardDraftDialog(props: { onAnswer(discard: boolean): void }) {
  return (
    <AttachmentDialog label={DISCARD_DRAFT} variant="sheet" onClose={() => props.onAnswer(false)}>
      <div class="thread-discard">
        <p>{DISCARD_DRAFT}</p>
        <div class="thread-discard-actions">
          <button type="button" class="thread-discard-yes" onClick={() => props.onAnswer(true)}>
            Удалить
          </button>
          <button type="button" onClick={() => props.onAnswer(false)}>
            Отмена
          </button>
        </div>
      </div>
    </AttachmentDialog>
  );
}

/** `ask()` shows the question and settles with the answer; a newer question answers an older one "no". */
export function useDiscardDraftQuestion() {
  const [open, setOpen] = useState(false);
  const waiting = useRef<((discard: boolean) => void) | null>(null);
  const answer = (discard: boolean) => {
    const resolve = waiting.current;
    waiting.current = null;
    setOpen(false);
    resolve?.(discard);
  };
  useEffect(() => () => waiting.current?.(false), []);
  const ask = () =>
    new Promise<boolean>((resolve) => {
      waiting.current?.(false);
      waiting.current = resolve;
      setOpen(true);
    });
  return { ask, dialog: open ? <DiscardDraftDialog onAnswer={answer} /> : null };
}
