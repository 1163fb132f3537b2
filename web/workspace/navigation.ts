// Where a notification, the quick switcher or the island wants to go; the
// workspace controller carries it out.
import type { NotificationTarget } from "../notifications/targets";

export type NavigationTarget =
  | { conversationId: string }
  | { channelId: string; spaceId?: string | null; messageId?: string | null; threadId?: string | null; rootId?: string | null };

/** What a clicked notification opens; null when it names neither a conversation nor a channel. */
export function toNavigationTarget(target: NotificationTarget): NavigationTarget | null {
  if (target.conversation_id !== undefined) return { conversationId: target.conversation_id };
  if (target.channel_id === undefined) return null;
  return {
    channelId: target.channel_id,
    spaceId: target.space_id ?? null,
    messageId: target.message_id ?? null,
    threadId: target.thread_id ?? null,
    rootId: target.root_message_id ?? null,
  };
}
