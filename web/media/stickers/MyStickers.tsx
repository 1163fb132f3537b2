// "Мои стикеры": the personal library. Loads the list, adds a sticker from a
// PNG/WebP file or from a photo through the editor's sticker mode, deletes
// one after a confirmation, and hands a chosen sticker to the caller to send.
// Nothing is retried automatically; every operation ends with the view.
import { useEffect, useRef, useState } from "preact/hooks";
import { isAbortError } from "../../net/abort.ts";
import { ViewOperationGuard, type ViewOperation } from "../../net/tokens.ts";
import { AttachmentDialog } from "../dialogs/AttachmentDialog.tsx";
import { PhotoEditorDialog } from "../photo/PhotoEditorDialog.tsx";
import { errorText, formatFileSize } from "../preview/format.ts";
import { useLocalThumbnail } from "../preview/hooks.ts";
import { createSticker, deleteSticker, getStickerUsage, listMyStickers } from "./api.ts";
import { isAnimationContainer, validateStillSticker } from "./checks.ts";
import { MY_STICKERS_MAX, STICKER_NAME_MAX, stickerNameOf, type Sticker, type StickerUsage } from "./records.ts";
import { StickerView } from "./StickerViews.tsx";

export const LIBRARY_TEXTS = {
  title: "Мои стикеры",
  loadFailed: "Не удалось загрузить Мои стикеры",
  reload: "Обновить Мои",
  accountChanged: "Аккаунт изменился. Откройте Мои стикеры заново.",
  oneFile: "Выберите один файл для стикера. Несколько изображений не добавлены.",
  animation: "Это контейнер анимации, а не статичный стикер. Импортируйте GIF/WebP отдельно во вкладке «Наборы».",
  saved: "Стикер сохранён в Мои. Для отправки выберите его и подтвердите отдельно.",
  saveFailed: "Не удалось сохранить стикер",
  noRetry: ". Автоматического повтора нет; проверьте Мои перед повтором.",
  deleteTitle: "Удалить стикер из Моих",
  deleteText: "Уже отправленные стикеры останутся в истории. Повторная отправка из библиотеки станет недоступна.",
  deleted: "Стикер удалён из Моих. Уже отправленные сообщения сохранены; занятое место освобождается не сразу.",
  deleteFailed: "Не удалось удалить стикер",
  note: "Статичные PNG/WebP до 2 МБ · до 200 стикеров. Сохранение в Мои не отправляет сообщение.",
  defaultName: "Мой стикер",
} as const;

export interface MyStickersProps {
  accountId: string;
  busy: boolean;
  error: string;
  onSticker(sticker: Sticker): void;
  onAnimationImport(): void;
  sendDisabled: boolean;
  onSchedule?(sticker: Sticker): void;
}

interface Candidate {
  file: File;
  name: string;
}

const CONTROL = /[\u0000-\u001f\u007f]/g;

/** A file name as a sticker name: no control characters, no extension, trimmed, at most 64 characters. */
export function candidateName(fileName: string): string {
  const clean = fileName.replace(CONTROL, "");
  const dot = clean.lastIndexOf(".");
  const stem = (dot > 0 ? clean.slice(0, dot) : clean).trim();
  const cut = [...stem].slice(0, STICKER_NAME_MAX).join("").trim();
  return cut || LIBRARY_TEXTS.defaultName;
}

function CandidatePreview({ file }: { file: File }) {
  const url = useLocalThumbnail(file);
  return <span class="sticker-candidate-thumb">{url ? <img src={url} alt="Новый стикер" width={96} height={96} /> : null}</span>;
}

export function MyStickers(props: MyStickersProps) {
  const [guard] = useState(() => new ViewOperationGuard());
  const root = useRef<HTMLElement>(null);
  const [stickers, setStickers] = useState<Sticker[]>([]);
  const [usage, setUsage] = useState<StickerUsage | null>(null);
  const [loaded, setLoaded] = useState(false);
  const [loadError, setLoadError] = useState("");
  const [accountChanged, setAccountChanged] = useState(false);
  const [status, setStatus] = useState("");
  const [problem, setProblem] = useState("");
  const [animationOffer, setAnimationOffer] = useState(false);
  const [candidate, setCandidate] = useState<Candidate | null>(null);
  const [photo, setPhoto] = useState<File | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [confirmDelete, setConfirmDelete] = useState<Sticker | null>(null);
  const [working, setWorking] = useState(false);
  const uploadInput = useRef<HTMLInputElement>(null);
  const photoInput = useRef<HTMLInputElement>(null);

  useEffect(() => {
    guard.mount();
    const first = guard.begin();
    // A token change aborts every operation; the view then asks to be opened again.
    first.signal.addEventListener("abort", () => {
      if (guard.mounted) setAccountChanged(true);
    });
    return () => guard.unmount();
  }, []);

  const run = async <T,>(work: (op: ViewOperation) => Promise<T>): Promise<{ ok: true; value: T } | { ok: false; error: unknown } | null> => {
    const op = guard.begin();
    try {
      const value = await work(op);
      return op.current() ? { ok: true, value } : null;
    } catch (error) {
      return op.current() && !isAbortError(error) ? { ok: false, error } : null;
    } finally {
      op.finish();
    }
  };

  const load = async () => {
    setLoadError("");
    const result = await run((op) => listMyStickers(op.signal));
    if (!result) return;
    if (!result.ok) return setLoadError(errorText(result.error, LIBRARY_TEXTS.loadFailed));
    const list = result.value;
    setStickers(list);
    setLoaded(true);
    setSelected((id) => (id !== null && list.some((s) => s.id === id) ? id : null));
    // The usage line falls back to the list when the server cannot say.
    const counted = await run((op) => getStickerUsage(op.signal));
    setUsage(counted?.ok ? counted.value : null);
  };

  useEffect(() => {
    void load();
  }, []);

  const pick = async (list: FileList | null, fromPhoto: boolean) => {
    setProblem("");
    setStatus("");
    setAnimationOffer(false);
    const files = list ? [...list] : [];
    if (files.length !== 1) return setProblem(LIBRARY_TEXTS.oneFile);
    const file = files[0];
    try {
      if (await isAnimationContainer(file)) {
        setProblem(LIBRARY_TEXTS.animation);
        setAnimationOffer(true);
        return;
      }
      if (fromPhoto) return setPhoto(file);
      await validateStillSticker(file, false);
      setCandidate({ file, name: candidateName(file.name) });
    } catch (error) {
      setProblem(errorText(error, LIBRARY_TEXTS.saveFailed));
    }
  };

  const edited = async (result: File) => {
    const source = photo;
    setPhoto(null);
    try {
      await validateStillSticker(result, true);
      setCandidate({ file: result, name: candidateName(source?.name ?? "") });
    } catch (error) {
      setProblem(errorText(error, LIBRARY_TEXTS.saveFailed));
    }
  };

  const count = usage?.active_count ?? stickers.length;
  const full = count >= MY_STICKERS_MAX || stickers.length >= MY_STICKERS_MAX;

  const save = async () => {
    if (!candidate || working || full || stickerNameOf(candidate.name) === null) return;
    setWorking(true);
    setStatus("");
    setProblem("");
    const result = await run((op) => createSticker(candidate.file, candidate.name, op.signal));
    if (guard.mounted) setWorking(false);
    if (!result) return;
    if (!result.ok) return setProblem(errorText(result.error, LIBRARY_TEXTS.saveFailed) + LIBRARY_TEXTS.noRetry);
    const sticker = result.value;
    setStickers((list) => [sticker, ...list.filter((s) => s.id !== sticker.id)].slice(0, MY_STICKERS_MAX));
    setUsage((u) => (u ? { active_count: u.active_count + 1, retained_bytes: u.retained_bytes + sticker.size } : u));
    setCandidate(null);
    setStatus(LIBRARY_TEXTS.saved);
  };

  const remove = async (sticker: Sticker) => {
    if (working) return;
    setConfirmDelete(null);
    setWorking(true);
    setStatus("");
    setProblem("");
    const result = await run((op) => deleteSticker(sticker.id, op.signal));
    if (guard.mounted) setWorking(false);
    if (!result) return;
    if (!result.ok) return setProblem(errorText(result.error, LIBRARY_TEXTS.deleteFailed));
    setStickers((list) => list.filter((s) => s.id !== sticker.id));
    setUsage((u) => (u ? { ...u, active_count: Math.max(0, u.active_count - 1) } : u));
    setSelected((id) => (id === sticker.id ? null : id));
    setStatus(LIBRARY_TEXTS.deleted);
  };

  const nested = candidate !== null || selected !== null;
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== "Escape" || photo !== null || confirmDelete !== null) return;
    if (candidate) setCandidate(null);
    else if (selected) setSelected(null);
    else return;
    e.preventDefault();
    e.stopPropagation();
  };

  if (accountChanged) {
    return (
      <section class="sticker-lib" aria-label={LIBRARY_TEXTS.title}>
        <p class="sticker-note">{LIBRARY_TEXTS.accountChanged}</p>
      </section>
    );
  }

  const chosen = stickers.find((s) => s.id === selected) ?? null;
  return (
    <section ref={root} class="sticker-lib" aria-label={LIBRARY_TEXTS.title} data-nested={nested ? "true" : undefined} onKeyDown={onKeyDown}>
      <h3 class="sticker-lib-title">{LIBRARY_TEXTS.title}</h3>
      <div class="sticker-lib-actions">
        <button type="button" disabled={working || full} onClick={() => uploadInput.current?.click()}>
          Загрузить PNG/WebP
        </button>
        <button type="button" disabled={working || full} onClick={() => photoInput.current?.click()}>
          Создать из фото
        </button>
        <input
          ref={uploadInput}
          type="file"
          hidden
          accept="image/png,image/webp"
          aria-label="Файл стикера PNG или WebP"
          onChange={(e) => {
            const files = e.currentTarget.files;
            void pick(files, false).finally(() => (e.currentTarget.value = ""));
          }}
        />
        <input
          ref={photoInput}
          type="file"
          hidden
          accept="image/png,image/jpeg,image/webp"
          aria-label="Фото для стикера"
          onChange={(e) => {
            const files = e.currentTarget.files;
            void pick(files, true).finally(() => (e.currentTarget.value = ""));
          }}
        />
      </div>

      {problem && (
        <p class="sticker-problem" role="alert">
          {problem}
        </p>
      )}
      {animationOffer && (
        <button type="button" onClick={props.onAnimationImport}>
          Импортировать анимацию
        </button>
      )}
      {status && (
        <p class="sticker-status" role="status">
          {status}
        </p>
      )}

      {candidate && (
        <form
          class="sticker-candidate"
          aria-label="Новый стикер"
          onSubmit={(e) => {
            e.preventDefault();
            void save();
          }}
        >
          <CandidatePreview file={candidate.file} />
          <label>
            Название
            <input
              type="text"
              value={candidate.name}
              maxLength={STICKER_NAME_MAX * 2}
              onInput={(e) => setCandidate({ ...candidate, name: e.currentTarget.value })}
            />
          </label>
          <button type="submit" disabled={working || full || candidate.name.trim() === ""}>
            Сохранить в Мои
          </button>
          <button type="button" disabled={working} onClick={() => setCandidate(null)}>
            Отмена
          </button>
        </form>
      )}

      {loadError && (
        <div class="sticker-problem" role="alert">
          <p>{loadError}</p>
          <button type="button" onClick={() => void load()}>
            {LIBRARY_TEXTS.reload}
          </button>
        </div>
      )}
      {loaded && (
        <ul class="sticker-grid" aria-label="Стикеры">
          {stickers.map((sticker) => (
            <li key={sticker.id}>
              <button
                type="button"
                class="sticker-choice"
                aria-pressed={sticker.id === selected}
                aria-label={"Выбрать стикер " + sticker.name}
                onClick={() => setSelected(sticker.id === selected ? null : sticker.id)}
              >
                <StickerView source={{ kind: "owner", stickerId: sticker.id }} sticker={sticker} size={72} />
              </button>
            </li>
          ))}
        </ul>
      )}

      {chosen && (
        <div class="sticker-selection" role="group" aria-label={"Стикер " + chosen.name}>
          <span>{chosen.name}</span>
          <button type="button" disabled={props.busy || props.sendDisabled} onClick={() => props.onSticker(chosen)}>
            {props.busy ? "Отправка…" : "Отправить стикер"}
          </button>
          {props.onSchedule && (
            <button type="button" disabled={props.busy || props.sendDisabled} onClick={() => props.onSchedule?.(chosen)}>
              Запланировать стикер
            </button>
          )}
          <button type="button" disabled={working} onClick={() => setConfirmDelete(chosen)}>
            Удалить
          </button>
        </div>
      )}
      {props.error && (
        <p class="sticker-problem" role="alert">
          {props.error}
        </p>
      )}

      <p class="sticker-usage">
        {count} / 200 · {formatFileSize(usage?.retained_bytes ?? 0)} / 50 МБ, включая ещё хранимые удалённые
      </p>
      <p class="sticker-note">{LIBRARY_TEXTS.note}</p>

      {photo && <PhotoEditorDialog file={photo} mode="sticker" onSave={(file) => void edited(file)} onClose={() => setPhoto(null)} />}
      {confirmDelete && (
        <AttachmentDialog label={LIBRARY_TEXTS.deleteTitle} variant="sheet" onClose={() => setConfirmDelete(null)}>
          <div class="sticker-confirm">
            <h2>{LIBRARY_TEXTS.deleteTitle}</h2>
            <p>{LIBRARY_TEXTS.deleteText}</p>
            <div class="sticker-lib-actions">
              <button type="button" onClick={() => void remove(confirmDelete)}>
                Удалить
              </button>
              <button type="button" onClick={() => setConfirmDelete(null)}>
                Отмена
              </button>
            </div>
          </div>
        </AttachmentDialog>
      )}
    </section>
  );
}
