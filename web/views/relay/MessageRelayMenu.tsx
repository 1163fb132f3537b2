// The relay menu of one message row: select it for the toolbar, or save or
// forward this one message at once.
import { Check, Forward } from "lucide-preact";
import { useState } from "preact/hooks";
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

export function MessageRelayMenu({ message, user }: MessageRelayMenuProps) {
  const revision = useAccountRevision();
  const [open, setOpen] = useState(false);
  const source = messageSource(message);
  const scope = source === null ? "" : selectionScope(user.id, messageScopeKey(source), revision);
  const { list, locked } = useSelection(scope);
  if (source === null) return null;
  const selected = selections.isSelected(scope, source);
  const selectDisabled = locked || (!selected && list.length >= MAX_SELECTED);
  const single = [source];
  return (
    <span class="relay-menu">
      {(selected || list.length > 0) && (
        <label class="relay-select" title="Выбрать сообщение">
          <input type="checkbox" aria-label="Выбрать сообщение" checked={selected} disabled={selectDisabled} onChange={() => selections.toggle(scope, source)} />
        </label>
      )}
      <button type="button" title="Действия сообщения" aria-label="Действия сообщения" aria-expanded={open} onClick={() => setOpen(!open)}>
        <Forward size={16} aria-hidden="true" />
      </button>
      {open && (
        <div class="relay-menu-popup" role="group" aria-label="Действия сообщения">
          <button
            type="button"
            class="relay-menu-select"
            aria-pressed={selected}
            disabled={selectDisabled}
            onClick={() => {
              selections.toggle(scope, source);
              setOpen(false);
            }}
          >
            {selected && <Check size={14} aria-hidden="true" />} Выбрать сообщение
          </button>
          <RelayActions accountId={user.id} sources={single} lockKey={scope} onClear={() => {}} />
        </div>
      )}
    </span>
  );
}
