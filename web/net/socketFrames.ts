// What arrives on the three sockets, checked once. A frame that is not JSON,
// of a type not listed here or without the fields its type needs is null.
import { isUuid } from "./ids.ts";
import { readMessage, type ChatMessage, type MessageScope } from "./messageRecord.ts";
import { readChannel, type ChannelRecord } from "./communityRecords.ts";
import { isObject, type JsonObject } from "./records.ts";

export const THREAD_FRAME_TYPES: ReadonlySet<string> = new Set([
  "thread_message",
  "thread_message_updated",
  "thread_message_deleted",
  "thread_activity",
  "thread_read",
]);

/** A thread event, checked in depth by the threads' own reader. */
export interface ThreadFrame {
  type: "thread";
  frame: JsonObject;
}

export interface TypingFrame {
  type: "typing";
  user_id: string;
  active: boolean;
  display_name: string | null;
}

export interface ErrorFrame {
  type: "error";
  message: string | null;
}

export type ChannelFrame =
  | ThreadFrame
  | TypingFrame
  | ErrorFrame
  | { type: "message"; message: ChatMessage }
  | { type: "message_updated"; message: ChatMessage }
  | { type: "message_deleted"; message_id: string }
  | { type: "channel_settings"; channel: ChannelRecord }
  | { type: "access_revoked" };

export type DirectFrame =
  | TypingFrame
  | ErrorFrame
  | { type: "message"; message: ChatMessage }
  | { type: "access_revoked" };

export interface CallerRecord {
  id: string;
  username: string;
  display_name: string;
  avatar_color: string | null;
}

export type SocialFrame =
  | ThreadFrame
  | { type: "scene_changed" }
  | { type: "call_transfer_changed" }
  | { type: "soundboard_play"; frame: JsonObject }
  | { type: "profile_assets_changed"; user_id: string }
  | { type: "message_notification"; frame: JsonObject }
  | { type: "presence_snapshot"; self: unknown; users: unknown }
  | { type: "presence_changed"; user_id: string; presence: unknown }
  | { type: "voice_invite"; channel_id: string; space_id: string; caller: CallerRecord; channel_name: string }
  | { type: "incoming_call"; conversation_id: string; caller: CallerRecord }
  | { type: "friend_request" | "friend_accepted" | "social_changed"; message: string | null }
  | { type: "community_changed" | "channel_activity" | "channel_read" }
  | { type: "direct_unread" | "direct_read"; conversation_id: string | null; unread_count: number | null };

const MAX_NOTICE = 500;

/** The JSON object of a frame's data, or null. */
export function frameObject(data: unknown): JsonObject | null {
  if (typeof data !== "string") return null;
  let value: unknown;
  try {
    value = JSON.parse(data);
  } catch {
    return null;
  }
  return isObject(value) && typeof value.type === "string" ? value : null;
}

function optionalText(value: unknown, max: number): string | null | undefined {
  if (value === undefined || value === null) return null;
  return typeof value === "string" && value.length <= max ? value : undefined;
}

function readTyping(f: JsonObject): TypingFrame | null {
  if (!isUuid(f.user_id) || typeof f.active !== "boolean") return null;
  const name = optionalText(f.display_name, 120);
  if (name === undefined) return null;
  return { type: "typing", user_id: f.user_id, active: f.active, display_name: name };
}

function readError(f: JsonObject): ErrorFrame | null {
  const message = optionalText(f.message, MAX_NOTICE);
  return message === undefined ? null : { type: "error", message };
}

function readCaller(value: unknown): CallerRecord | null {
  if (!isObject(value) || !isUuid(value.id) || typeof value.username !== "string" || value.username.length > 80) return null;
  const name = value.display_name ?? "";
  const color = value.avatar_color ?? null;
  if (typeof name !== "string" || name.length > 120 || (color !== null && (typeof color !== "string" || color.length > 64))) return null;
  return { id: value.id, username: value.username, display_name: name, avatar_color: color };
}

export function readChannelFrame(data: unknown): ChannelFrame | null {
  const f = frameObject(data);
  if (!f) return null;
  if (THREAD_FRAME_TYPES.has(f.type as string)) return { type: "thread", frame: f };
  switch (f.type) {
    case "message_updated": {
      const message = readMessage(f.message, "channel");
      return message ? { type: f.type, message } : null;
    }
    case "message_deleted":
      return isUuid(f.message_id) ? { type: "message_deleted", message_id: f.message_id } : null;
    case "channel_settings":
      try {
        return { type: "channel_settings", channel: readChannel(f.channel) };
      } catch {
        return null;
      }
    default:
      return readChatFrame(f, "channel");
  }
}

/** The frames a channel and a conversation socket both send. */
function readChatFrame(f: JsonObject, scope: MessageScope): DirectFrame | null {
  switch (f.type) {
    case "message": {
      const message = readMessage(f.message, scope);
      return message ? { type: "message", message } : null;
    }
    case "access_revoked":
      return { type: "access_revoked" };
    case "typing":
      return readTyping(f);
    case "error":
      return readError(f);
    default:
      return null;
  }
}

export function readDirectFrame(data: unknown): DirectFrame | null {
  const f = frameObject(data);
  return f ? readChatFrame(f, "conversation") : null;
}

export function readSocialFrame(data: unknown): SocialFrame | null {
  const f = frameObject(data);
  if (!f) return null;
  if (THREAD_FRAME_TYPES.has(f.type as string)) return { type: "thread", frame: f };
  switch (f.type) {
    case "scene_changed":
    case "call_transfer_changed":
    case "community_changed":
    case "channel_activity":
    case "channel_read":
      return { type: f.type };
    case "soundboard_play":
    case "message_notification":
      return { type: f.type, frame: f };
    case "profile_assets_changed":
      return isUuid(f.user_id) ? { type: f.type, user_id: f.user_id } : null;
    case "presence_snapshot":
      return "self" in f && "users" in f ? { type: f.type, self: f.self, users: f.users } : null;
    case "presence_changed":
      return isUuid(f.user_id) && "presence" in f ? { type: f.type, user_id: f.user_id, presence: f.presence } : null;
    case "voice_invite": {
      const caller = readCaller(f.caller);
      const name = optionalText(f.channel_name, 100);
      if (!isUuid(f.channel_id) || !isUuid(f.space_id) || !caller || name === undefined) return null;
      return { type: f.type, channel_id: f.channel_id, space_id: f.space_id, caller, channel_name: name || "Голосовой канал" };
    }
    case "incoming_call": {
      const caller = readCaller(f.caller);
      return isUuid(f.conversation_id) && caller ? { type: f.type, conversation_id: f.conversation_id, caller } : null;
    }
    case "friend_request":
    case "friend_accepted":
    case "social_changed": {
      const message = optionalText(f.message, MAX_NOTICE);
      return message === undefined ? null : { type: f.type, message };
    }
    case "direct_unread":
    case "direct_read": {
      const count = f.unread_count;
      const usable = isUuid(f.conversation_id) && typeof count === "number" && Number.isFinite(count);
      return {
        type: f.type,
        conversation_id: usable ? (f.conversation_id as string) : null,
        unread_count: usable ? Math.max(0, Math.floor(count as number)) : null,
      };
    }
    default:
      return null;
  }
}

