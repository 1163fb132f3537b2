// "Поиск по сообщениям": over a whole community (from a channel's header)
// or over one personal conversation. A chosen result is handed to the view,
// which jumps to it.
import "./search.css";
import { Search, X } from "lucide-preact";
import { useEffect, useMemo, useReducer, useRef, useState } from "preact/hooks";
import { useModalKeys } from "../../workspace/modal";
import { QUERY_MAX, type SearchCall, type SearchItem, type SearchQuery, type SearchScope } from "./api";
import { searchDate, SearchSession } from "./searchModel";

export interface SearchOption {
  id: string;
  name: string;
}

export interface MessageSearchDialogProps {
  scope: SearchScope;
  /** The community's text channels; none for a conversation. */
  channels?: readonly SearchOption[];
  /** The members to filter by author; the filter is shown only when given. */
  members?: readonly SearchOption[];
  onJump(item: SearchItem): void;
  onClose(): void;
  /** Tests give a fake server call. */
  call?: SearchCall;
}

const timeFormat = new Intl.DateTimeFormat("ru-RU", { dateStyle: "short", timeStyle: "short" });

function placeOf(item: SearchItem): string {
  return item.channel_name !== null ? "#" + item.channel_name : "Личная переписка";
}

function timeOf(item: SearchItem): string {
  const at = Date.parse(item.created_at);
  return Number.isNaN(at) ? item.created_at : timeFormat.format(at);
}

export function MessageSearchDialog(props: MessageSearchDialogProps) {
  const session = useMemo(() => new SearchSession(props.call), []);
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  useEffect(() => session.subscribe(() => rerender(undefined)), [session]);
  useEffect(() => () => session.invalidate(), [session]);
  const state = session.state;

  const [text, setText] = useState("");
  const [channelId, setChannelId] = useState("");
  const [authorId, setAuthorId] = useState("");
  const [after, setAfter] = useState("");
  const [before, setBefore] = useState("");
  const dialog = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const latest = useRef(props);
  latest.current = props;
  useModalKeys(dialog, () => latest.current.onClose(), () => input.current);

  const community = "spaceId" in props.scope;
  const query = (): SearchQuery => ({
    text,
    scope: props.scope,
    channelId: community && channelId ? channelId : null,
    authorId: authorId || null,
    after: searchDate(after),
    before: searchDate(before),
  });
  /** Any change drops the running search and its results. */
  const change = (set: (v: string) => void) => (e: Event) => {
    set((e.currentTarget as HTMLInputElement | HTMLSelectElement).value);
    session.invalidate();
  };

  const close = () => {
    session.invalidate();
    props.onClose();
  };
  const jump = (item: SearchItem) => {
    session.invalidate();
    props.onJump(item);
    props.onClose();
  };

  const empty = state.searched && !state.loading && !state.error && state.results.length === 0;

  return (
    <div
      class="zv-dialog-backdrop"
      onClick={(e) => {
        if (e.target === e.currentTarget) close();
      }}
    >
      <div class="ms-dialog" ref={dialog} role="dialog" aria-modal="true" aria-labelledby="ms-title">
        <header class="ms-header">
          <h2 id="ms-title">Поиск по сообщениям</h2>
          <button type="button" class="zv-dialog-close" aria-label="Закрыть поиск" title="Закрыть поиск" onClick={close}>
            <X size={18} aria-hidden="true" />
          </button>
        </header>
        <form
          class="ms-form"
          onSubmit={(e) => {
            e.preventDefault();
            void session.submit(query());
          }}
        >
          <label class="ms-field ms-field--wide">
            <span>Что найти</span>
            <input ref={input} type="search" placeholder="Фраза или часть слова" maxLength={QUERY_MAX} value={text} onInput={change(setText)} autoComplete="off" />
          </label>
          {community && (
            <label class="ms-field">
              <span>Канал</span>
              <select value={channelId} onChange={change(setChannelId)}>
                <option value="">Все каналы сервера</option>
                {(props.channels ?? []).map((c) => (
                  <option key={c.id} value={c.id}>
                    {"#" + c.name}
                  </option>
                ))}
              </select>
            </label>
          )}
          {props.members && (
            <label class="ms-field">
              <span>Автор</span>
              <select value={authorId} onChange={change(setAuthorId)}>
                <option value="">Любой участник</option>
                {props.members.map((m) => (
                  <option key={m.id} value={m.id}>
                    {m.name}
                  </option>
                ))}
              </select>
            </label>
          )}
          <label class="ms-field">
            <span>С даты (UTC)</span>
            <input type="date" value={after} onInput={change(setAfter)} />
          </label>
          <label class="ms-field">
            <span>По дату (UTC)</span>
            <input type="date" value={before} onInput={change(setBefore)} />
          </label>
          <button type="submit" class="zv-button zv-button--primary ms-submit" disabled={state.loading || text.trim() === ""}>
            <Search size={15} aria-hidden="true" /> Найти
          </button>
        </form>

        <div class="ms-results" aria-live="polite">
          {!state.searched && !state.loading && <p class="ms-hint">Поиск только в доступных вам сообщениях. Нажмите результат, чтобы открыть его в истории.</p>}
          {state.error && (
            <p class="ms-error" role="alert">
              {state.error}
            </p>
          )}
          {empty && <p class="ms-hint">Ничего не найдено. Попробуйте другую фразу или период.</p>}
          <ul class="ms-list" aria-label="Найденные сообщения">
            {state.results.map((item) => (
              <li key={item.id}>
                <button type="button" class="ms-result" onClick={() => jump(item)}>
                  <span class="ms-result-head">
                    <strong>{item.author.display_name || item.author.username || "Участник"}</strong>
                    <span class="ms-result-place">{placeOf(item) + " · " + timeOf(item)}</span>
                  </span>
                  <span class="ms-result-text">{item.content}</span>
                  <span class="ms-result-go">Перейти к сообщению →</span>
                </button>
              </li>
            ))}
          </ul>
          {state.loading && <p class="ms-hint">Ищем…</p>}
          {state.more && !state.loading && (
            <button type="button" class="zv-button ms-more" onClick={() => void session.loadMore(query())}>
              Показать ещё
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
