// The message input under a channel or a conversation. A plain text goes to
// the view's text handler (the socket path); the tools for richer messages
// (files, emoji, stickers, voice notes, polls, meet-ups, scheduling) plug into
// the tools seam as their features arrive.
import "./composer.css";
import { SendHorizontal } from "lucide-preact";
import { useEffect, useLayoutEffect, useRef } from "preact/hooks";
import { MESSAGE_MAX_LENGTH, type ChatMessage } from "../../net";
import type { ComposerScope } from "./composer";
import { ComposerTools } from "./slots";

export interface ComposerProps {
  scope: ComposerScope;
  accountId: string;
  value: string;
  onValue(value: string): void;
  /** The socket path for a plain text. */
  onText(): void;
  /** A message the composer sent itself (over HTTP). */
  onSent?(message: ChatMessage): void;
  disabled?: boolean;
  placeholder: string;
  maxLength?: number;
  /** Put before the text of a message sent over HTTP (the reply prefix). */
  contentPrefix?: string;
  replyToMessageId?: string | null;
  /** An inactive composer counts as disabled and closes its pickers. */
  active?: boolean;
  /** Focus the input when this changes (a reply was chosen, say). */
  focusKey?: unknown;
}

const MAX_ROWS_HEIGHT = 240;

export function Composer(props: ComposerProps) {
  const input = useRef<HTMLTextAreaElement>(null);
  const active = props.active !== false;
  const disabled = props.disabled === true || !active;
  const maxLength = props.maxLength ?? MESSAGE_MAX_LENGTH;
  const canSend = !disabled && props.value.trim() !== "";

  // The box grows with its text up to a limit.
  useLayoutEffect(() => {
    const el = input.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = Math.min(el.scrollHeight, MAX_ROWS_HEIGHT) + "px";
  }, [props.value]);

  useEffect(() => {
    if (props.focusKey !== undefined && props.focusKey !== null) input.current?.focus();
  }, [props.focusKey]);

  const submit = () => {
    if (disabled) return;
    if (props.value.trim() === "") return;
    props.onText();
  };

  return (
    <form
      class={disabled ? "composer disabled" : "composer"}
      onSubmit={(e) => {
        e.preventDefault();
        submit();
      }}
    >
      <ComposerTools scope={props.scope} disabled={disabled} />
      <textarea
        ref={input}
        class="composer-input"
        name="message"
        aria-label="Сообщение"
        rows={1}
        placeholder={props.placeholder}
        maxLength={maxLength}
        value={props.value}
        onInput={(e) => props.onValue(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && !e.shiftKey && !e.isComposing) {
            e.preventDefault();
            submit();
          }
        }}
      />
      <button type="submit" class="composer-send" aria-label="Отправить сообщение" title="Отправить сообщение" disabled={!canSend}>
        <SendHorizontal size={18} aria-hidden="true" />
      </button>
    </form>
  );
}
