// The channel layout: the list in the order the side bar shows it, the moves of
// drag and drop and of the row menu, and the request that saves it.
import type { CategoryRecord, ChannelRecord } from "../../net";

export interface ChannelLayout {
  channels: { id: string; category_id: string | null }[];
  categories: string[];
}

/** Where a section's channels go: its category, or none for the two loose sections. */
export function sectionCategory(sectionKey: string): string | null {
  return sectionKey === "ungrouped-text" || sectionKey === "ungrouped-voice" ? null : sectionKey;
}

/** Categories by position, ties kept in the given order. */
export function orderedCategories<T extends { position: number }>(categories: readonly T[]): T[] {
  return [...categories].sort((a, b) => a.position - b.position);
}

/**
 * Every channel in the order the side bar shows them: by category in the
 * categories' order, then those without a known category; by position inside.
 */
export function listOrder(channels: readonly ChannelRecord[], categories: readonly CategoryRecord[]): ChannelRecord[] {
  const rank = new Map(orderedCategories(categories).map((c, i) => [c.id, i]));
  const place = (c: ChannelRecord) => (c.category_id !== null && rank.has(c.category_id) ? rank.get(c.category_id)! : rank.size);
  return channels
    .map((c, i) => ({ c, i }))
    .sort((a, b) => place(a.c) - place(b.c) || a.c.position - b.c.position || a.i - b.i)
    .map(({ c }) => c);
}

const renumber = (list: ChannelRecord[]) => list.map((c, position) => (c.position === position ? c : { ...c, position }));

/**
 * The channel taken out and put into `categoryId`: before `beforeId` when that
 * is listed, else right after the new category's last channel, else at the end.
 * A move onto itself or of an unknown channel gives the list back unchanged.
 */
export function moveChannel(list: readonly ChannelRecord[], channelId: string, categoryId: string | null, beforeId: string | null): ChannelRecord[] {
  const moving = list.find((c) => c.id === channelId);
  if (!moving || beforeId === channelId) return [...list];
  const rest = list.filter((c) => c.id !== channelId);
  const moved = { ...moving, category_id: categoryId };
  let at = beforeId === null ? -1 : rest.findIndex((c) => c.id === beforeId);
  if (at < 0) {
    let last = -1;
    rest.forEach((c, i) => {
      if (c.category_id === categoryId) last = i;
    });
    at = last >= 0 ? last + 1 : rest.length;
  }
  rest.splice(at, 0, moved);
  return renumber(rest);
}

/** The category taken out and put before `beforeId`; unknown ids or a move onto itself change nothing. */
export function moveCategory(ids: readonly string[], categoryId: string, beforeId: string): string[] {
  if (categoryId === beforeId || !ids.includes(categoryId) || !ids.includes(beforeId)) return [...ids];
  const rest = ids.filter((id) => id !== categoryId);
  rest.splice(rest.indexOf(beforeId), 0, categoryId);
  return rest;
}

/** "Выше": before the upper neighbour of its section; null at the top. */
export function moveUp(section: readonly ChannelRecord[], list: readonly ChannelRecord[], channelId: string): ChannelRecord[] | null {
  const i = section.findIndex((c) => c.id === channelId);
  if (i <= 0) return null;
  return moveChannel(list, channelId, section[i - 1].category_id, section[i - 1].id);
}

/** "Ниже": the lower neighbour of its section moved before it; null at the bottom. */
export function moveDown(section: readonly ChannelRecord[], list: readonly ChannelRecord[], channelId: string): ChannelRecord[] | null {
  const i = section.findIndex((c) => c.id === channelId);
  if (i < 0 || i >= section.length - 1) return null;
  const lower = section[i + 1];
  return moveChannel(list, lower.id, lower.category_id, channelId);
}

/** The categories in the order of `ids`, positions renumbered from 0. */
export function reorderCategories(categories: readonly CategoryRecord[], ids: readonly string[]): CategoryRecord[] {
  const byId = new Map(categories.map((c) => [c.id, c]));
  return ids.flatMap((id, position) => {
    const c = byId.get(id);
    return c ? [c.position === position ? c : { ...c, position }] : [];
  });
}

export function layoutRequest(list: readonly ChannelRecord[], categoryIds: readonly string[]): ChannelLayout {
  return { channels: list.map((c) => ({ id: c.id, category_id: c.category_id })), categories: [...categoryIds] };
}
