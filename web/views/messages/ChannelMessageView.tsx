// The middle column of a community: the open text channel's history with
// paging, jumps, the first-unread banner, read marking and the composer.
import { openThread } from "../threads/openRequests";
import "./messages.css";
import { Hash, LoaderCircle, Search, X } from "lucide-preact";
import type { ComponentChildren } from "preact";
import { useCallback, useEffect, useLayoutEffect, useMemo, useReducer, useRef } from "preact/hooks";
import type { ChannelRecord, ChatMessage, SocketStatus, UnreadRecord } from "../../net";
import { useAccountRevision } from "../../net";
import { Composer } from "../composer/Composer";
import { SelectionToolbar } from "../relay/SelectionToolbar";
import { selectionScope } from "../relay/selection";
import { composerKey } from "../composer/composer";
import type { ChannelSession, ChannelViewState, ThreadSignals } from "./channelSession";
import { EditDrafts, MessageRow, type MessageRole } from "./MessageRow";
import { isCompact, replyPreview } from "./messageText";
import type { ReadMarker } from "./readMarker";
import { WindowedList, type WindowedListHandle } from "./WindowedList";

export const BOTTOM_SLACK_PX = 64;
export const READ_CHECK_DELAY_MS = 900;

export interface ChannelMessageViewProps {
  session: ChannelSession;
  channel: ChannelRecord;
  spaceName: string;
  user: { id: string; username: string };
  canModerate: boolean;
  /** The label role of a message's author, when it has one. */
  roleOf(userId: string): MessageRole | null;
  /** The workspace shows home: this view is kept but not on screen. */
  home: boolean;
  unread: UnreadRecord | null;
  marker: ReadMarker;
  onProfile(userId: string, messageId: string): void;
  onNotice(text: string): void;
  /** The thread area beside the messages (its own feature); given the session's thread signals. */
  aside?: ComponentChildren | ((signals: ThreadSignals) => ComponentChildren);
  /** The header's actions (slow mode, pins, settings). */
  headerActions?: ComponentChildren;
  /** A panel beside the messages (the pins). */
  panel?: ComponentChildren;
  /** A pin or unpin from a message row ended. */
  onPinChanged?(): void;
  /** Opens message search over the community. */
  onSearch?: (() => void) | null;
  /** Opens the personal queue of scheduled messages. */
  onOpenQueue?(): void;
}

export function useSessionState(session: ChannelSession): ChannelViewState {
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const state = session.state;
  useEffect(() => {
    const off = session.subscribe(() => rerender(undefined));
    // A change between this render and the subscription is not missed.
    if (session.state !== state) rerender(undefined);
    return off;
  }, [session]);
  return state;
}

const STATUS_TEXT: Record<SocketStatus, string> = {
  open: "Чат подключён",
  reconnecting: "Переподключение…",
  closed: "Отключено",
  connecting: "Подключение…",
};

export function typingText(names: readonly string[]): string {
  if (names.length === 0) return "";
  return names.slice(0, 2).join(", ") + (names.length === 1 ? " печатает…" : " печатают…");
}

function distanceFromBottom(el: HTMLElement): number {
  return el.scrollHeight - el.scrollTop - el.clientHeight;
}

/** The topmost open modal dialog, if any, must hold the list for it to count as seen. */
function coveredByDialog(list: HTMLElement): boolean {
  const dialogs = document.querySelectorAll('[aria-modal="true"]');
  const top = dialogs[dialogs.length - 1];
  return top !== undefined && !top.contains(list);
}

/** Height of a row before it was measured: a compact row is one line of text. */
/** The thread summary line under a channel message (see threads.css). */
const THREAD_SUMMARY_HEIGHT = 24;

export function estimateRow(message: ChatMessage, compact: boolean, threaded = false): number {
  const lines = Math.min(20, Math.ceil(message.content.length / 90) || 1);
  const extras = (message.attachments.length > 0 ? 60 : 0) + (message.reactions.length > 0 ? 30 : 0) + (threaded ? THREAD_SUMMARY_HEIGHT : 0);
  return (compact ? 4 : 40) + lines * 21 + extras;
}

const messageKey = (message: ChatMessage) => message.id;

export function ChannelMessageView(props: ChannelMessageViewProps) {
  const { session, channel, user } = props;
  const state = useSessionState(session);
  const revision = useAccountRevision();
  const list = useRef<HTMLDivElement>(null);
  const rows = useRef<WindowedListHandle>(null);
  const stick = useRef(true);
  const prepended = useRef(0);
  const shownCount = useRef(0);
  const firstScroll = useRef(true);
  const latest = useRef(props);
  latest.current = props;

  const canSend = channel.permissions?.send_messages !== false;
  const composerDisabled = !canSend || state.fragment || state.status !== "open" || state.echoPending;
  const placeholder = !canSend
    ? "Нет права писать в этом канале"
    : state.status === "open"
      ? `Написать в #${channel.name}`
      : "Восстанавливаем соединение…";

  // ---- read marking ----
  const checkRead = () => {
    const p = latest.current;
    const s = p.session.state;
    const el = list.current;
    const newest = s.messages[s.messages.length - 1];
    if (!newest || newest.channel_id !== p.channel.id || !el || el.getClientRects().length === 0) return;
    if (p.home || s.fragment || document.visibilityState !== "visible" || !document.hasFocus()) return;
    if (coveredByDialog(el) || distanceFromBottom(el) > BOTTOM_SLACK_PX) return;
    if (p.marker.lastMarked(p.channel.id) === newest.id) return;
    if (p.marker.mark(p.channel.id, newest.id)) p.session.noteMarking(p.unread?.first_unread_id ?? null);
  };

  const newestId = state.messages[state.messages.length - 1]?.id ?? null;
  useEffect(() => {
    const timer = setTimeout(checkRead, READ_CHECK_DELAY_MS);
    return () => clearTimeout(timer);
  }, [newestId, channel.id, props.home, state.fragment, state.messages.length, props.unread]);

  useEffect(() => {
    window.addEventListener("focus", checkRead);
    document.addEventListener("visibilitychange", checkRead);
    return () => {
      window.removeEventListener("focus", checkRead);
      document.removeEventListener("visibilitychange", checkRead);
    };
  }, []);

  // ---- scrolling ----
  const onScroll = () => {
    const el = list.current;
    if (!el) return;
    stick.current = distanceFromBottom(el) <= BOTTOM_SLACK_PX;
    checkRead();
  };

  useLayoutEffect(() => {
    const el = list.current;
    if (!el) return;
    const count = state.messages.length;
    const changed = count !== shownCount.current;
    shownCount.current = count;
    if (state.prepended !== prepended.current) {
      // Older messages went in front: the list keeps the same message in view.
      prepended.current = state.prepended;
      return;
    }
    if (!changed || state.fragment || !stick.current) return;
    if (firstScroll.current) {
      firstScroll.current = false;
      el.scrollTop = el.scrollHeight;
    } else el.scrollTo({ top: el.scrollHeight, behavior: "smooth" });
  }, [state.messages, state.prepended]);

  // A list at its end stays there when it gets shorter (a smaller window, the reply line).
  useEffect(() => {
    const el = list.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      if (stick.current && !latest.current.session.state.fragment) el.scrollTop = el.scrollHeight;
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const scrollSeq = state.scroll?.seq ?? 0;
  useEffect(() => {
    const request = state.scroll;
    const el = list.current;
    if (!request || !el) return;
    if (request.kind === "end") {
      stick.current = true;
      el.scrollTop = el.scrollHeight;
      return;
    }
    stick.current = false;
    // Two frames: the rows of the new window must be laid out first.
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => rows.current?.scrollToKey(request.id));
    });
    return () => cancelAnimationFrame(frame);
  }, [scrollSeq]);

  const loadOlder = () => void session.loadOlder();

  // ---- rows ----
  const handlers = useMemo(
    () => ({
      onReply: (message: ChatMessage) => session.setReply(message),
      onCopied: () => latest.current.onNotice("Текст скопирован"),
      onCopyError: () => latest.current.onNotice("Не удалось скопировать текст"),
      onEdit: (id: string, text: string) => session.edit(id, text),
      onDelete: (id: string) => session.remove(id),
      onReaction: (id: string, emoji: string) => session.react(id, emoji),
      onPin: (message: ChatMessage) => void session.togglePin(message).then(() => latest.current.onPinChanged?.()),
      onUpdate: (message: ChatMessage) => session.acceptUpdated(message),
      onProfile: (userId: string, messageId: string) => latest.current.onProfile(userId, messageId),
      onThread: (message: ChatMessage) => openThread({ channelId: latest.current.channel.id, rootMessageId: message.id }),
    }),
    [session],
  );
  const currentUser = useMemo(() => ({ id: user.id, username: user.username }), [user.id, user.username]);
  const threadCapable = channel.kind === "text";
  const editDrafts = useMemo(() => new EditDrafts(), [session]);
  const messages = state.messages;
  const { roleOf, canModerate } = props;
  // Stable while the rows' inputs are, so typing in the composer leaves the list alone.
  const renderRow = useCallback(
    (message: ChatMessage, i: number) => (
      <MessageRow
        key={message.id}
        message={message}
        compact={isCompact(message, messages[i - 1])}
        currentUser={currentUser}
        role={roleOf(message.author.id)}
        canModerate={canModerate}
        threadCapable={threadCapable}
        editDrafts={editDrafts}
        relay
        {...handlers}
      />
    ),
    [messages, currentUser, roleOf, canModerate, threadCapable, editDrafts, handlers],
  );
  const estimate = useCallback(
    (message: ChatMessage, i: number) => estimateRow(message, isCompact(message, messages[i - 1]), threadCapable),
    [messages, threadCapable],
  );
  const atEnd = useCallback(() => stick.current && !latest.current.session.state.fragment, []);

  return (
    <section class="channel-view" aria-label={`Канал ${channel.name}`}>
      <header class="channel-header">
        <Hash size={20} class="channel-header-icon" aria-hidden="true" />
        <div class="channel-header-text">
          <h2 class="channel-header-name">{channel.name}</h2>
          <p class="channel-header-topic">{channel.topic || `Чат сообщества ${props.spaceName}`}</p>
        </div>
        <span class={"channel-status channel-status--" + state.status} role="status">
          {STATUS_TEXT[state.status]}
        </span>
        {props.headerActions}
        {props.onSearch && (
          <button type="button" class="channel-tool" title="Поиск по сообщениям" aria-label="Поиск по сообщениям" onClick={props.onSearch}>
            <Search size={18} aria-hidden="true" />
          </button>
        )}
      </header>

      {state.fragment ? (
        <button type="button" class="channel-banner channel-banner--fragment" disabled={state.jumping} onClick={() => void session.backToLatest()}>
          Показан фрагмент истории · к последним сообщениям ↓
        </button>
      ) : (
        state.firstUnreadId && (
          <div class="channel-banner">
            <button type="button" class="channel-banner-jump" disabled={state.jumping} onClick={() => void session.jumpToFirstUnread()}>
              {state.jumping ? "Загружаем…" : "Перейти к первому непрочитанному"}
            </button>
            <button
              type="button"
              class="channel-banner-close"
              aria-label="Скрыть отметку непрочитанного"
              title="Скрыть отметку непрочитанного"
              onClick={() => session.hideUnreadMarker()}
            >
              <X size={16} aria-hidden="true" />
            </button>
          </div>
        )
      )}

      <div class="channel-body">
        <div class="channel-messages" ref={list} onScroll={onScroll} role="log" aria-label="Сообщения" aria-live="polite">
          <div class="channel-scroll">
            {!state.loaded && (
              <p class="channel-loading">
                <LoaderCircle size={18} class="spin" aria-hidden="true" /> Загружаем сообщения…
              </p>
            )}
            {state.loaded && !state.olderAvailable && !state.fragment && (
              <div class="channel-welcome">
                <span class="channel-welcome-icon" aria-hidden="true">
                  <Hash size={30} />
                </span>
                <h3>Добро пожаловать в #{channel.name}</h3>
                <p>История разговоров вашего сообщества.</p>
              </div>
            )}
            {state.olderAvailable && (
              <button type="button" class="channel-older" disabled={state.loadingOlder} onClick={loadOlder}>
                {state.loadingOlder ? "Загружаем…" : "Показать более ранние сообщения"}
              </button>
            )}
            <WindowedList
              class="channel-rows"
              items={messages}
              keyOf={messageKey}
              estimate={estimate}
              renderItem={renderRow}
              scroller={list}
              atEnd={atEnd}
              handle={rows}
            />
            {state.fragment && state.jumping && (
              <p class="channel-loading">
                <LoaderCircle size={18} class="spin" aria-hidden="true" /> Загружаем…
              </p>
            )}
          </div>
        </div>
        {typeof props.aside === "function" ? props.aside(state.threadSignals) : props.aside}
        {props.panel}
      </div>

      <footer class="channel-footer">
        <SelectionToolbar accountId={user.id} scope={selectionScope(user.id, `channel:${channel.id.toLowerCase()}`, revision)} />
        <p class="channel-typing" aria-live="polite">
          {state.typing.length > 0 && (
            <>
              <span class="typing-dots" aria-hidden="true">
                <i />
                <i />
                <i />
              </span>
              {typingText(state.typing)}
            </>
          )}
        </p>
        {state.notice && (
          <p class="channel-notice" role="alert">
            <span>{state.notice}</span>
            <button type="button" aria-label="Закрыть уведомление" title="Закрыть уведомление" onClick={() => session.clearNotice()}>
              <X size={14} aria-hidden="true" />
            </button>
          </p>
        )}
        {state.reply && (
          <div class="channel-reply">
            <div class="channel-reply-text">
              <span class="channel-reply-to">Ответ для @{state.reply.author.username}</span>
              <span class="channel-reply-quote">{replyPreview(state.reply)}</span>
            </div>
            <button type="button" aria-label="Отменить ответ" title="Отменить ответ" onClick={() => session.setReply(null)}>
              <X size={16} aria-hidden="true" />
            </button>
          </div>
        )}
        <Composer
          key={composerKey({ channelId: channel.id }, user.id, revision)}
          scope={{ channelId: channel.id }}
          accountId={user.id}
          value={state.draft}
          onValue={(v) => session.setDraft(v)}
          onText={() => session.sendText()}
          onSent={(m) => session.acceptSent(m)}
          disabled={composerDisabled}
          placeholder={placeholder}
          maxLength={session.maxLength}
          replyToMessageId={state.reply?.id ?? null}
          active={!props.home}
          focusKey={state.reply?.id ?? null}
          onOpenQueue={props.onOpenQueue}
        />
      </footer>
    </section>
  );
}
