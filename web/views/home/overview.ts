// The social overview as the home view uses it. Each entry is checked on its
// own: a malformed friend, request or conversation is dropped and the rest is
// shown, since one bad entry must not empty the whole list.
import { isObject, isUuid, readCount, type JsonObject, type SocialOverview } from "../../net";

export interface PersonRecord {
  id: string;
  username: string;
  display_name: string;
  avatar_color: string | null;
}

export interface FriendEntry {
  /** The friendship or request id. */
  id: string;
  user: PersonRecord;
  presence: unknown;
}

export interface ConversationEntry {
  id: string;
  /** The peer, or for a group a stand-in whose display name is the group's title. */
  user: PersonRecord;
  is_group: boolean;
  title: string | null;
  owner_id: string | null;
  participants: PersonRecord[];
  last_message: { content: string } | null;
  unread_count: number;
  presence: unknown;
}

export interface HomeOverview {
  friends: FriendEntry[];
  incoming: FriendEntry[];
  outgoing: FriendEntry[];
  conversations: ConversationEntry[];
}

export const EMPTY_OVERVIEW: HomeOverview = Object.freeze({ friends: [], incoming: [], outgoing: [], conversations: [] }) as HomeOverview;

const MAX_NAME = 120;
const MAX_PREVIEW = 4000;

function shortText(value: unknown, min: number, max: number): value is string {
  return typeof value === "string" && value.length >= min && value.length <= max;
}

export function readPerson(value: unknown): PersonRecord | null {
  if (!isObject(value) || !isUuid(value.id)) return null;
  if (!shortText(value.username, 1, 80) || !shortText(value.display_name, 0, MAX_NAME)) return null;
  const color = value.avatar_color;
  if (color !== undefined && color !== null && !shortText(color, 0, 64)) return null;
  return { id: value.id, username: value.username, display_name: value.display_name, avatar_color: (color as string | null | undefined) ?? null };
}

function readFriend(value: unknown): FriendEntry | null {
  if (!isObject(value) || !isUuid(value.id)) return null;
  const user = readPerson(value.user);
  return user ? { id: value.id, user, presence: isObject(value.presence) ? value.presence : null } : null;
}

function readLastMessage(value: unknown): { content: string } | null | undefined {
  if (value === null || value === undefined) return null;
  if (!isObject(value) || !shortText(value.content, 0, MAX_PREVIEW)) return undefined;
  return { content: value.content };
}

export function readConversation(value: unknown): ConversationEntry | null {
  if (!isObject(value) || !isUuid(value.id)) return null;
  const user = readPerson(value.user);
  if (!user || (value.is_group !== undefined && typeof value.is_group !== "boolean")) return null;
  const title = value.title ?? null;
  if (title !== null && !shortText(title, 0, MAX_NAME)) return null;
  const owner = value.owner_id ?? null;
  if (owner !== null && !isUuid(owner)) return null;
  const participants = value.participants ?? [];
  if (!Array.isArray(participants)) return null;
  const people: PersonRecord[] = [];
  for (const p of participants) {
    const person = readPerson(p);
    if (!person) return null;
    people.push(person);
  }
  const last = readLastMessage(value.last_message);
  if (last === undefined) return null;
  return {
    id: value.id,
    user,
    is_group: value.is_group === true,
    title,
    owner_id: owner,
    participants: people,
    last_message: last,
    unread_count: readCount(value.unread_count),
    presence: isObject(value.presence) ? value.presence : null,
  };
}

function entries<T>(value: readonly JsonObject[], read: (entry: unknown) => T | null): T[] {
  const out: T[] = [];
  const seen = new Set<string>();
  for (const entry of value) {
    const checked = read(entry);
    const id = (checked as { id?: string } | null)?.id;
    if (checked === null || id === undefined || seen.has(id)) continue;
    seen.add(id);
    out.push(checked);
  }
  return out;
}

export function readHomeOverview(raw: SocialOverview): HomeOverview {
  return {
    friends: entries(raw.friends, readFriend),
    incoming: entries(raw.incoming, readFriend),
    outgoing: entries(raw.outgoing, readFriend),
    conversations: entries(raw.conversations, readConversation),
  };
}

/** The group's title, else the display name, else the username. */
export function conversationName(c: ConversationEntry): string {
  if (c.is_group) return c.title || c.user.display_name || "Группа";
  return c.user.display_name || c.user.username;
}

/** "zv:inbox" counts: only conversations with something unread. */
export function inboxCounts(conversations: readonly ConversationEntry[]): Record<string, number> {
  const counts: Record<string, number> = {};
  for (const c of conversations) if (c.unread_count > 0) counts[c.id] = c.unread_count;
  return counts;
}

export function badgeText(count: number): string {
  return count > 99 ? "99+" : String(count);
}

/** Every presence the overview carries, by user id. */
export function overviewPresence(overview: HomeOverview): Map<string, unknown> {
  const found = new Map<string, unknown>();
  for (const list of [overview.friends, overview.incoming, overview.outgoing]) {
    for (const f of list) if (f.presence !== null) found.set(f.user.id, f.presence);
  }
  for (const c of overview.conversations) if (!c.is_group && c.presence !== null) found.set(c.user.id, c.presence);
  return found;
}

/** A conversation made of an incoming call's caller until the real record is read. */
export function placeholderConversation(id: string, caller: PersonRecord): ConversationEntry {
  return {
    id,
    user: caller,
    is_group: false,
    title: null,
    owner_id: null,
    participants: [caller],
    last_message: null,
    unread_count: 0,
    presence: null,
  };
}
