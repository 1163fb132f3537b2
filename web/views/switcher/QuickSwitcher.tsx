// "Быстрый переход": jump to a channel of the open community or to a
// personal or group conversation by typing part of its name.
import "./switcher.css";
import { Check, Hash, MessagesSquare, User, Users, Volume2, type LucideIcon } from "lucide-preact";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { AccountGuard, ApiClient } from "../../net";
import { useModalKeys } from "../../workspace/modal";
import type { ChannelRecord, UnreadRecord, UserRecord } from "../../net";
import type { NavigationTarget } from "../../workspace/navigation";
import { readHomeOverview, type ConversationEntry } from "../home/overview";
import {
  channelEntries,
  conversationEntries,
  isChannelEntry,
  matchEntries,
  moveSelection,
  selectedEntry,
  statusLine,
  unreadBadge,
  type EntryKind,
  type SwitcherEntry,
} from "./switcher";

/** The switcher lists the open community's channels and the user's conversations. */
export interface QuickSwitcherProps {
  user: UserRecord;
  onClose(): void;
  onNavigate(target: NavigationTarget): void;
  channels: readonly ChannelRecord[];
  spaceId: string | null;
  spaceName: string | null;
  unread: ReadonlyMap<string, UnreadRecord>;
  /** The channel or conversation open now. */
  currentId: string | null;
}

export interface SwitcherOverview {
  /** The user's conversations; rejects when the overview cannot be read. */
  conversations(): Promise<ConversationEntry[]>;
}

const readConversations: SwitcherOverview = {
  async conversations() {
    return readHomeOverview(await ApiClient.socialOverview()).conversations;
  },
};

const ICONS: Record<EntryKind, LucideIcon> = {
  text: Hash,
  voice: Volume2,
  forum: MessagesSquare,
  direct: User,
  group: Users,
};

export function QuickSwitcher(props: QuickSwitcherProps & { overview?: SwitcherOverview }) {
  const [query, setQuery] = useState("");
  const [unreadOnly, setUnreadOnly] = useState(false);
  const [conversations, setConversations] = useState<ConversationEntry[]>([]);
  const [loading, setLoading] = useState(true);
  const [failed, setFailed] = useState(false);
  const [selected, setSelected] = useState<string | null>(null);
  const dialog = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const latest = useRef(props);
  latest.current = props;

  useModalKeys(dialog, () => latest.current.onClose(), () => input.current);

  useEffect(() => {
    const snapshot = AccountGuard.snapshot();
    let live = true;
    (props.overview ?? readConversations).conversations().then(
      (found) => {
        if (!live || !AccountGuard.isCurrent(snapshot)) return;
        setConversations(found);
        setLoading(false);
      },
      () => {
        if (!live || !AccountGuard.isCurrent(snapshot)) return;
        setFailed(true);
        setLoading(false);
      },
    );
    return () => {
      live = false;
    };
  }, []);

  const entries = useMemo(
    () => [...channelEntries(props.channels, props.spaceName, props.unread), ...conversationEntries(conversations)],
    [props.channels, props.spaceName, props.unread, conversations],
  );
  const results = useMemo(() => matchEntries(entries, query, unreadOnly), [entries, query, unreadOnly]);
  const current = selectedEntry(results, selected);

  useEffect(() => {
    if (!current) return;
    const row = [...(list.current?.children ?? [])].find((el) => (el as HTMLElement).dataset.key === current.key);
    row?.scrollIntoView?.({ block: "nearest" });
  }, [current?.key]);

  const open = (entry: SwitcherEntry) => {
    if (isChannelEntry(entry)) props.onNavigate({ channelId: entry.id, spaceId: props.spaceId });
    else props.onNavigate({ conversationId: entry.id });
    props.onClose();
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      setSelected(moveSelection(results, current?.key ?? null, e.key === "ArrowDown" ? 1 : -1));
    } else if (e.key === "Enter" && !e.isComposing) {
      e.preventDefault();
      if (current) open(current);
    }
  };

  const status = statusLine(loading, failed, results.length, unreadOnly, query);
  const optionId = (entry: SwitcherEntry) => "zv-switch-" + entry.key.replace(":", "-");

  return (
    <div
      class="zv-dialog-backdrop"
      onClick={(e) => {
        if (e.target === e.currentTarget) props.onClose();
      }}
    >
      <div class="qs-dialog" ref={dialog} role="dialog" aria-modal="true" aria-label="Быстрый переход">
        <div class="qs-field">
          <input
            ref={input}
            type="text"
            role="combobox"
            aria-expanded="true"
            aria-controls="qs-results"
            aria-activedescendant={current ? optionId(current) : undefined}
            aria-label="Быстрый переход"
            placeholder="Канал, чат или @ник"
            value={query}
            maxLength={100}
            autoComplete="off"
            spellcheck={false}
            onInput={(e) => setQuery(e.currentTarget.value)}
            onKeyDown={onKeyDown}
          />
          <button type="button" class={"qs-unread" + (unreadOnly ? " qs-unread--on" : "")} aria-pressed={unreadOnly} onClick={() => setUnreadOnly((v) => !v)}>
            Непрочитанные
          </button>
        </div>
        {status && (
          <p class="qs-status" role="status">
            {status}
          </p>
        )}
        <ul class="qs-results" id="qs-results" role="listbox" aria-label="Каналы и чаты" ref={list}>
          {results.map((entry) => {
            const Icon = ICONS[entry.kind];
            const isSelected = entry.key === current?.key;
            return (
              <li
                key={entry.key}
                id={optionId(entry)}
                data-key={entry.key}
                role="option"
                aria-selected={isSelected}
                class={"qs-option" + (isSelected ? " qs-option--selected" : "")}
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => open(entry)}
              >
                <span class="qs-icon" aria-hidden="true">
                  <Icon size={16} />
                </span>
                <span class="qs-text">
                  <span class="qs-name">{entry.name}</span>
                  <span class="qs-detail">{entry.detail}</span>
                </span>
                {entry.unread > 0 && (
                  <span class="qs-badge" aria-label={"Непрочитанных сообщений: " + entry.unread}>
                    {unreadBadge(entry.unread)}
                  </span>
                )}
                {entry.id === props.currentId && <Check size={16} class="qs-current" aria-label="Открыт сейчас" />}
              </li>
            );
          })}
        </ul>
        <p class="qs-hints" aria-hidden="true">
          <span># каналы · @ чаты</span>
          <span>
            <kbd>↑↓</kbd> выбор
          </span>
          <span>
            <kbd>Enter</kbd> перейти
          </span>
          <span>
            <kbd>Esc</kbd> закрыть
          </span>
        </p>
      </div>
    </div>
  );
}
