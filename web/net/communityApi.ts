// The community calls of the workspace and the channel view, with every
// answer checked by its record's reader.
import { apiRequest } from "./api.ts";
import { ApiClient } from "./client.ts";
import {
  readCategories,
  readChannel,
  readChannels,
  readMembers,
  readRoles,
  readSpace,
  readSpaces,
  readUnreadRecords,
  type CategoryRecord,
  type ChannelKind,
  type ChannelRecord,
  type SpaceMember,
  type RoleRecord,
  type SpaceRecord,
  type UnreadRecord,
} from "./communityRecords.ts";
import { unexpectedAnswer } from "./errors.ts";
import { pathId } from "./ids.ts";
import { readMessage, readMessages, type ChatMessage } from "./messageRecord.ts";
import type { HistoryPage } from "./reads.ts";
import type { JsonObject } from "./records.ts";

/** Messages per channel history page. */
export const CHANNEL_PAGE_SIZE = 50;

export interface Community {
  spaceId: string;
  channels: ChannelRecord[];
  members: SpaceMember[];
  categories: CategoryRecord[];
  roles: RoleRecord[];
}

export interface PageQuery {
  before?: string | null;
  around?: string | null;
}

function checkedMessage(value: unknown, scope: "channel" | "conversation"): ChatMessage {
  const message = readMessage(value, scope);
  if (!message) throw unexpectedAnswer();
  return message;
}

/** An id of a layout, refused (TypeError) unless it is a UUID like every id the server gives. */
function layoutId(id: string): string {
  pathId(id);
  return id;
}

export const CommunityApi = {
  async spaces(signal?: AbortSignal | null): Promise<SpaceRecord[]> {
    return readSpaces(await ApiClient.spaces(signal));
  },

  /** Channels, members, categories and roles of one space, read together. */
  async community(spaceId: string, signal?: AbortSignal | null): Promise<Community> {
    const [channels, members, categories, roles] = await Promise.all([
      ApiClient.channels(spaceId, signal),
      ApiClient.members(spaceId, signal),
      ApiClient.categories(spaceId, signal),
      ApiClient.roles(spaceId, signal),
    ]);
    return {
      spaceId,
      channels: readChannels(channels),
      members: readMembers(members),
      categories: readCategories(categories),
      roles: readRoles(roles),
    };
  },

  async unread(signal?: AbortSignal | null): Promise<UnreadRecord[]> {
    return readUnreadRecords(await ApiClient.unread(signal));
  },

  /**
   * A history page: the latest, before a message, or around one. Bad records
   * are dropped; `received` counts them all, so a full page stays full.
   */
  async channelPage(channelId: string, query: PageQuery = {}, signal?: AbortSignal | null): Promise<HistoryPage<ChatMessage>> {
    const answer = await ApiClient.messages(channelId, query.before, query.around, signal);
    // A page of another channel is not this channel's history.
    const messages = readMessages(answer, "channel").filter((m) => m.channel_id === channelId);
    return { messages, received: Array.isArray(answer) ? answer.length : 0 };
  },

  async sendChannelMessage(channelId: string, body: JsonObject): Promise<ChatMessage> {
    const answer = await apiRequest(`/channels/${pathId(channelId)}/messages`, { method: "POST", body: JSON.stringify(body) });
    const message = checkedMessage(answer, "channel");
    if (message.channel_id !== channelId) throw unexpectedAnswer();
    return message;
  },

  async setPinned(channelId: string, messageId: string, pinned: boolean): Promise<ChatMessage> {
    const path = `/channels/${pathId(channelId)}/messages/${pathId(messageId)}/pin`;
    const message = checkedMessage(await apiRequest(path, { method: "PATCH", body: JSON.stringify({ is_pinned: pinned }) }), "channel");
    if (message.id !== messageId) throw unexpectedAnswer();
    return message;
  },

  markRead(channelId: string, messageId: string): Promise<void> {
    return ApiClient.markChannelRead(channelId, messageId);
  },

  async createSpace(name: string): Promise<SpaceRecord> {
    return readSpace(await ApiClient.createSpace(name));
  },

  async joinSpace(code: string): Promise<SpaceRecord> {
    return readSpace(await ApiClient.joinSpace(code));
  },

  async createChannel(spaceId: string, name: string, kind: ChannelKind, forum: boolean, categoryId: string | null = null): Promise<ChannelRecord> {
    const channel = readChannel(await ApiClient.createChannel(spaceId, name, kind, categoryId, forum));
    if (channel.space_id !== spaceId) throw unexpectedAnswer();
    return channel;
  },

  /** The channel order and categories of a space, as the channel list arranged them. */
  async saveLayout(spaceId: string, layout: { channels: { id: string; category_id: string | null }[]; categories: string[] }): Promise<void> {
    const body = {
      channels: layout.channels.map((c) => ({ id: layoutId(c.id), category_id: c.category_id === null ? null : layoutId(c.category_id) })),
      categories: layout.categories.map(layoutId),
    };
    await apiRequest(`/spaces/${pathId(spaceId)}/layout`, { method: "PUT", body: JSON.stringify(body) });
  },

  async presence(signal?: AbortSignal | null): Promise<JsonObject> {
    return ApiClient.presence(signal);
  },
};

