// The channel settings calls: every answer checked whole before use, every
// identifier checked before it enters a path.
import {
  apiRequest,
  CommunityApi,
  isObject,
  isUuid,
  pathId,
  readChannel,
  readMessage,
  unexpectedAnswer,
  type ChannelRecord,
  type ChatMessage,
} from "../../net";

export interface ChannelFields {
  name: string;
  category_id: string | null;
  topic: string;
  slowmode_seconds: number;
}

export interface ChannelAccess {
  is_private: boolean;
  role_ids: string[];
}

export interface RoleChoice {
  id: string;
  name: string;
  color: string | null;
}

const COLOR = /^#[0-9a-fA-F]{6}$/;

export function readAccess(value: unknown): ChannelAccess {
  if (!isObject(value) || typeof value.is_private !== "boolean" || !Array.isArray(value.role_ids)) throw unexpectedAnswer();
  if (!value.role_ids.every(isUuid)) throw unexpectedAnswer();
  return { is_private: value.is_private, role_ids: [...(value.role_ids as string[])] };
}

export function readRoleChoices(value: unknown): RoleChoice[] {
  if (!Array.isArray(value)) throw unexpectedAnswer();
  return value.map((role) => {
    if (!isObject(role) || !isUuid(role.id) || typeof role.name !== "string" || role.name.length < 1 || role.name.length > 40) throw unexpectedAnswer();
    if (role.color !== null && role.color !== undefined && (typeof role.color !== "string" || !COLOR.test(role.color))) throw unexpectedAnswer();
    return { id: role.id, name: role.name, color: (role.color as string | null | undefined) ?? null };
  });
}

/** Pins are messages of the channel; one bad record refuses the list. */
export function readPins(value: unknown, channelId: string): ChatMessage[] {
  if (!Array.isArray(value)) throw unexpectedAnswer();
  return value.map((entry) => {
    const message = readMessage(entry, "channel");
    if (!message || message.channel_id !== channelId) throw unexpectedAnswer();
    return message;
  });
}

const json = (method: string, body: unknown, signal?: AbortSignal | null) => ({ method, body: JSON.stringify(body), signal });

export const ChannelSettingsApi = {
  async updateChannel(channelId: string, fields: ChannelFields): Promise<ChannelRecord> {
    const channel = readChannel(await apiRequest(`/channels/${pathId(channelId)}`, json("PATCH", fields)));
    if (channel.id !== channelId) throw unexpectedAnswer();
    return channel;
  },

  async setModerator(spaceId: string, userId: string, canModerate: boolean): Promise<void> {
    await apiRequest(`/spaces/${pathId(spaceId)}/members/${pathId(userId)}/moderator`, json("PATCH", { can_moderate: canModerate }));
  },

  async roles(spaceId: string, signal?: AbortSignal | null): Promise<RoleChoice[]> {
    return readRoleChoices(await apiRequest(`/spaces/${pathId(spaceId)}/roles`, { signal }));
  },

  async access(channelId: string, signal?: AbortSignal | null): Promise<ChannelAccess> {
    return readAccess(await apiRequest(`/channels/${pathId(channelId)}/access`, { signal }));
  },

  async saveAccess(channelId: string, access: ChannelAccess): Promise<void> {
    if (!access.role_ids.every(isUuid)) throw new TypeError("Некорректный идентификатор");
    await apiRequest(`/channels/${pathId(channelId)}/access`, json("PUT", access));
  },

  async pins(channelId: string, signal?: AbortSignal | null): Promise<ChatMessage[]> {
    return readPins(await apiRequest(`/channels/${pathId(channelId)}/pins`, { signal }), channelId);
  },

  unpin(channelId: string, messageId: string): Promise<ChatMessage> {
    return CommunityApi.setPinned(channelId, messageId, false);
  },
};
