// "Избранное": personal notes and saved copies, kept on the server, with
// device-local tags, a note to self (at most once per key) and forwarding of
// chosen copies. Requests end with the panel and with the account.
import "./saved.css";
import { Hash, RefreshCw, Trash2, X } from "lucide-preact";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { isAbortError } from "../../net/abort.ts";
import { formatFileSize } from "../../media/preview/format.ts";
import {
  isDefiniteRelayRejection,
  lookupRelayReceipt,
  NOTE_LIMIT,
  relayOperation,
  submitRelayOperation,
  type MessageSource,
  type RelayOperation,
} from "../../net/receipts/relay.ts";
import { deleteSaved, listSaved, loadForwardTargets, type ForwardTarget, type SavedItem, type SavedPage } from "../../net/relay/index.ts";
import { AccountGuard, TokenStore } from "../../net/tokens.ts";
import { useDialogKeys } from "../../media/dialogs/dialogStack.ts";
import { ForwardDialog } from "../relay/ForwardDialog.tsx";
import { MAX_SELECTED } from "../relay/selection.ts";
import { addTag, dropItem, removeTag, TAG_MAX, TAG_SAVE_FAILED, TagStore, tagsInUse, type SavedTags } from "./tags.ts";

export const SAVED_PANEL_TEXTS = {
  loadFailed: "Не удалось загрузить избранное. Повторите загрузку.",
  empty: "Пока нет сохранённых сообщений.",
  badNote: "Некорректная заметка. Ничего не отправлено.",
  noteSaved: "Заметка сохранена",
  noteRejected: "Ничего не сохранено. Проверьте заметку или свободное место.",
  noteChecking: "Проверяем результат. Повтор безопасен с тем же ключом.",
  retry: "Повторить с тем же ключом",
  deleteQuestion: "Удалить эту сохранённую копию? Действие нельзя отменить.",
  deleteFailed: "Не удалось удалить копию. Обновите список для проверки.",
  noTagged: "С этим тегом нет записей в загруженной части списка.",
  forwarded: "Копии пересланы",
  noTargets: "Список получателей недоступен. Сохранённые копии по-прежнему доступны.",
} as const;

export const SAVED_PAGE = 50;

export interface SavedApi {
  list(before: string | null, signal: AbortSignal): Promise<SavedPage>;
  remove(id: string, signal: AbortSignal): Promise<void>;
  targets(signal: AbortSignal): Promise<ForwardTarget[]>;
}

const defaultApi: SavedApi = {
  list: (before, signal) => listSaved({ before, limit: SAVED_PAGE, signal }),
  remove: (id, signal) => deleteSaved(id, signal),
  targets: (signal) => loadForwardTargets(signal),
};

/** The loaded list with the next page appended, items already there left out. */
export function appendPage(items: readonly SavedItem[], page: readonly SavedItem[]): SavedItem[] {
  const seen = new Set(items.map((i) => i.id.toLowerCase()));
  return [...items, ...page.filter((i) => !seen.has(i.id.toLowerCase()))];
}

const when = (iso: string | undefined) => {
  if (!iso) return "";
  const t = Date.parse(iso);
  return Number.isFinite(t) ? new Date(t).toLocaleString("ru-RU", { dateStyle: "short", timeStyle: "short" }) : "";
};

export interface SavedPanelProps {
  user: { id: string };
  onClose(): void;
  api?: SavedApi;
  tagStore?: TagStore;
}

export function SavedPanel(props: SavedPanelProps) {
  const api = props.api ?? defaultApi;
  const store = useMemo(() => props.tagStore ?? new TagStore(props.user.id), [props.user.id]);
  const [items, setItems] = useState<SavedItem[]>([]);
  const [cursor, setCursor] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [loaded, setLoaded] = useState(false);
  const [loadError, setLoadError] = useState("");
  const [status, setStatus] = useState("");
  const [tags, setTags] = useState<SavedTags>(() => store.read());
  const [chip, setChip] = useState<string | null>(null);
  const [selected, setSelected] = useState<string[]>([]);
  const [tagging, setTagging] = useState<string | null>(null);
  const [tagText, setTagText] = useState("");
  const [asking, setAsking] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<string | null>(null);
  const [note, setNote] = useState("");
  const [noteOp, setNoteOp] = useState<RelayOperation | null>(null);
  const [noteBusy, setNoteBusy] = useState(false);
  const [noteStatus, setNoteStatus] = useState("");
  const [forwarding, setForwarding] = useState(false);
  const snapshot = useMemo(() => AccountGuard.snapshot(), []);
  const controllers = useRef(new Set<AbortController>());
  const loadingRef = useRef(false);
  const panel = useRef<HTMLElement>(null);

  // The delete question takes the first Escape; the panel the next.
  useDialogKeys(panel, () => (asking !== null ? setAsking(null) : props.onClose()), { passive: true });

  const current = () => AccountGuard.isCurrent(snapshot);
  const request = () => {
    const c = new AbortController();
    controllers.current.add(c);
    return c;
  };
  const done = (c: AbortController) => controllers.current.delete(c);

  useEffect(() => {
    const abortAll = () => {
      for (const c of controllers.current) c.abort();
      controllers.current.clear();
    };
    const off = TokenStore.subscribe(abortAll);
    void load(false);
    return () => {
      off();
      abortAll();
    };
  }, []);

  async function load(more: boolean) {
    if (loadingRef.current) return;
    loadingRef.current = true;
    const c = request();
    setLoading(true);
    setLoadError("");
    try {
      const page = await api.list(more ? cursor : null, c.signal);
      if (!current() || c.signal.aborted) return;
      setItems((old) => (more ? appendPage(old, page.items) : [...page.items]));
      setCursor(page.next_cursor);
      setLoaded(true);
    } catch (error) {
      if (!isAbortError(error) && current()) setLoadError(SAVED_PANEL_TEXTS.loadFailed);
    } finally {
      done(c);
      loadingRef.current = false;
      if (current()) setLoading(false);
    }
  }

  const writeTags = (next: SavedTags) => {
    if (!store.write(next)) {
      setStatus(TAG_SAVE_FAILED);
      return;
    }
    setTags(next);
  };

  const noteSucceeded = () => {
    setNoteOp(null);
    setNote("");
    setNoteStatus(SAVED_PANEL_TEXTS.noteSaved);
    void load(false);
  };

  const saveNote = async () => {
    if (noteBusy || (noteOp === null && note.trim() === "")) return;
    let op = noteOp;
    if (op === null) {
      try {
        op = relayOperation("note", { content: note });
      } catch {
        setNoteStatus(SAVED_PANEL_TEXTS.badNote);
        return;
      }
      setNoteOp(op);
    }
    const c = request();
    setNoteBusy(true);
    setNoteStatus("");
    try {
      await submitRelayOperation(op, c.signal);
      if (current()) noteSucceeded();
    } catch (error) {
      if (!current()) return;
      if (isDefiniteRelayRejection(error)) {
        setNoteOp(null);
        setNoteStatus(SAVED_PANEL_TEXTS.noteRejected);
        return;
      }
      if (isAbortError(error)) return;
      setNoteStatus(SAVED_PANEL_TEXTS.noteChecking);
      try {
        const receipt = await lookupRelayReceipt(op.operation_id, c.signal);
        if (receipt && current()) noteSucceeded();
      } catch {
        // The key stays; the next press repeats the same operation.
      }
    } finally {
      done(c);
      if (current()) setNoteBusy(false);
    }
  };

  const remove = async (id: string) => {
    if (deleting) return;
    const c = request();
    setDeleting(id);
    setStatus("");
    try {
      await api.remove(id, c.signal);
      if (!current()) return;
      setItems((list) => list.filter((i) => i.id !== id));
      setSelected((s) => s.filter((x) => x !== id));
      const next = dropItem(tags, id);
      if (next !== tags) writeTags(next);
      setAsking(null);
    } catch (error) {
      if (!isAbortError(error) && current()) setStatus(SAVED_PANEL_TEXTS.deleteFailed);
    } finally {
      done(c);
      if (current()) setDeleting(null);
    }
  };

  const toggle = (id: string) =>
    setSelected((s) => (s.includes(id) ? s.filter((x) => x !== id) : s.length >= MAX_SELECTED ? s : [...s, id]));

  const chips = tagsInUse(
    tags,
    items.map((i) => i.id),
  );
  const activeChip = chip !== null && chips.includes(chip) ? chip : null;
  const shown = activeChip === null ? items : items.filter((i) => (tags[i.id] ?? []).includes(activeChip));
  const sources: MessageSource[] = selected.map((id) => ({ kind: "saved", message_id: id }));
  const targets = async (signal: AbortSignal) => {
    try {
      return await api.targets(signal);
    } catch (error) {
      if (!isAbortError(error) && current()) setStatus(SAVED_PANEL_TEXTS.noTargets);
      throw error;
    }
  };

  return (
    <section class="sv-panel" aria-label="Избранное" ref={panel} tabIndex={-1}>
      <header class="sv-head">
        <div>
          <h2>Избранное</h2>
          <p class="sv-hint">Личные сохранённые копии. Исходное сообщение может быть недоступно.</p>
        </div>
        <button type="button" class="sv-tool" disabled={loading} onClick={() => void load(false)}>
          <RefreshCw size={14} aria-hidden="true" /> Обновить
        </button>
        <button type="button" class="sv-icon" aria-label="Закрыть" title="Закрыть" onClick={props.onClose}>
          <X size={16} aria-hidden="true" />
        </button>
      </header>

      <form
        class="sv-note"
        onSubmit={(e) => {
          e.preventDefault();
          void saveNote();
        }}
      >
        <label>
          <span>Заметка себе</span>
          <textarea value={note} maxLength={NOTE_LIMIT} rows={3} readOnly={noteOp !== null} onInput={(e) => setNote(e.currentTarget.value)} />
        </label>
        <button type="submit" class="sv-primary" disabled={noteBusy || (noteOp === null && note.trim() === "")}>
          {noteOp !== null ? SAVED_PANEL_TEXTS.retry : "Сохранить заметку"}
        </button>
        {noteStatus && (
          <p class="sv-status" role="status">
            {noteStatus}
          </p>
        )}
      </form>

      <div class="sv-chips" role="group" aria-label="Теги">
        <button type="button" class="sv-chip" aria-pressed={activeChip === null} onClick={() => setChip(null)}>
          Все записи
        </button>
        {chips.map((t) => (
          <button key={t} type="button" class="sv-chip" aria-pressed={activeChip === t} onClick={() => setChip(t)}>
            #{t}
          </button>
        ))}
      </div>

      {selected.length > 0 && (
        <div class="sv-selection">
          <button type="button" class="sv-primary" onClick={() => setForwarding(true)}>
            Переслать выбранные ({selected.length})
          </button>
        </div>
      )}
      {status && (
        <p class="sv-status" role="alert">
          {status}
        </p>
      )}
      {loadError && (
        <p class="sv-status" role="alert">
          {loadError}
        </p>
      )}
      {loaded && items.length === 0 && !loadError && <p class="sv-empty">{SAVED_PANEL_TEXTS.empty}</p>}
      {activeChip !== null && shown.length === 0 && <p class="sv-empty">{SAVED_PANEL_TEXTS.noTagged}</p>}

      <ul class="sv-list">
        {shown.map((item) => (
          <li key={item.id} class="sv-item" data-id={item.id}>
            <div class="sv-item-tags">
              {(tags[item.id] ?? []).map((t) => (
                <span key={t} class="sv-tag">
                  #{t}
                  <button type="button" aria-label={"Снять тег " + t} title={"Снять тег " + t} onClick={() => writeTags(removeTag(tags, item.id, t))}>
                    <X size={11} aria-hidden="true" />
                  </button>
                </span>
              ))}
              {tagging === item.id ? (
                <form
                  class="sv-tag-form"
                  onSubmit={(e) => {
                    e.preventDefault();
                    const next = addTag(tags, item.id, tagText);
                    if (next !== tags) writeTags(next);
                    setTagging(null);
                    setTagText("");
                  }}
                >
                  <input
                    aria-label="Название тега"
                    placeholder="Тег на этом устройстве"
                    maxLength={TAG_MAX}
                    value={tagText}
                    autoFocus
                    onInput={(e) => setTagText(e.currentTarget.value)}
                  />
                  <button type="submit">Добавить</button>
                  <button type="button" onClick={() => setTagging(null)}>
                    Отмена
                  </button>
                </form>
              ) : (
                <button
                  type="button"
                  class="sv-tag-add"
                  onClick={() => {
                    setTagging(item.id);
                    setTagText("");
                  }}
                >
                  <Hash size={12} aria-hidden="true" /> Тег
                </button>
              )}
            </div>
            <label class="sv-pick">
              <input
                type="checkbox"
                checked={selected.includes(item.id)}
                disabled={!selected.includes(item.id) && selected.length >= MAX_SELECTED}
                onChange={() => toggle(item.id)}
              />
              Выбрать
            </label>
            {item.content && <p class="sv-content">{item.content}</p>}
            {item.sticker_id && <p class="sv-sticker">Стикер</p>}
            {item.origin && (
              <p class="sv-origin">
                Сохранённая копия · {item.origin.author_label ?? "неизвестный автор"} · {when(item.origin.source_created_at)}
              </p>
            )}
            {item.retained_media.length > 0 && (
              <ul class="sv-media">
                {item.retained_media.map((m) => (
                  <li key={m.binding_id}>
                    {m.filename} · {formatFileSize(m.size)}
                  </li>
                ))}
              </ul>
            )}
            <footer class="sv-item-foot">
              <time>{when(item.created_at)}</time>
              {asking === item.id ? (
                <span class="sv-question" role="alertdialog" aria-label="Удаление">
                  {SAVED_PANEL_TEXTS.deleteQuestion}
                  <button type="button" class="sv-danger" disabled={deleting !== null} onClick={() => void remove(item.id)}>
                    Подтвердить удаление
                  </button>
                  <button type="button" onClick={() => setAsking(null)}>
                    Отмена
                  </button>
                </span>
              ) : (
                <button type="button" class="sv-delete" onClick={() => setAsking(item.id)}>
                  <Trash2 size={13} aria-hidden="true" /> Удалить
                </button>
              )}
            </footer>
          </li>
        ))}
      </ul>
      {loading && <p class="sv-empty">Загрузка…</p>}
      {cursor !== null && !loading && (
        <button type="button" class="sv-more" onClick={() => void load(true)}>
          Загрузить ещё
        </button>
      )}
      {forwarding && sources.length > 0 && (
        <ForwardDialog
          accountId={props.user.id}
          sources={sources}
          targets={targets}
          onClose={() => setForwarding(false)}
          onCommitted={() => {
            setSelected([]);
            setStatus(SAVED_PANEL_TEXTS.forwarded);
          }}
        />
      )}
    </section>
  );
}
