// "Мои" as a composer tool: the personal library in a popover, sending the
// chosen sticker as a message of its own, and the import of an animation.
import { Sticker as StickerIcon } from "lucide-preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { isAbortError } from "../../net/abort.ts";
import type { ChatMessage } from "../../net/messageRecord.ts";
import { AccountGuard } from "../../net/tokens.ts";
import { sendChatMessage } from "../../net/upload.ts";
import { errorText } from "../preview/format.ts";
import { importAnimation } from "./animation.ts";
import { MyStickers } from "./MyStickers.tsx";
import type { Sticker } from "./records.ts";

export const SEND_FAILED = "Стикер не отправлен";
export const SEND_FAILED_NOTE = ". Проверьте историю перед повторной отправкой.";
export const IMPORT_FAILED = "Не удалось импортировать анимацию";
export const IMPORTED = "Анимация сохранена в Мои.";

export type StickerTarget = { channelId: string } | { conversationId: string };

export interface MyStickersPickerProps {
  scope: StickerTarget;
  accountId: string;
  disabled: boolean;
  onSent?(message: ChatMessage): void;
  /** Gives the focus back to the message input. */
  onDone?(): void;
}

function AnimationImport({ onImported }: { onImported(sticker: Sticker): void }) {
  const [file, setFile] = useState<File | null>(null);
  const [name, setName] = useState("Мой стикер");
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState("");
  const controller = useRef<AbortController | null>(null);
  useEffect(() => () => controller.current?.abort(), []);
  const submit = async () => {
    if (!file || busy) return;
    const own = new AbortController();
    controller.current = own;
    const snapshot = AccountGuard.snapshot();
    setBusy(true);
    setMessage("");
    try {
      const sticker = await importAnimation(file, name, own.signal);
      if (own.signal.aborted || !AccountGuard.isCurrent(snapshot)) return;
      setFile(null);
      setMessage(IMPORTED);
      onImported(sticker);
    } catch (error) {
      if (!own.signal.aborted && !isAbortError(error)) setMessage(errorText(error, IMPORT_FAILED));
    } finally {
      if (!own.signal.aborted) setBusy(false);
    }
  };
  return (
    <form
      class="sticker-import"
      aria-label="Импорт анимации"
      onSubmit={(e) => {
        e.preventDefault();
        void submit();
      }}
    >
      <label>
        GIF или WebP
        <input type="file" accept="image/gif,image/webp" onChange={(e) => setFile(e.currentTarget.files?.[0] ?? null)} />
      </label>
      <label>
        Название
        <input type="text" value={name} onInput={(e) => setName(e.currentTarget.value)} />
      </label>
      <button type="submit" disabled={!file || busy || name.trim() === ""}>
        {busy ? "Импорт…" : "Импортировать анимацию"}
      </button>
      {message && <p role="status">{message}</p>}
    </form>
  );
}

export function MyStickersPicker({ scope, accountId, disabled, onSent, onDone }: MyStickersPickerProps) {
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [importing, setImporting] = useState(false);
  const [generation, setGeneration] = useState(0);
  const live = useRef(true);
  useEffect(() => () => void (live.current = false), []);
  useEffect(() => {
    if (disabled && !busy) setOpen(false);
  }, [disabled]);

  const send = (sticker: Sticker) => {
    if (busy || disabled) return;
    const snapshot = AccountGuard.snapshot();
    setBusy(true);
    setError("");
    sendChatMessage(scope, { custom_sticker_id: sticker.id }).then(
      (message) => {
        if (!live.current || !AccountGuard.isCurrent(snapshot)) return;
        setBusy(false);
        setOpen(false);
        onSent?.(message);
        onDone?.();
      },
      (failure: unknown) => {
        if (!live.current || !AccountGuard.isCurrent(snapshot)) return;
        setBusy(false);
        setError(errorText(failure, SEND_FAILED) + SEND_FAILED_NOTE);
      },
    );
  };

  return (
    <div class="sticker-tool">
      <button
        type="button"
        class="composer-attach"
        aria-label="Мои стикеры"
        title="Мои стикеры"
        aria-expanded={open}
        disabled={disabled && !open}
        onClick={() => {
          setOpen(!open);
          setError("");
        }}
      >
        <StickerIcon size={18} aria-hidden="true" />
      </button>
      {open && (
        <div
          class="sticker-popover"
          role="dialog"
          aria-label="Мои стикеры"
          onKeyDown={(e) => {
            if (e.key === "Escape" && !e.defaultPrevented) {
              e.preventDefault();
              setOpen(false);
              onDone?.();
            }
          }}
        >
          <MyStickers
            key={generation}
            accountId={accountId}
            busy={busy}
            error={error}
            sendDisabled={disabled}
            onSticker={send}
            onAnimationImport={() => setImporting(true)}
          />
          {importing ? (
            <AnimationImport onImported={() => setGeneration((g) => g + 1)} />
          ) : (
            <button type="button" class="sticker-import-open" onClick={() => setImporting(true)}>
              Импорт анимации GIF/WebP
            </button>
          )}
        </div>
      )}
    </div>
  );
}
