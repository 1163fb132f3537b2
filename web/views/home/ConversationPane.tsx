// The open conversation: header, incoming-call and fragment banners, the
// history with older pages, the typing line and the composer.
import { LoaderCircle, Phone, Search, Users } from "lucide-preact";
import { useCallback, useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState } from "preact/hooks";
import { MessageSearchDialog } from "../search/MessageSearchDialog";
import type { ChatMessage } from "../../net";
import { useAccountRevision } from "../../net";
import { Composer } from "../composer/Composer";
import { composerKey } from "../composer/composer";
import { EditDrafts, MessageRow } from "../messages/MessageRow";
import { isCompact } from "../messages/messageText";
import { WindowedList, type WindowedListHandle } from "../messages/WindowedList";
import { estimateRow } from "../messages/ChannelMessageView";
import type { DirectSession, DirectViewState } from "./directSession";
import type { HomeController, IncomingBanner } from "./homeController";
import { conversationName, type ConversationEntry } from "./overview";
import { ConversationAvatar, presenceLine } from "./people";
import type { Presence } from "../../workspace/presence";

const BOTTOM_SLACK_PX = 64;

function useDirectState(session: DirectSession): DirectViewState {
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const state = session.state;
  useEffect(() => {
    const off = session.subscribe(() => rerender(undefined));
    if (session.state !== state) rerender(undefined);
    return off;
  }, [session]);
  return state;
}

export interface ConversationPaneProps {
  controller: HomeController;
  session: DirectSession;
  conversation: ConversationEntry;
  user: { id: string; username: string };
  banner: IncomingBanner | null;
  calling: boolean;
  presence: Presence | undefined;
  /** The saved-copies panel covers the conversation: nothing is marked read. */
  covered: boolean;
  /** Opens "Участники группы". */
  onMembers?: () => void;
}

const messageKey = (m: ChatMessage) => m.id;
const noop = () => {};

export function ConversationPane(props: ConversationPaneProps) {
  const { controller, session, conversation, user } = props;
  const state = useDirectState(session);
  const revision = useAccountRevision();
  const list = useRef<HTMLDivElement>(null);
  const rows = useRef<WindowedListHandle>(null);
  const stick = useRef(true);
  const prepended = useRef(0);
  const shownCount = useRef(0);
  const firstScroll = useRef(true);
  const latest = useRef(props);
  latest.current = props;
  const name = conversationName(conversation);
  const [searching, setSearching] = useState(false);
  // The participants, or the peer and the user, are the authors to filter by.
  const searchMembers = useMemo(() => {
    const people = conversation.participants.length > 0 ? conversation.participants : [conversation.user, { id: user.id, username: user.username, display_name: "" }];
    return people.map((p) => ({ id: p.id, name: p.display_name || p.username }));
  }, [conversation, user.id, user.username]);

  // ---- read marking: the list changed, or the window came back ----
  const markRead = () => {
    const p = latest.current;
    if (p.covered || document.visibilityState !== "visible" || !document.hasFocus()) return;
    p.controller.markRead();
  };
  useEffect(markRead, [state.messages, props.covered]);
  useEffect(() => {
    window.addEventListener("focus", markRead);
    document.addEventListener("visibilitychange", markRead);
    return () => {
      window.removeEventListener("focus", markRead);
      document.removeEventListener("visibilitychange", markRead);
    };
  }, []);

  // ---- scrolling ----
  useLayoutEffect(() => {
    const el = list.current;
    if (!el) return;
    const count = state.messages.length;
    const changed = count !== shownCount.current;
    shownCount.current = count;
    if (state.prepended !== prepended.current) {
      prepended.current = state.prepended;
      return;
    }
    if (!changed || state.fragment || !stick.current) return;
    // The first page lands at its end at once; later messages glide in.
    if (firstScroll.current) {
      firstScroll.current = false;
      el.scrollTop = el.scrollHeight;
    } else el.scrollTo({ top: el.scrollHeight, behavior: "smooth" });
  }, [state.messages, state.prepended]);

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
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => rows.current?.scrollToKey(request.id));
    });
    return () => cancelAnimationFrame(frame);
  }, [scrollSeq]);

  const onScroll = () => {
    const el = list.current;
    if (el) stick.current = el.scrollHeight - el.scrollTop - el.clientHeight <= BOTTOM_SLACK_PX;
  };

  const handlers = useMemo(
    () => ({
      onReply: noop,
      onCopied: noop,
      onCopyError: noop,
      onEdit: noop,
      onDelete: noop,
      onReaction: noop,
      onProfile: (userId: string, messageId: string) => window.dispatchEvent(new CustomEvent("zanvo:profile", { detail: { userId, messageId } })),
    }),
    [],
  );
  const currentUser = useMemo(() => ({ id: user.id, username: user.username }), [user.id, user.username]);
  const editDrafts = useMemo(() => new EditDrafts(), [session]);
  const messages = state.messages;
  const renderRow = useCallback(
    (message: ChatMessage, i: number) => (
      <MessageRow
        key={message.id}
        message={message}
        compact={isCompact(message, messages[i - 1])}
        currentUser={currentUser}
        canModerate={false}
        editDrafts={editDrafts}
        idPrefix="dm-message-"
        plain
        actionsDisabled
        {...handlers}
      />
    ),
    [messages, currentUser, editDrafts, handlers],
  );
  const estimate = useCallback((m: ChatMessage, i: number) => estimateRow(m, isCompact(m, messages[i - 1])), [messages]);
  const atEnd = useCallback(() => stick.current && !session.state.fragment, [session]);

  const open = state.status === "open";
  const placeholder = open ? (conversation.is_group ? `Написать в ${name}` : `Написать @${conversation.user.username}`) : "Восстанавливаем соединение…";
  const members = conversation.participants.length;

  return (
    <section class="dm-view" aria-label={conversation.is_group ? `Группа ${name}` : `Диалог с ${name}`}>
      <header class="dm-header">
        <ConversationAvatar conversation={conversation} size={36} presence={props.presence} />
        <div class="dm-header-text">
          {conversation.is_group ? (
            <>
              <h2 class="dm-header-name">{name}</h2>
              <p class="dm-header-line">{members} участников · групповой чат</p>
            </>
          ) : (
            <>
              <h2 class="dm-header-name">
                <button type="button" class="dm-name-link" onClick={() => handlers.onProfile(conversation.user.id, "")}>
                  {name}
                </button>
              </h2>
              <p class="dm-header-line">{presenceLine(props.presence)}</p>
            </>
          )}
        </div>
        {conversation.is_group && (
          <button type="button" class="dm-tool" title="Участники группы" aria-label="Участники группы" disabled={!props.onMembers} onClick={props.onMembers}>
            <Users size={18} aria-hidden="true" />
          </button>
        )}
        <button type="button" class="dm-tool" title="Поиск по сообщениям" aria-label="Поиск по сообщениям" onClick={() => setSearching(true)}>
          <Search size={18} aria-hidden="true" />
        </button>
        <button type="button" class="dm-call" disabled={props.calling} onClick={() => void controller.call()}>
          <Phone size={16} aria-hidden="true" /> {props.calling ? "Подключаем…" : "Позвонить"}
        </button>
      </header>

      {props.banner && props.banner.conversationId === conversation.id && (
        <div class="dm-ring" role="alert">
          <span class="dm-ring-text">{(props.banner.caller.display_name || props.banner.caller.username) + " звонит"}</span>
          <button type="button" class="dm-ring-accept" disabled={props.calling} onClick={() => void controller.acceptCall()}>
            Принять
          </button>
          <button type="button" class="dm-ring-decline" onClick={() => controller.declineCall()}>
            Отклонить
          </button>
        </div>
      )}

      {state.fragment && (
        <button type="button" class="channel-banner channel-banner--fragment" disabled={state.jumping} onClick={() => void session.backToLatest()}>
          Показан фрагмент истории · к последним сообщениям ↓
        </button>
      )}

      <div class="dm-messages" ref={list} onScroll={onScroll} role="log" aria-label="Сообщения" aria-live="polite">
        <div class="channel-scroll">
          {!state.loaded && (
            <p class="channel-loading">
              <LoaderCircle size={18} class="spin" aria-hidden="true" /> Загружаем сообщения…
            </p>
          )}
          {state.loaded && !state.olderAvailable && !state.fragment && (
            <div class="dm-welcome">
              <ConversationAvatar conversation={conversation} size={64} />
              <h3>{name}</h3>
              <p>{conversation.is_group ? "Групповая переписка и общий звонок без сервера" : `Начало вашей личной переписки с @${conversation.user.username}`}</p>
            </div>
          )}
          {state.olderAvailable && (
            <button type="button" class="channel-older" disabled={state.loadingOlder} onClick={() => void session.loadOlder()}>
              {state.loadingOlder ? "Загружаем…" : "Показать более ранние сообщения"}
            </button>
          )}
          <WindowedList class="dm-rows" items={messages} keyOf={messageKey} estimate={estimate} renderItem={renderRow} scroller={list} atEnd={atEnd} handle={rows} />
        </div>
      </div>

      <footer class="dm-footer">
        <p class="channel-typing" aria-live="polite">
          {state.typing !== "" && (
            <>
              <span class="typing-dots" aria-hidden="true">
                <i />
                <i />
                <i />
              </span>
              {state.typing} печатает…
            </>
          )}
        </p>
        <Composer
          key={composerKey({ conversationId: conversation.id }, user.id, revision)}
          scope={{ conversationId: conversation.id }}
          accountId={user.id}
          value={state.draft}
          onValue={(v) => session.setDraft(v)}
          onText={() => session.sendText()}
          onSent={(m) => session.acceptSent(m)}
          disabled={state.fragment || !open || state.echoPending}
          voiceDisabled={props.calling}
          placeholder={placeholder}
        />
      </footer>
      {searching && (
        <MessageSearchDialog
          scope={{ conversationId: conversation.id }}
          members={searchMembers}
          onJump={(item) => void session.jump(item.id)}
          onClose={() => setSearching(false)}
        />
      )}
    </section>
  );
}
