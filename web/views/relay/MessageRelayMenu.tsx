// The relay menu of one message row: select it for the toolbar, or save or
// forward this one message at once.
import { Check, Forward } from "lucide-preact";
import { createPortal } from "preact/compat";
import { useEffect, useRef, useState } from "preact/hooks";
import type { ChatMessage } from "../../net/messageRecord.ts";
import type { MessageSource } from "../../net/receipts/relay.ts";
import { useAccountRevision } from "../../net/hooks.ts";
import { RelayActions } from "./RelayActions.tsx";
import { MAX_SELECTED, selections, selectionScope, type ScopeKey } from "./selection.ts";
import { useSelection } from "./useSelection.ts";
import "./relay.css";

/** Where a message is copied from, or null when it has no place of its own. */
export function messageSource(message: Pick<ChatMessage, "id" | "channel_id" | "conversation_id">): MessageSource | null {
  if (message.channel_id) return { kind: "channel", channel_id: message.channel_id.toLowerCase(), message_id: message.id.toLowerCase() };
  if (message.conversation_id) return { kind: "direct", conversation_id: message.conversation_id.toLowerCase(), message_id: message.id.toLowerCase() };
  return null;
}

export function messageScopeKey(source: MessageSource): ScopeKey {
  if (source.kind === "channel") return `channel:${source.channel_id}`;
  if (source.kind === "direct") return `direct:${source.conversation_id}`;
  return "saved";
}

export interface MessageRelayMenuProps {
  message: ChatMessage;
  user: { id: string };
}

function useMessageScope(message: ChatMessage, user: { id: string }) {
  const revision = useAccountRevision();
  const source = messageSource(message);
  const scope = source === null ? "" : selectionScope(user.id, messageScopeKey(source), revision);
  const { list, locked } = useSelection(scope);
  const selected = source !== null && selections.isSelected(scope, source);
  return { source, scope, list, selected, selectDisabled: locked || (!selected && list.length >= MAX_SELECTED) };
}

/** The row's check box, shown while its scope has a selection. */
export function MessageSelectBox({ message, user }: MessageRelayMenuProps) {
  const { source, scope, list, selected, selectDisabled } = useMessageScope(message, user);
  if (source === null || list.length === 0) return null;
  return (
    <label class={selected ? "relay-select relay-select--on" : "relay-select"} title="Выбрать сообщение">
      <input type="checkbox" aria-label="Выбрать сообщение" checked={selected} disabled={selectDisabled} onChange={() => selections.toggle(scope, source)} />
    </label>
  );
}

export function MessageRelayMenu({ message, user }: MessageRelayMenuProps) {
  const { source, scope, selected, selectDisabled } = useMessageScope(message, user);
  const [at, setAt] = useState<{ top: number; right: number } | null>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const popup = useRef<HTMLDivElement>(null);

  // The menu lives outside the row's action bar, which hides when the pointer leaves.
  useEffect(() => {
    if (at === null) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !document.querySelector("[data-attachment-modal]")) setAt(null);
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [at !== null]);

  if (source === null) return null;
  const toggleMenu = () => {
    if (at !== null) return setAt(null);
    const box = trigger.current!.getBoundingClientRect();
    setAt({ top: box.bottom + 4, right: Math.max(8, window.innerWidth - box.right) });
  };
  return (
    <>
      <button ref={trigger} type="button" title="Действия сообщения" aria-label="Действия сообщения" aria-expanded={at !== null} onClick={toggleMenu}>
        <Forward size={16} aria-hidden="true" />
      </button>
      {at !== null &&
        createPortal(
          <div ref={popup} class="relay-menu-popup" role="group" aria-label="Действия сообщения" style={{ top: `${at.top}px`, right: `${at.right}px` }}>
            <button
              type="button"
              class="relay-menu-select"
              aria-pressed={selected}
              disabled={selectDisabled}
              onClick={() => {
                selections.toggle(scope, source);
                setAt(null);
              }}
            >
              {selected && <Check size={14} aria-hidden="true" />} Выбрать сообщение
            </button>
            <RelayActions accountId={user.id} sources={[source]} lockKey={scope} onClear={() => {}} />
            <button type="button" class="relay-menu-close" onClick={() => setAt(null)}>
              Закрыть
            </button>
          </div>,
          document.body,
        )}
    </>
  );
}
