// The quick switcher's entries and rules: what is listed, how a query
// matches and ranks, the shortcut and the cyclic selection.
import type { ChannelRecord, UnreadRecord } from "../../net";
import { conversationName, type ConversationEntry } from "../home/overview";

export type EntryKind = "text" | "voice" | "forum" | "direct" | "group";

export interface SwitcherEntry {
  readonly key: string;
  readonly kind: EntryKind;
  readonly id: string;
  readonly name: string;
  readonly username: string | null;
  readonly detail: string;
  readonly unread: number;
}

const CHANNEL_KINDS: ReadonlySet<EntryKind> = new Set(["text", "voice", "forum"]);

export const isChannelEntry = (entry: SwitcherEntry) => CHANNEL_KINDS.has(entry.kind);

/** A positive finite number floored, else 0. */
export function unreadCount(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? Math.floor(value) : 0;
}

function entry(kind: EntryKind, id: string, name: string, username: string | null, detail: string, unread: unknown): SwitcherEntry {
  return { key: kind + ":" + id, kind, id, name, username, detail, unread: unreadCount(unread) };
}

const CHANNEL_DETAIL: Record<"text" | "voice" | "forum", string> = { forum: "Форум", text: "Текстовый канал", voice: "Голосовой канал" };

/** The open community's channels, in the order given. */
export function channelEntries(channels: readonly ChannelRecord[], spaceName: string | null, unread: ReadonlyMap<string, UnreadRecord>): SwitcherEntry[] {
  return channels.map((c) => {
    const kind = c.is_forum ? "forum" : c.kind;
    const detail = CHANNEL_DETAIL[kind] + (spaceName ? " · " + spaceName : "");
    return entry(kind, c.id, c.name, null, detail, unread.get(c.id)?.unread_count);
  });
}

export function conversationEntries(conversations: readonly ConversationEntry[]): SwitcherEntry[] {
  return conversations.map((c) =>
    c.is_group
      ? entry("group", c.id, conversationName(c), null, "Групповой чат", c.unread_count)
      : entry("direct", c.id, conversationName(c), c.user.username, "Личные сообщения · @" + c.user.username, c.unread_count),
  );
}

export function normalise(text: string): string {
  return text.trim().toLowerCase().replace(/ё/g, "е");
}

/**
 * The entries a query shows, best first. "#" keeps channels, "@" keeps
 * conversations; equal ranks keep the input order.
 */
export function matchEntries(entries: readonly SwitcherEntry[], query: string, unreadOnly: boolean): SwitcherEntry[] {
  let text = normalise(query);
  let only: ((e: SwitcherEntry) => boolean) | null = null;
  if (text.startsWith("#")) {
    only = isChannelEntry;
    text = text.slice(1).trim();
  } else if (text.startsWith("@")) {
    only = (e) => !isChannelEntry(e);
    text = text.slice(1).trim();
  }
  const ranked: { entry: SwitcherEntry; rank: number; at: number }[] = [];
  entries.forEach((e, at) => {
    if (only && !only(e)) return;
    if (unreadOnly && e.unread === 0) return;
    const names = [normalise(e.name)];
    if (e.username !== null) names.push(normalise(e.username));
    if (text !== "" && !names.some((n) => n.includes(text))) return;
    const rank = text === "" || names.includes(text) ? 0 : names.some((n) => n.startsWith(text)) ? 1 : 2;
    ranked.push({ entry: e, rank, at });
  });
  ranked.sort((a, b) => a.rank - b.rank || a.at - b.at);
  return ranked.map((r) => r.entry);
}

/** Ctrl or Meta with K, no Alt or Shift, not while composing text. */
export function isSwitchKey(e: Pick<KeyboardEvent, "ctrlKey" | "metaKey" | "altKey" | "shiftKey" | "isComposing" | "code" | "key">): boolean {
  if (e.isComposing || e.altKey || e.shiftKey || !(e.ctrlKey || e.metaKey)) return false;
  return e.code === "KeyK" || e.key === "k" || e.key === "K";
}

/** The selection after a move; one that left the results falls to the first. */
export function moveSelection(results: readonly SwitcherEntry[], selected: string | null, step: -1 | 1): string | null {
  if (results.length === 0) return null;
  const at = results.findIndex((e) => e.key === selected);
  if (at < 0) return results[0].key;
  return results[(at + step + results.length) % results.length].key;
}

/** The selected entry among the results: the one kept, else the first. */
export function selectedEntry(results: readonly SwitcherEntry[], selected: string | null): SwitcherEntry | null {
  return results.find((e) => e.key === selected) ?? results[0] ?? null;
}

export function unreadBadge(count: number): string {
  return count > 99 ? "99+" : String(count);
}

/** The status line under the field, or "" when results are shown. */
export function statusLine(loading: boolean, failed: boolean, results: number, unreadOnly: boolean, query: string): string {
  if (loading) return "Загружаем чаты…";
  if (failed) return "Не удалось загрузить переписки. Каналы доступны.";
  if (results > 0) return "";
  return unreadOnly && normalise(query) === "" ? "Всё прочитано" : "Ничего не найдено";
}
