// Message search on the server: the query, and each result checked against
// an allow-list before it is shown or jumped to.
import { apiRequest, isTimestamp, isUuid } from "../../net";
import { strictChecks } from "../../net/strictRecords";

export const SEARCH_DATA_INVALID = "Некорректные результаты поиска";
export const SEARCH_PAGE_SIZE = 30;
export const QUERY_MAX = 200;

export type SearchScope = { spaceId: string } | { conversationId: string };

export interface SearchQuery {
  text: string;
  scope: SearchScope;
  channelId?: string | null;
  authorId?: string | null;
  /** Calendar dates "YYYY-MM-DD" (UTC). */
  after?: string | null;
  before?: string | null;
}

export interface SearchItem {
  id: string;
  author: { id: string | null; display_name: string; username: string | null };
  created_at: string;
  content: string;
  /** Absent for a personal conversation. */
  channel_name: string | null;
  channel_id: string | null;
  space_id: string | null;
  conversation_id: string | null;
}

export interface SearchPage {
  items: SearchItem[];
  has_more: boolean;
}

const checks = strictChecks(SEARCH_DATA_INVALID, "InvalidSearchData");
// Typed out: only an explicitly typed `never` function ends a branch for the compiler.
const fail: () => never = checks.fail;
const { only, text } = checks;

const ITEM_KEYS = new Set(["id", "author", "created_at", "content", "channel_name", "channel_id", "space_id", "conversation_id"]);
const AUTHOR_KEYS = new Set(["id", "username", "display_name", "avatar_color"]);

function optionalId(value: unknown): string | null {
  if (value === undefined || value === null) return null;
  if (!isUuid(value)) fail();
  return value.toLowerCase();
}

export function readSearchItem(value: unknown): SearchItem {
  const item = only(value, ITEM_KEYS);
  const author = only(item.author, AUTHOR_KEYS);
  if (!isUuid(item.id) || !isTimestamp(item.created_at)) fail();
  const channelId = optionalId(item.channel_id);
  const conversationId = optionalId(item.conversation_id);
  // A result is jumped to: it names exactly one place.
  if ((channelId === null) === (conversationId === null)) fail();
  return {
    id: item.id.toLowerCase(),
    author: {
      id: optionalId(author.id),
      display_name: text(author.display_name, 0, 120),
      username: author.username === undefined || author.username === null ? null : text(author.username, 1, 80),
    },
    created_at: item.created_at,
    content: text(item.content, 0, 4000),
    channel_name: item.channel_name === undefined || item.channel_name === null ? null : text(item.channel_name, 1, 100),
    channel_id: channelId,
    space_id: optionalId(item.space_id),
    conversation_id: conversationId,
  };
}

export function readSearchPage(value: unknown): SearchPage {
  const page = only(value, new Set(["items", "has_more"]));
  if (!Array.isArray(page.items) || page.items.length > 100 || typeof page.has_more !== "boolean") fail();
  return { items: page.items.map(readSearchItem), has_more: page.has_more };
}

const checkedId = (value: string): string => {
  if (!isUuid(value)) throw new TypeError("Некорректный идентификатор");
  return value;
};

/** The query string of one page; every id is checked first. */
export function searchPath(query: SearchQuery, offset: number): string {
  const params = new URLSearchParams();
  params.set("q", [...query.text.trim()].slice(0, QUERY_MAX).join(""));
  params.set("offset", String(offset));
  params.set("limit", String(SEARCH_PAGE_SIZE));
  if ("spaceId" in query.scope) params.set("space_id", checkedId(query.scope.spaceId));
  else params.set("conversation_id", checkedId(query.scope.conversationId));
  if (query.channelId) params.set("channel_id", checkedId(query.channelId));
  if (query.authorId) params.set("author_id", checkedId(query.authorId));
  if (query.after) params.set("after", query.after);
  if (query.before) params.set("before", query.before);
  return "/messages/search?" + params.toString();
}

export type SearchCall = (query: SearchQuery, offset: number, signal?: AbortSignal) => Promise<SearchPage>;

export const searchMessages: SearchCall = async (query, offset, signal) =>
  readSearchPage(await apiRequest(searchPath(query, offset), { method: "GET", signal }));
