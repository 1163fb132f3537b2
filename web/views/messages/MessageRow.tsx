// One community message: author line, text with mentions, reactions and the
// action bar (reply, react, copy, edit, delete, pin).
import { Copy, Pencil, Pin, PinOff, Reply, SmilePlus, Trash2 } from "lucide-preact";
import { memo } from "preact/compat";
import { useEffect, useRef, useState } from "preact/hooks";
import { MESSAGE_MAX_LENGTH, REACTIONS, type ChatMessage } from "../../net";
import { ProfileAvatar } from "../../media/avatars/ProfileAvatar";
import { highlightMentions } from "./mentions";
import { MessageTextWithEmoji } from "../../media/emoji/CommunityEmoji";
import { displayText, showsText, timeText } from "./messageText";
import { MessageExtras, ThreadSummary } from "./slots";
import { MessageRelayMenu, MessageSelectBox } from "../relay/MessageRelayMenu";

export interface MessageRole {
  name: string;
  color: string | null;
}

/**
 * Open edit boxes by message id, kept outside the rows: a row that leaves a
 * windowed list and comes back still has its box with the text typed so far.
 */
export class EditDrafts {
  readonly #texts = new Map<string, string>();

  get(id: string): string | undefined {
    return this.#texts.get(id);
  }

  set(id: string, text: string): void {
    this.#texts.set(id, text);
  }

  delete(id: string): void {
    this.#texts.delete(id);
  }
}

export interface MessageRowProps {
  message: ChatMessage;
  compact: boolean;
  currentUser: { id: string; username: string };
  role?: MessageRole | null;
  canModerate: boolean;
  /** The row is in a channel where threads are possible. */
  threadCapable?: boolean;
  confirmDelete?: boolean;
  actionsDisabled?: boolean;
  /** Where an open edit box keeps its text while the row is out of the page. */
  editDrafts?: EditDrafts;
  onReply(message: ChatMessage): void;
  onCopied(): void;
  onCopyError(): void;
  onEdit(id: string, text: string): void;
  onDelete(id: string): void;
  onReaction(id: string, emoji: string): void;
  /** Given when pinning is offered. */
  onPin?(message: ChatMessage): void;
  onProfile(userId: string, messageId: string): void;
  /** A message the server changed (a poll vote, say); without it polls and meet-ups only show. */
  onUpdate?(message: ChatMessage): void;
  /** Given only where threads are possible; the summary button is its seam. */
  onThread?(message: ChatMessage): void;
  /** The row offers selection, saving and forwarding. */
  relay?: boolean;
  /** The element id is this followed by the message id ("message-" by default). */
  idPrefix?: string;
  /** No action bar: where the socket takes no message actions (personal conversations). */
  plain?: boolean;
}

export function MessageText({ text, username }: { text: string; username: string }) {
  return (
    <>
      {highlightMentions(text, username).map((part, i) =>
        part.mention ? (
          <span key={i} class={part.mine ? "mention mine" : "mention"}>
            {part.text}
          </span>
        ) : (
          <MessageTextWithEmoji key={i} content={part.text} />
        ),
      )}
    </>
  );
}

interface EditBoxProps {
  initial: string;
  disabled: boolean;
  /** Opened just now by the user (not a row coming back into the page). */
  focus: boolean;
  onText(text: string): void;
  onDone(text: string | null): void;
}

function EditBox({ initial, disabled, focus, onText, onDone }: EditBoxProps) {
  const [text, setText] = useState(initial);
  const input = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    const el = input.current;
    if (!el || !focus) return;
    el.focus();
    el.setSelectionRange(el.value.length, el.value.length);
  }, []);
  return (
    <div class="message-edit">
      <textarea
        ref={input}
        class="message-edit-input"
        aria-label="Изменить сообщение"
        maxLength={MESSAGE_MAX_LENGTH}
        value={text}
        disabled={disabled}
        rows={Math.min(8, text.split("\n").length)}
        onInput={(e) => {
          setText(e.currentTarget.value);
          onText(e.currentTarget.value);
        }}
        onKeyDown={(e) => {
          if (disabled) return;
          if (e.key === "Escape") {
            e.preventDefault();
            e.stopPropagation();
            onDone(null);
          } else if (e.key === "Enter" && !e.shiftKey && !e.isComposing) {
            e.preventDefault();
            onDone(text);
          }
        }}
      />
      <p class="message-edit-hint">
        <kbd>Enter</kbd> сохранить · <kbd>Esc</kbd> отменить
      </p>
    </div>
  );
}

function MessageRowView(props: MessageRowProps) {
  const { message, compact, currentUser, role, canModerate } = props;
  const drafts = props.editDrafts;
  const [editing, setEditingState] = useState(() => drafts?.get(message.id) !== undefined);
  const openedNow = useRef(false);
  const [picker, setPicker] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const disabled = props.actionsDisabled === true;
  const own = message.author.id === currentUser.id;
  const text = displayText(message);
  const editable = own && !message.sticker_id && !message.custom_sticker && !message.voice_note;
  const deletable = own || canModerate;
  const hasThread = message.thread !== undefined && message.thread !== null;
  const deleteQuestion = props.threadCapable || hasThread ? "Удалить сообщение и всё его обсуждение?" : "Удалить это сообщение?";

  // Disabled actions close the picker; an open edit box stays with its text, disabled.
  useEffect(() => {
    if (disabled) setPicker(false);
  }, [disabled]);

  const setEditing = (on: boolean) => {
    openedNow.current = on;
    if (on) drafts?.set(message.id, message.content);
    else drafts?.delete(message.id);
    setEditingState(on);
  };

  const finishEdit = (value: string | null) => {
    setEditing(false);
    if (value === null) return;
    const trimmed = value.trim();
    if (trimmed !== "" && trimmed !== message.content) props.onEdit(message.id, trimmed);
  };

  const copy = () => {
    const clipboard = navigator.clipboard;
    if (!clipboard) return props.onCopyError();
    clipboard.writeText(text).then(props.onCopied, props.onCopyError);
  };

  const remove = () => {
    if (props.confirmDelete === false) props.onDelete(message.id);
    else setConfirming(true);
  };

  const name = message.author.display_name || message.author.username;
  return (
    <article id={(props.idPrefix ?? "message-") + message.id} class={compact ? "message compact" : "message"} aria-label={`${name}, ${timeText(message)}`}>
      {props.relay && <MessageSelectBox message={message} user={currentUser} />}
      {compact ? (
        <time class="message-time message-time--side" dateTime={message.created_at}>
          {timeText(message)}
        </time>
      ) : (
        <ProfileAvatar user={message.author} size={40} />
      )}
      <div class="message-body">
        {!compact && (
          <header class="message-header">
            <button
              type="button"
              class="message-author"
              style={role?.color ? { color: role.color } : undefined}
              onClick={() => props.onProfile(message.author.id, message.id)}
            >
              {name}
            </button>
            {role && (
              <span class="message-role" style={role.color ? { color: role.color } : undefined}>
                {role.name}
              </span>
            )}
            <span class="message-handle">@{message.author.username}</span>
            <time class="message-time" dateTime={message.created_at}>
              {timeText(message)}
            </time>
          </header>
        )}
        {message.is_pinned && (
          <span class="message-pinned">
            <Pin size={12} aria-hidden="true" /> Закреплено
          </span>
        )}
        {editing ? (
          <EditBox
            initial={drafts?.get(message.id) ?? message.content}
            disabled={disabled}
            focus={openedNow.current}
            onText={(value) => drafts?.set(message.id, value)}
            onDone={finishEdit}
          />
        ) : (
          showsText(message, text) && (
            <p class="message-text">
              <MessageText text={text} username={currentUser.username} />
            </p>
          )
        )}
        <MessageExtras message={message} userId={currentUser.id} canModerate={canModerate} onUpdate={props.onUpdate} />
        {props.onThread && <ThreadSummary message={message} onOpen={props.onThread} />}
        {message.reactions.length > 0 && (
          <div class="message-reactions">
            {message.reactions
              .filter((r) => r.user_ids.length > 0)
              .map((r) => (
                <button
                  key={r.emoji}
                  type="button"
                  class={r.user_ids.includes(currentUser.id) ? "reaction mine" : "reaction"}
                  title={`${r.user_ids.length} реакций`}
                  disabled={disabled}
                  onClick={() => props.onReaction(message.id, r.emoji)}
                >
                  <span aria-hidden="true">{r.emoji}</span> {r.user_ids.length}
                </button>
              ))}
          </div>
        )}
        {confirming && (
          <div class="message-confirm" role="alertdialog" aria-label={deleteQuestion}>
            <span>{deleteQuestion}</span>
            <button
              type="button"
              class="danger"
              onClick={() => {
                setConfirming(false);
                props.onDelete(message.id);
              }}
            >
              Удалить
            </button>
            <button type="button" onClick={() => setConfirming(false)}>
              Отмена
            </button>
          </div>
        )}
      </div>
      {!props.plain && (
      <div class="message-actions" role="toolbar" aria-label="Действия с сообщением">
        <button type="button" title="Ответить" aria-label="Ответить" onClick={() => props.onReply(message)}>
          <Reply size={16} aria-hidden="true" />
        </button>
        <button
          type="button"
          title="Добавить реакцию"
          aria-label="Добавить реакцию"
          aria-expanded={picker}
          disabled={disabled}
          onClick={() => setPicker(!picker)}
        >
          <SmilePlus size={16} aria-hidden="true" />
        </button>
        <button type="button" title="Копировать" aria-label="Копировать" onClick={copy}>
          <Copy size={16} aria-hidden="true" />
        </button>
        {editable && (
          <button type="button" title="Редактировать" aria-label="Редактировать" disabled={disabled} onClick={() => setEditing(true)}>
            <Pencil size={16} aria-hidden="true" />
          </button>
        )}
        {deletable && (
          <button type="button" class="danger" title="Удалить" aria-label="Удалить" disabled={disabled} onClick={remove}>
            <Trash2 size={16} aria-hidden="true" />
          </button>
        )}
        {props.relay && <MessageRelayMenu message={message} user={currentUser} />}
        {canModerate && props.onPin && (
          <button
            type="button"
            title={message.is_pinned ? "Открепить" : "Закрепить"}
            aria-label={message.is_pinned ? "Открепить" : "Закрепить"}
            onClick={() => props.onPin?.(message)}
          >
            {message.is_pinned ? <PinOff size={16} aria-hidden="true" /> : <Pin size={16} aria-hidden="true" />}
          </button>
        )}
      </div>
      )}
      {picker && !props.plain && (
        <div class="reaction-picker" role="menu" aria-label="Добавить реакцию">
          {REACTIONS.map((emoji) => (
            <button
              key={emoji}
              type="button"
              role="menuitem"
              onClick={() => {
                setPicker(false);
                props.onReaction(message.id, emoji);
              }}
            >
              {emoji}
            </button>
          ))}
        </div>
      )}
    </article>
  );
}

/** Rows re-render only when their own inputs change (a channel may hold thousands). */
export const MessageRow = memo(MessageRowView);
