// The friends pages' rules: the filter, the online test, who a search result
// is to the user, and the limits of a new group.
import { isOnline, type Presence } from "../../workspace/presence";
import type { FriendEntry, HomeOverview, PersonRecord } from "../home/overview";

export type FriendsMode = "all" | "online" | "pending" | "add";

export const GROUP_TITLE_MAX = 80;
export const GROUP_MIN_FRIENDS = 2;
export const GROUP_MAX_FRIENDS = 9;
export const GROUP_DEFAULT_TITLE = "Игровая компания";
export const SEARCH_MIN = 2;

export const FRIEND_ACTION_FAILED = "Не удалось выполнить действие";
export const SEARCH_FAILED = "Поиск не удался";
export const GROUP_CREATE_FAILED = "Не удалось создать группу";
export const GROUP_ACTION_FAILED = "Ошибка";

export const PAGE_TITLES: Record<FriendsMode, string> = {
  pending: "Заявки в друзья",
  add: "Добавить друга",
  online: "Друзья в сети",
  all: "Друзья",
};

const fold = (text: string) => text.toLowerCase().replace(/ё/g, "е");

/** The filter as compared: trimmed, lower-cased, one leading "@" dropped, ё as е. */
export function normalizeFilter(text: string): string {
  const lower = text.trim().toLowerCase();
  return fold(lower.startsWith("@") ? lower.slice(1) : lower);
}

export function matchesFriend(user: PersonRecord, filter: string): boolean {
  const needle = normalizeFilter(filter);
  if (needle === "") return true;
  return fold(user.display_name).includes(needle) || fold(user.username).includes(needle);
}

export type PresenceLookup = (friend: FriendEntry) => Presence | undefined;

/** The mode's list ("all" or "online") before the filter. */
export function modeFriends(friends: readonly FriendEntry[], mode: FriendsMode, presence: PresenceLookup): FriendEntry[] {
  return mode === "online" ? friends.filter((f) => isOnline(presence(f))) : [...friends];
}

export type Relation = "friend" | "requested" | "none";

/** A search result is a friend, has a request either way, or can be asked. */
export function relationOf(overview: HomeOverview, userId: string): Relation {
  const id = userId.toLowerCase();
  const has = (list: readonly FriendEntry[]) => list.some((f) => f.user.id.toLowerCase() === id);
  if (has(overview.friends)) return "friend";
  if (has(overview.incoming) || has(overview.outgoing)) return "requested";
  return "none";
}

/** The choice after a friend's box was toggled; past the limit nothing is added. */
export function toggleMember(chosen: readonly string[], userId: string): string[] {
  if (chosen.includes(userId)) return chosen.filter((id) => id !== userId);
  return chosen.length >= GROUP_MAX_FRIENDS ? [...chosen] : [...chosen, userId];
}

export function canCreateGroup(title: string, chosen: number): boolean {
  return title.trim() !== "" && title.length <= GROUP_TITLE_MAX && chosen >= GROUP_MIN_FRIENDS && chosen <= GROUP_MAX_FRIENDS;
}

/** The submit label counts the user too. */
export function createGroupLabel(chosen: number): string {
  return "Создать группу · " + (chosen + 1) + " участников";
}

export function canRenameGroup(title: string, current: string | null): boolean {
  const t = title.trim();
  return t !== "" && title.length <= GROUP_TITLE_MAX && t !== (current ?? "");
}
