// One thread: the root message, the replies, the outcome checks of pending
// operations and the composer. Its state lives in a ThreadPanelModel.
import { useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState } from "preact/hooks";
import type { ChatMessage, UserRecord } from "../../net";
import type { ThreadReply, ThreadRoot } from "../../threads";
import { MessageRow, MessageText } from "../messages/MessageRow";
import { ThreadPanelModel, TEXTS } from "./panelModel.ts";
import { Composer, type ThreadComposerContext } from "../composer/Composer";

export interface ThreadPanelProps {
  accountId: string;
  user: UserRecord;
  root: ThreadRoot;
  open: boolean;
  aroundMessageId: string | null;
  canModerate: boolean;
  /** A call is active: no voice recording here. */
  voiceBusy?: boolean;
  onClose(): void;
  onDirtyChange(dirty: boolean): void;
  onVisible(threadId: string | null): void;
  onUnreadChange(): void;
}

const QUOTE_CHARS = 160;
const READ_SETTLE_MS = 75;

function useModel(model: ThreadPanelModel) {
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  useEffect(() => {
    const off = model.subscribe(() => rerender(undefined));
    return () => {
      off();
      model.dispose();
    };
  }, [model]);
  return model.state;
}

function pendingText(payload: Record<string, unknown>): string {
  const message = payload.message as Record<string, unknown> | undefined;
  if (message && typeof message.content === "string") return message.content;
  return typeof payload.content === "string" ? payload.content : "";
}

export function ThreadPanel(props: ThreadPanelProps) {
  const model = useMemo(() => new ThreadPanelModel(props.accountId, props.root), []);
  model.onUnreadChange = props.onUnreadChange;
  const s = useModel(model);
  const [draft, setDraft] = useState("");
  const replies = useRef<HTMLDivElement>(null);
  const sheet = useRef<HTMLElement>(null);
  const focusedAround = useRef<string | null>(null);
  const latest = useRef(props);
  latest.current = props;

  useEffect(() => model.setOpen(props.open, props.aroundMessageId), [props.open, props.aroundMessageId]);
  useEffect(() => {
    props.onVisible(props.open && !s.stale ? s.threadId : null);
  }, [props.open, s.threadId, s.stale]);
  useEffect(() => () => latest.current.onVisible(null), []);

  // Resync, reconnect and page hide.
  useEffect(() => {
    const reload = () => props.open && void model.load("refresh");
    const hide = () => {
      model.markStale();
      latest.current.onClose();
    };
    window.addEventListener("zanvo:thread-resync", reload);
    window.addEventListener("online", reload);
    window.addEventListener("pagehide", hide);
    return () => {
      window.removeEventListener("zanvo:thread-resync", reload);
      window.removeEventListener("online", reload);
      window.removeEventListener("pagehide", hide);
    };
  }, [props.open]);

  // The around-message: focused once loaded, unless the user acted first.
  useEffect(() => {
    const target = props.aroundMessageId;
    if (!props.open || !target || focusedAround.current === target) return;
    const el = sheet.current;
    const cancel = () => {
      focusedAround.current = target;
      model.clearAround();
    };
    const row = el?.querySelector<HTMLElement>(`[data-thread-entry="${target}"]`);
    if (row) {
      focusedAround.current = target;
      row.focus({ preventScroll: true });
      row.scrollIntoView({ block: "nearest" });
      model.clearAround();
      return;
    }
    el?.addEventListener("pointerdown", cancel, { once: true });
    el?.addEventListener("keydown", cancel, { once: true });
    return () => {
      el?.removeEventListener("pointerdown", cancel);
      el?.removeEventListener("keydown", cancel);
    };
  }, [props.open, props.aroundMessageId, s.list]);

  // Newest reply at the bottom on a live list.
  useLayoutEffect(() => {
    const el = replies.current;
    if (el && !s.list.history && !model.aroundMessageId) el.scrollTop = el.scrollHeight;
  }, [s.list.items.length]);

  // Read marks only when the user really sees the newest reply.
  useEffect(() => {
    if (!props.open) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const seen = () => {
      const el = replies.current;
      const panel = sheet.current;
      const newest = el?.querySelector<HTMLElement>("[data-thread-entry]:last-of-type");
      if (!el || !panel || !newest || !model.state.ready || model.aroundMessageId) return false;
      if (document.visibilityState !== "visible" || !document.hasFocus()) return false;
      if (!panel.contains(document.activeElement)) return false;
      const modals = document.querySelectorAll('[aria-modal="true"]');
      if (modals.length !== 1 || !modals[0].contains(panel)) return false;
      if (el.scrollHeight - el.scrollTop - el.clientHeight > 2) return false;
      const box = newest.getBoundingClientRect();
      for (let a: HTMLElement | null = newest.parentElement; a; a = a.parentElement) {
        const style = getComputedStyle(a);
        if (style.overflowY === "visible" && style.overflowX === "visible") continue;
        const clip = a.getBoundingClientRect();
        if (box.top < clip.top - 1 || box.bottom > clip.bottom + 1) return false;
      }
      return box.top >= -1 && box.bottom <= window.innerHeight + 1;
    };
    const check = () => {
      clearTimeout(timer);
      if (!seen()) return;
      timer = setTimeout(() => seen() && void model.markRead(), READ_SETTLE_MS);
    };
    const events = ["scroll", "resize", "focus", "focusin", "visibilitychange"];
    for (const e of events) (e === "visibilitychange" ? document : window).addEventListener(e, check, true);
    check();
    return () => {
      clearTimeout(timer);
      for (const e of events) (e === "visibilitychange" ? document : window).removeEventListener(e, check, true);
    };
  }, [props.open, s.list, s.ready]);

  const blocked = s.busy || s.pending.length > 0;
  const currentUser = useMemo(() => ({ id: props.user.id, username: props.user.username }), [props.user.id]);
  const rowHandlers = useMemo(
    () => ({
      onReply: (m: ChatMessage) => model.setQuote(m as unknown as ThreadReply),
      onCopied: () => {},
      onCopyError: () => {},
      onEdit: (id: string, text: string) => {
        const reply = model.state.list.items.find((r) => r.id === id);
        if (reply) void model.change(reply, { kind: "edit", revision: reply.thread_revision, content: text });
      },
      onDelete: (id: string) => model.askDelete(model.state.list.items.find((r) => r.id === id) ?? null),
      onReaction: (id: string, emoji: string) => {
        const reply = model.state.list.items.find((r) => r.id === id);
        if (reply) void model.change(reply, { kind: "reaction", emoji });
      },
      onProfile: () => {},
    }),
    [model],
  );

  const scope = useMemo(() => ({ channelId: props.root.channel_id }), [props.root.channel_id]);
  const threadContext = useMemo<ThreadComposerContext>(
    () => ({
      root: props.root,
      threadId: null,
      send: (body) => model.send(body),
      setDraftDirty: (dirty) => latest.current.onDirtyChange(dirty),
    }),
    [model],
  );

  const dialog = (
    <section
      ref={sheet}
      class="thread-sheet thread-panel"
      role="dialog"
      aria-modal={props.open ? "true" : undefined}
      aria-label="Обсуждение сообщения"
      hidden={!props.open}
      onKeyDown={(e) => e.key === "Escape" && props.onClose()}
    >
      <header class="thread-sheet-head">
        <h3>Обсуждение</h3>
        <button type="button" class="thread-link" disabled={s.loading || s.busy} onClick={() => void model.load("refresh")}>
          Обновить обсуждение
        </button>
        <button type="button" class="thread-close" aria-label="Закрыть обсуждение" onClick={props.onClose}>
          Закрыть
        </button>
      </header>
      {s.stale ? (
        <p class="thread-error" role="alert">{TEXTS.stale}</p>
      ) : (
        <>
          {s.warning && <p class="thread-warning" role="alert">{s.warning}</p>}
          <div class="thread-root" role="region" aria-label="Исходное сообщение">
            {s.root && (
              <>
                <strong>{s.root.author.display_name || s.root.author.username}</strong>
                <p>
                  <MessageText text={s.root.content} username={props.user.username} />
                </p>
              </>
            )}
          </div>
          {s.error && <p class="thread-error" role="alert">{s.error}</p>}
          <div class="thread-replies" role="region" aria-label="Ответы обсуждения" ref={replies}>
            {s.cursor && (
              <button type="button" class="thread-link" disabled={s.loading} onClick={() => void model.load("older")}>
                Показать ранние ответы
              </button>
            )}
            {!s.ready && s.loading && <p class="thread-muted">Загрузка обсуждения…</p>}
            {s.ready && !s.unavailable && s.list.items.length === 0 && <p class="thread-muted">Пока нет ответов. Начните обсуждение.</p>}
            {s.list.items.map((reply) => (
              <div key={reply.id} data-thread-entry={reply.id} tabIndex={-1} class="thread-entry-row">
                <MessageRow
                  message={reply as unknown as ChatMessage}
                  compact={false}
                  currentUser={currentUser}
                  canModerate={props.canModerate}
                  confirmDelete={false}
                  actionsDisabled={blocked}
                  idPrefix="thread-reply-"
                  {...rowHandlers}
                />
              </div>
            ))}
          </div>
          {s.confirmDelete && (
            <div class="thread-confirm" role="alertdialog" aria-label="Удалить ответ">
              <p>Удалить этот ответ? Остальное обсуждение сохранится.</p>
              <button
                type="button"
                onClick={() => {
                  const reply = s.confirmDelete!;
                  void model.change(reply, { kind: "delete", revision: reply.thread_revision });
                }}
              >
                Удалить ответ
              </button>
              <button type="button" onClick={() => model.askDelete(null)}>
                Не удалять
              </button>
            </div>
          )}
          {s.pending.map((entry) => (
            <div key={entry.operationId} class="thread-pending" role="status">
              <p>{TEXTS.pending}</p>
              {pendingText(entry.request.payload) && <blockquote class="thread-pending-text">{pendingText(entry.request.payload)}</blockquote>}
              <button type="button" disabled={s.busy} onClick={() => void model.check(entry)}>
                Проверить результат
              </button>
            </div>
          ))}
          {s.quote && (
            <div class="thread-quote">
              Ответ @{s.quote.author.username}: {[...s.quote.content].slice(0, QUOTE_CHARS).join("")}
              <button type="button" aria-label="Отменить цитирование" onClick={() => model.setQuote(null)}>
                ×
              </button>
            </div>
          )}
          {!s.canSend && <p class="thread-muted">Нет права отправлять сообщения в этот канал.</p>}
          <div class="thread-composer">
            <Composer
              scope={scope}
              accountId={props.accountId}
              value={draft}
              onValue={setDraft}
              onText={() => {}}
              disabled={!s.canSend || blocked || s.unavailable}
              placeholder="Ответить в обсуждении"
              voiceDisabled={props.voiceBusy === true}
              thread={threadContext}
            />
          </div>
          <p class="thread-note">Отложенная отправка в обсуждениях недоступна.</p>
        </>
      )}
    </section>
  );
  return dialog;
}
