// The channels of an open community by section, with unread and mention marks,
// collapsible sections, and for managers drag and drop and the row menu.
import { ChevronDown, Hash, MessagesSquare, MoreHorizontal, Plus, Settings, Volume2 } from "lucide-preact";
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { errorText, type CategoryRecord, type ChannelKind, type ChannelRecord, type UnreadRecord } from "../../net";
import { badgeText, channelSections, type ChannelSection } from "../../workspace/model";
import { ChannelMenu } from "./ChannelMenu";
import {
  layoutRequest,
  listOrder,
  moveCategory,
  moveChannel,
  moveDown,
  moveUp,
  orderedCategories,
  reorderCategories,
  sectionCategory,
  type ChannelLayout,
} from "./layout";

export const CHANNEL_DRAG = "application/zanvo-channel";
export const CATEGORY_DRAG = "application/zanvo-category";
const SAVING = "Сохраняем порядок…";
const SAVE_FAILED = "Не удалось сохранить порядок";

export interface ChannelListProps {
  channels: readonly ChannelRecord[];
  categories: readonly CategoryRecord[];
  activeChannelId: string | null;
  connectedChannelId?: string | null;
  mayManage: boolean;
  /** Where the collapsed sections are kept: "zanvo.categories.<user>.<space>". */
  storageKey: string;
  unread: ReadonlyMap<string, UnreadRecord>;
  loading?: boolean;
  onSelect(channel: ChannelRecord): void;
  onCreateChannel?: ((kind: ChannelKind, categoryId: string | null) => void) | null;
  onChannelSettings?: ((channel: ChannelRecord) => void) | null;
  onCategorySettings?: ((category: CategoryRecord) => void) | null;
  /** Saves the layout; rejects with the failure. The community is read again either way. */
  onSaveLayout(layout: ChannelLayout): Promise<void>;
  renderVoiceMembers?: ((channel: ChannelRecord) => ComponentChildren) | null;
}

export function readCollapsed(key: string): Set<string> {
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
    // kept for this session only
  }
}

const KIND_ICON: Record<ChannelKind, typeof Hash> = { text: Hash, voice: Volume2 };
const carries = (e: DragEvent, type: string) => Array.from(e.dataTransfer?.types ?? []).includes(type);

interface Draft {
  channels: ChannelRecord[];
  categories: CategoryRecord[];
}

export function ChannelList(props: ChannelListProps) {
  const [collapsed, setCollapsed] = useState(() => readCollapsed(props.storageKey));
  const [draft, setDraft] = useState<Draft | null>(null);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState("");
  const [menuFor, setMenuFor] = useState<string | null>(null);
  const [dropAt, setDropAt] = useState<string | null>(null);
  const busy = useRef(false);
  useEffect(() => setCollapsed(readCollapsed(props.storageKey)), [props.storageKey]);
  // What the server says after a save (or any re-read) replaces the local order.
  useEffect(() => setDraft(null), [props.channels, props.categories]);

  const channels = draft?.channels ?? props.channels;
  const categories = draft?.categories ?? props.categories;
  const list = listOrder(channels, categories);
  const categoryIds = orderedCategories(categories).map((c) => c.id);
  const sections = channelSections(list, categories);
  const manage = props.mayManage;

  const toggle = (key: string) => {
    const next = new Set(collapsed);
    if (next.has(key)) next.delete(key);
    else next.add(key);
    setCollapsed(next);
    writeCollapsed(props.storageKey, next);
  };

  const save = async (nextList: ChannelRecord[], nextIds: readonly string[]) => {
    if (!manage || busy.current) return;
    busy.current = true;
    setDraft({ channels: nextList, categories: reorderCategories(categories, nextIds) });
    setSaving(true);
    setError("");
    try {
      await props.onSaveLayout(layoutRequest(nextList, nextIds));
    } catch (failure) {
      setError(errorText(failure, SAVE_FAILED));
    } finally {
      busy.current = false;
      setSaving(false);
    }
  };

  const moveTo = (channelId: string, categoryId: string | null, beforeId: string | null) => {
    const next = moveChannel(list, channelId, categoryId, beforeId);
    if (next.every((c, i) => c.id === list[i].id && c.category_id === list[i].category_id)) return;
    void save(next, categoryIds);
  };

  const dragProps = (type: string, id: string) =>
    manage && !saving
      ? {
          draggable: true,
          onDragStart: (e: DragEvent) => {
            e.dataTransfer?.setData(type, id);
            if (e.dataTransfer) e.dataTransfer.effectAllowed = "move";
          },
        }
      : {};

  const onSectionDragOver = (section: ChannelSection) => (e: DragEvent) => {
    if (!manage || saving) return;
    const category = sectionCategory(section.key);
    if (carries(e, CHANNEL_DRAG) || (category !== null && carries(e, CATEGORY_DRAG))) {
      e.preventDefault();
      setDropAt(section.key);
    }
  };
  const onSectionDrop = (section: ChannelSection) => (e: DragEvent) => {
    setDropAt(null);
    if (!manage || saving) return;
    const category = sectionCategory(section.key);
    const channelId = e.dataTransfer?.getData(CHANNEL_DRAG);
    const draggedCategory = e.dataTransfer?.getData(CATEGORY_DRAG);
    if (channelId) {
      e.preventDefault();
      moveTo(channelId, category, null);
    } else if (draggedCategory && category !== null) {
      e.preventDefault();
      const ids = moveCategory(categoryIds, draggedCategory, category);
      if (ids.some((id, i) => id !== categoryIds[i])) void save(list, ids);
    }
  };

  return (
    <div class="zv-channel-list" role="navigation" aria-label="Каналы" aria-busy={saving}>
      {saving && (
        <p class="zv-sidebar-hint zv-layout-status" role="status">
          {SAVING}
        </p>
      )}
      {error && (
        <p class="zv-layout-error" role="alert">
          {error}
        </p>
      )}
      {props.loading && props.channels.length === 0 && <p class="zv-sidebar-hint">Загружаем каналы…</p>}
      {sections.map((section) => {
        const isCollapsed = collapsed.has(section.key);
        const category = categories.find((c) => c.id === section.key) ?? null;
        const mentions = section.channels.reduce((sum, c) => sum + (props.unread.get(c.id)?.mention_count ?? 0), 0);
        const newKind: ChannelKind = section.key === "ungrouped-voice" ? "voice" : "text";
        return (
          <section
            key={section.key}
            class={dropAt === section.key ? "zv-channel-section zv-drop-target" : "zv-channel-section"}
            data-section={section.key}
            onDragOver={onSectionDragOver(section)}
            onDragLeave={() => setDropAt((at) => (at === section.key ? null : at))}
            onDrop={onSectionDrop(section)}
          >
            <div class="zv-section-row" {...(category ? dragProps(CATEGORY_DRAG, category.id) : {})}>
              <button type="button" class="zv-section-header" aria-expanded={!isCollapsed} onClick={() => toggle(section.key)}>
                <ChevronDown size={12} class="zv-section-chevron" aria-hidden="true" />
                <span>{section.name}</span>
                {isCollapsed && mentions > 0 && (
                  <span class="zv-badge" aria-label={"Упоминаний: " + mentions}>
                    {badgeText(mentions)}
                  </span>
                )}
              </button>
              {manage && props.onCreateChannel && (
                <button
                  type="button"
                  class="zv-icon-button zv-section-tool"
                  aria-label={"Добавить канал: " + section.name}
                  title={"Добавить канал: " + section.name}
                  onClick={() => props.onCreateChannel?.(newKind, category?.id ?? null)}
                >
                  <Plus size={14} aria-hidden="true" />
                </button>
              )}
              {manage && category && props.onCategorySettings && (
                <button
                  type="button"
                  class="zv-icon-button zv-section-tool"
                  aria-label={"Настройки категории " + category.name}
                  title={"Настройки категории " + category.name}
                  onClick={() => props.onCategorySettings?.(category)}
                >
                  <Settings size={14} aria-hidden="true" />
                </button>
              )}
            </div>
            {!isCollapsed &&
              (section.channels.length === 0 ? (
                <p class="zv-sidebar-hint">Пока нет каналов</p>
              ) : (
                <ul class="zv-channels">
                  {section.channels.map((channel, index) => (
                    <ChannelRow
                      key={channel.id}
                      channel={channel}
                      active={channel.id === props.activeChannelId}
                      connected={channel.id === props.connectedChannelId}
                      unread={props.unread.get(channel.id)}
                      onSelect={() => props.onSelect(channel)}
                      drag={dragProps(CHANNEL_DRAG, channel.id)}
                      onDragOver={(e) => {
                        if (manage && !saving && carries(e, CHANNEL_DRAG)) {
                          e.preventDefault();
                          e.stopPropagation();
                          setDropAt(channel.id);
                        }
                      }}
                      onDrop={(e) => {
                        const dragged = e.dataTransfer?.getData(CHANNEL_DRAG);
                        if (!dragged || !manage || saving) return;
                        e.preventDefault();
                        e.stopPropagation();
                        setDropAt(null);
                        moveTo(dragged, channel.category_id, channel.id);
                      }}
                      dropTarget={dropAt === channel.id}
                      menu={
                        manage
                          ? {
                              open: menuFor === channel.id,
                              toggle: () => setMenuFor(menuFor === channel.id ? null : channel.id),
                              close: () => setMenuFor(null),
                              categories: orderedCategories(categories),
                              busy: saving,
                              canMoveUp: index > 0,
                              canMoveDown: index < section.channels.length - 1,
                              onSettings: props.onChannelSettings ? () => props.onChannelSettings?.(channel) : null,
                              onCategory: (id) => moveTo(channel.id, id, null),
                              onUp: () => {
                                const next = moveUp(section.channels, list, channel.id);
                                if (next) void save(next, categoryIds);
                              },
                              onDown: () => {
                                const next = moveDown(section.channels, list, channel.id);
                                if (next) void save(next, categoryIds);
                              },
                            }
                          : null
                      }
                    >
                      {channel.kind === "voice" && props.renderVoiceMembers?.(channel)}
                    </ChannelRow>
                  ))}
                </ul>
              ))}
          </section>
        );
      })}
    </div>
  );
}

interface RowMenu {
  open: boolean;
  toggle(): void;
  close(): void;
  categories: readonly CategoryRecord[];
  busy: boolean;
  canMoveUp: boolean;
  canMoveDown: boolean;
  onSettings: (() => void) | null;
  onCategory(id: string | null): void;
  onUp(): void;
  onDown(): void;
}

function ChannelRow(props: {
  channel: ChannelRecord;
  active: boolean;
  connected: boolean;
  unread: UnreadRecord | undefined;
  onSelect(): void;
  drag: object;
  dropTarget: boolean;
  onDragOver(e: DragEvent): void;
  onDrop(e: DragEvent): void;
  menu: RowMenu | null;
  children?: ComponentChildren;
}) {
  const { channel, unread, menu } = props;
  const opener = useRef<HTMLButtonElement>(null);
  const Icon = channel.is_forum ? MessagesSquare : KIND_ICON[channel.kind];
  const mentions = unread?.mention_count ?? 0;
  const hasUnread = (unread?.unread_count ?? 0) > 0;
  const classes = ["zv-channel", props.active && "active", hasUnread && "unread", props.connected && "connected"].filter(Boolean).join(" ");
  return (
    <li class={props.dropTarget ? "zv-channel-item zv-drop-target" : "zv-channel-item"} data-channel={channel.id} onDragOver={props.onDragOver} onDrop={props.onDrop}>
      <div class="zv-channel-line" {...props.drag}>
        <button type="button" class={classes} aria-current={props.active ? "page" : undefined} onClick={props.onSelect}>
          <Icon size={18} class="zv-channel-icon" aria-hidden="true" />
          <span class="zv-channel-name">
            {channel.is_forum ? "▤ " : ""}
            {channel.name}
          </span>
          {props.connected && <span class="zv-live-dot" aria-hidden="true" />}
          {mentions > 0 ? (
            <span class="zv-badge" aria-label={"Упоминаний: " + mentions}>
              {badgeText(mentions)}
            </span>
          ) : (
            hasUnread && <span class="zv-unread-dot" aria-label="Есть непрочитанные сообщения" />
          )}
        </button>
        {menu && (
          <button
            type="button"
            ref={opener}
            class="zv-icon-button zv-channel-tool"
            aria-label={"Меню канала " + channel.name}
            aria-haspopup="menu"
            aria-expanded={menu.open}
            onClick={menu.toggle}
          >
            <MoreHorizontal size={15} aria-hidden="true" />
          </button>
        )}
      </div>
      {menu?.open && (
        <ChannelMenu
          channel={channel}
          categories={menu.categories}
          canMoveUp={menu.canMoveUp}
          canMoveDown={menu.canMoveDown}
          busy={menu.busy}
          opener={opener}
          onClose={menu.close}
          onSettings={menu.onSettings}
          onCategory={menu.onCategory}
          onUp={menu.onUp}
          onDown={menu.onDown}
        />
      )}
      {props.children}
    </li>
  );
}
