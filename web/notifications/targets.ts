// Where a notification leads. The centre keeps the server's field names; the
// background receiver has its own shape, converted here (the workspace
// converts to its navigation itself).
import type { PushTarget } from "../shell/push/pushOpen.ts";

export interface NotificationTarget {
  conversation_id?: string;
  channel_id?: string;
  space_id?: string;
  message_id?: string;
  thread_id?: string;
  root_message_id?: string;
}

const FIELDS = ["conversation_id", "channel_id", "space_id", "message_id", "thread_id", "root_message_id"] as const;

/** The target fields of any record, leaving out those that are empty. */
export function targetOf(record: { readonly [K in (typeof FIELDS)[number]]?: string | null }): NotificationTarget {
  const target: NotificationTarget = {};
  for (const field of FIELDS) {
    const value = record[field];
    if (typeof value === "string" && value !== "") target[field] = value;
  }
  return target;
}

/** A channel message that may sit in a thread: the server is asked before opening it. */
export function needsThreadResolve(target: NotificationTarget): target is NotificationTarget & { channel_id: string; message_id: string } {
  return target.conversation_id === undefined && target.channel_id !== undefined && target.message_id !== undefined;
}

/** A clicked background notification, in the centre's terms. */
export function fromPushTarget(target: PushTarget): NotificationTarget {
  if ("conversationId" in target) return targetOf({ conversation_id: target.conversationId, message_id: target.messageId });
  return targetOf({ channel_id: target.channelId, space_id: target.spaceId, message_id: target.messageId });
}
