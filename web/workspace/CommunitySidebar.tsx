// The side bar of an open community: its header with the invite and channel
// creation, and its channels by category with unread and mention marks.
import { Check, ChevronDown, Hash, Link2, MessagesSquare, Plus, Settings, Volume2 } from "lucide-preact";
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import type { CategoryRecord, ChannelKind, ChannelRecord, SpaceRecord, UnreadRecord } from "../net";
import { badgeText, channelSections } from "./model";

export type NewChannelKind = "text" | "voice" | "forum";

export interface CommunitySidebarProps {
  space: SpaceRecord;
  channels: readonly ChannelRecord[];
  categories: readonly CategoryRecord[];
  unread: ReadonlyMap<string, UnreadRecord>;
  activeChannelId: string | null;
  /** The stored collapsed sections of this space. */
  storageKey: string;
  loading: boolean;
  inviteCopied: boolean;
  onSelect(channel: ChannelRecord): void;
  onCopyInvite(): void;
  onCreateChannel(kind: NewChannelKind): void;
  onSettings?: (() => void) | null;
  onQuickSwitch?: (() => void) | null;
  /** The voice channel of the running call. */
  connectedChannelId?: string | null;
  /** A voice channel's members, shown under its row. */
  voiceMembers?: ((channel: ChannelRecord) => ComponentChildren) | null;
}

function readCollapsed(key: string): Set<string> {
  try {
    const value: unknown = JSON.parse(localStorage.getItem(key) ?? "[]");
    return new Set(Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : []);
  } catch {
    return new Set();
  }
}

function writeCollapsed(key: string, sections: Set<string>): void {
  try {
    localStorage.setItem(key, JSON.stringify([...sections]));
  } catch {
    // Kept for this session only.
  }
}

const KIND_ICON: Record<ChannelKind, typeof Hash> = { text: Hash, voice: Volume2 };

function ChannelRow(props: {
  channel: ChannelRecord;
  active: boolean;
  connected: boolean;
  unread: UnreadRecord | undefined;
  onSelect(): void;
  members?: ComponentChildren;
}) {
  const { channel, unread } = props;
  const Icon = channel.is_forum ? MessagesSquare : KIND_ICON[channel.kind];
  const mentions = unread?.mention_count ?? 0;
  const hasUnread = (unread?.unread_count ?? 0) > 0;
  const classes = ["zv-channel", props.active && "active", hasUnread && "unread", props.connected && "connected"].filter(Boolean).join(" ");
  return (
    <li>
      <button type="button" class={classes} aria-current={props.active ? "page" : undefined} onClick={props.onSelect}>
        <Icon size={18} class="zv-channel-icon" aria-hidden="true" />
        <span class="zv-channel-name">
          {channel.is_forum ? "▤ " : ""}
          {channel.name}
        </span>
        {mentions > 0 ? (
          <span class="zv-badge" aria-label={"Упоминаний: " + mentions}>
            {badgeText(mentions)}
          </span>
        ) : (
          hasUnread && <span class="zv-unread-dot" aria-label="Есть непрочитанные сообщения" />
        )}
        {props.connected && <span class="zv-live-dot" aria-hidden="true" />}
      </button>
      {props.members}
    </li>
  );
}

function CreateMenu(props: { onPick(kind: NewChannelKind): void; onClose(): void }) {
  const menu = useRef<HTMLDivElement>(null);
  useEffect(() => {
    menu.current?.querySelector("button")?.focus();
    const onDown = (e: MouseEvent) => {
      if (!menu.current?.contains(e.target as Node)) props.onClose();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") props.onClose();
    };
    document.addEventListener("mousedown", onDown);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onDown);
      document.removeEventListener("keydown", onKey);
    };
  }, []);
  const item = (kind: NewChannelKind, label: string, Icon: typeof Hash) => (
    <button type="button" role="menuitem" onClick={() => props.onPick(kind)}>
      <Icon size={16} aria-hidden="true" /> {label}
    </button>
  );
  return (
    <div class="zv-menu" role="menu" ref={menu} aria-label="Создать канал">
      {item("text", "Создать текстовый канал", Hash)}
      {item("forum", "Создать форумный канал", MessagesSquare)}
      {item("voice", "Создать голосовой канал", Volume2)}
    </div>
  );
}

export function CommunitySidebar(props: CommunitySidebarProps) {
  const [collapsed, setCollapsed] = useState(() => readCollapsed(props.storageKey));
  const [creating, setCreating] = useState(false);
  useEffect(() => setCollapsed(readCollapsed(props.storageKey)), [props.storageKey]);

  const toggle = (key: string) => {
    const next = new Set(collapsed);
    if (next.has(key)) next.delete(key);
    else next.add(key);
    setCollapsed(next);
    writeCollapsed(props.storageKey, next);
  };

  const sections = channelSections(props.channels, props.categories);
  return (
    <div class="zv-community">
      <header class="zv-space-header">
        <h1 class="zv-space-name" title={props.space.name}>
          {props.space.name}
        </h1>
        {props.space.invite_code && (
          <button
            type="button"
            class="zv-icon-button"
            aria-label={props.inviteCopied ? "Код скопирован" : "Скопировать приглашение"}
            title={props.inviteCopied ? "Код скопирован" : "Скопировать приглашение"}
            onClick={props.onCopyInvite}
          >
            {props.inviteCopied ? <Check size={16} aria-hidden="true" /> : <Link2 size={16} aria-hidden="true" />}
          </button>
        )}
        <div class="zv-menu-anchor">
          <button
            type="button"
            class="zv-icon-button"
            aria-label="Создать канал"
            title="Создать канал"
            aria-expanded={creating}
            onClick={() => setCreating(!creating)}
          >
            <Plus size={16} aria-hidden="true" />
          </button>
          {creating && (
            <CreateMenu
              onClose={() => setCreating(false)}
              onPick={(kind) => {
                setCreating(false);
                props.onCreateChannel(kind);
              }}
            />
          )}
        </div>
        {props.onSettings && (
          <button type="button" class="zv-icon-button" aria-label="Настройки сервера" title="Настройки сервера" onClick={props.onSettings}>
            <Settings size={16} aria-hidden="true" />
          </button>
        )}
      </header>
      {props.onQuickSwitch && (
        <button type="button" class="zv-switch-trigger" onClick={props.onQuickSwitch}>
          <span>Каналы и чаты</span>
          <kbd>Ctrl K</kbd>
        </button>
      )}
      <div class="zv-channel-list" role="navigation" aria-label="Каналы">
        {props.loading && props.channels.length === 0 && <p class="zv-sidebar-hint">Загружаем каналы…</p>}
        {sections.map((section) => {
          const isCollapsed = collapsed.has(section.key);
          const mentions = section.channels.reduce((sum, c) => sum + (props.unread.get(c.id)?.mention_count ?? 0), 0);
          return (
            <section key={section.key} class="zv-channel-section">
              <button type="button" class="zv-section-header" aria-expanded={!isCollapsed} onClick={() => toggle(section.key)}>
                <ChevronDown size={12} class="zv-section-chevron" aria-hidden="true" />
                <span>{section.name}</span>
                {isCollapsed && mentions > 0 && <span class="zv-badge">{badgeText(mentions)}</span>}
              </button>
              {!isCollapsed &&
                (section.channels.length === 0 ? (
                  <p class="zv-sidebar-hint">Пока нет каналов</p>
                ) : (
                  <ul class="zv-channels">
                    {section.channels.map((channel) => (
                      <ChannelRow
                        key={channel.id}
                        channel={channel}
                        active={channel.id === props.activeChannelId}
                        connected={channel.id === props.connectedChannelId}
                        unread={props.unread.get(channel.id)}
                        onSelect={() => props.onSelect(channel)}
                        members={channel.kind === "voice" ? props.voiceMembers?.(channel) : null}
                      />
                    ))}
                  </ul>
                ))}
            </section>
          );
        })}
      </div>
    </div>
  );
}
