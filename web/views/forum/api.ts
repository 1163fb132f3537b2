// A forum channel's topics as the server gives them, checked against an
// allow-list before use, and the calls that change them. Every identifier is
// checked before it enters a path.
import { apiRequest, isTimestamp, isUuid, pathId } from "../../net";
import { strictChecks } from "../../net/strictRecords";

export const FORUM_DATA_INVALID = "Некорректные данные темы форума";
export const TOPIC_PAGE_SIZE = 30;

export interface TopicRoot {
  id: string;
  channel_id: string;
  content: string;
  author: { id: string; display_name: string; username: string | null };
  created_at: string | null;
  reply_count: number;
  unread_count: number;
}

export interface ForumTopic {
  id: string;
  title: string;
  tags: string[];
  root_unread: boolean;
  root: TopicRoot;
}

export interface TopicPage {
  items: ForumTopic[];
  next_before: string | null;
}

export interface TopicFields {
  title: string;
  content: string;
  tags: string[];
}

const checks = strictChecks(FORUM_DATA_INVALID, "InvalidForumData");
// Typed out: only an explicitly typed `never` function ends a branch for the compiler.
const fail: () => never = checks.fail;
const { only, text } = checks;

const TOPIC_KEYS = new Set(["id", "channel_id", "title", "tags", "root_unread", "root", "created_at", "updated_at"]);
const ROOT_KEYS = new Set([
  "id",
  "channel_id",
  "content",
  "author",
  "created_at",
  "thread",
  "thread_id",
  "thread_revision",
  "reactions",
  "attachments",
  "is_pinned",
  "sticker_id",
  "custom_sticker",
  "voice_note",
  "video_circle",
  "retained_media",
  "origin",
  "poll",
  "event",
]);
const AUTHOR_KEYS = new Set(["id", "username", "display_name", "avatar_color", "bio", "favorite_games", "banner_color"]);
const THREAD_KEYS = new Set(["id", "target", "root_message_id", "reply_count", "unread_count", "mention_count", "last_reply_at", "last_reply_id"]);

function count(value: unknown): number {
  if (!Number.isSafeInteger(value) || (value as number) < 0) fail();
  return value as number;
}

function id(value: unknown): string {
  if (!isUuid(value)) fail();
  return value.toLowerCase();
}

function readRoot(value: unknown, channelId: string): TopicRoot {
  const root = only(value, ROOT_KEYS);
  const author = only(root.author, AUTHOR_KEYS);
  const rootChannel = id(root.channel_id);
  if (rootChannel !== channelId) fail();
  let replies = 0;
  let unread = 0;
  if (root.thread !== null && root.thread !== undefined) {
    const thread = only(root.thread, THREAD_KEYS);
    replies = count(thread.reply_count);
    unread = count(thread.unread_count ?? 0);
  }
  if (root.created_at !== undefined && root.created_at !== null && !isTimestamp(root.created_at)) fail();
  return {
    id: id(root.id),
    channel_id: rootChannel,
    content: text(root.content, 0, 4000),
    author: {
      id: id(author.id),
      display_name: text(author.display_name ?? "", 0, 120),
      username: author.username === undefined || author.username === null ? null : text(author.username, 1, 80),
    },
    created_at: (root.created_at as string | null | undefined) ?? null,
    reply_count: replies,
    unread_count: unread,
  };
}

/** One topic of `channelId`; anything outside the allow-list refuses it. */
export function readTopic(value: unknown, channelId: string): ForumTopic {
  const topic = only(value, TOPIC_KEYS);
  if (topic.channel_id !== undefined && id(topic.channel_id) !== channelId) fail();
  if (!Array.isArray(topic.tags) || topic.tags.length > 5) fail();
  if (typeof topic.root_unread !== "boolean") fail();
  return {
    id: id(topic.id),
    title: text(topic.title, 1, 120),
    tags: topic.tags.map((t) => text(t, 1, 32)),
    root_unread: topic.root_unread,
    root: readRoot(topic.root, channelId),
  };
}

export function readTopicPage(value: unknown, channelId: string): TopicPage {
  const page = only(value, new Set(["items", "next_before"]));
  if (!Array.isArray(page.items) || page.items.length > 100) fail();
  const next = page.next_before ?? null;
  if (next !== null) text(next, 1, 512);
  return { items: page.items.map((t) => readTopic(t, channelId)), next_before: next as string | null };
}

export interface TopicQuery {
  tag?: string;
  before?: string | null;
}

export const ForumApi = {
  async topics(channelId: string, query: TopicQuery = {}, signal?: AbortSignal | null): Promise<TopicPage> {
    let path = `/channels/${pathId(channelId)}/topics?limit=${TOPIC_PAGE_SIZE}`;
    if (query.tag) path += "&tag=" + encodeURIComponent(query.tag);
    if (query.before) path += "&before=" + encodeURIComponent(query.before);
    return readTopicPage(await apiRequest(path, { method: "GET", signal }), channelId.toLowerCase());
  },

  async create(channelId: string, fields: TopicFields, operationId: string): Promise<ForumTopic> {
    const body = JSON.stringify({ title: fields.title, content: fields.content, tags: fields.tags, operation_id: operationId });
    return readTopic(await apiRequest(`/channels/${pathId(channelId)}/topics`, { method: "POST", body }), channelId.toLowerCase());
  },

  async update(channelId: string, topicId: string, fields: TopicFields): Promise<ForumTopic> {
    const body = JSON.stringify({ title: fields.title, content: fields.content, tags: fields.tags });
    return readTopic(await apiRequest(`/forum-topics/${pathId(topicId)}`, { method: "PATCH", body }), channelId.toLowerCase());
  },

  async remove(topicId: string): Promise<void> {
    await apiRequest(`/forum-topics/${pathId(topicId)}`, { method: "DELETE" });
  },

  async markRead(topicId: string): Promise<void> {
    await apiRequest(`/forum-topics/${pathId(topicId)}/read`, { method: "POST" });
  },
};

export type ForumCalls = typeof ForumApi;
