// What the centre reads from the server: the "message_notification" frame of
// the social socket and the upcoming meet-ups. Both are checked here, once.
import { apiRequest } from "../net/api.ts";
import { unexpectedAnswer } from "../net/errors.ts";
import { isUuid } from "../net/ids.ts";
import { isObject } from "../net/records.ts";

export interface MessageNotification {
  message_id: string;
  author_id: string | null;
  channel_id: string | null;
  space_id: string | null;
  conversation_id: string | null;
  thread_id: string | null;
  root_message_id: string | null;
  mentioned: boolean;
  title: string;
  preview: string;
}

export interface UpcomingEvent {
  id: string;
  /** The server's text, kept as it came: reminders are keyed by it. */
  starts_at: string;
  /** Milliseconds since 1970. */
  startsAtMs: number;
  title: string;
  channel_id: string;
  space_id: string;
  message_id: string;
}

const ID_FIELDS = ["author_id", "channel_id", "space_id", "conversation_id", "thread_id", "root_message_id"] as const;
const MAX_EVENT_TITLE = 200;
const MAX_TIMESTAMP = 64;

const absent = (value: unknown) => value === undefined || value === null;

/** The frame's fields, or null when one of them is malformed or the message id is missing. */
export function readMessageNotification(frame: unknown): MessageNotification | null {
  if (!isObject(frame) || !isUuid(frame.message_id)) return null;
  const ids: Partial<Record<(typeof ID_FIELDS)[number], string | null>> = {};
  for (const field of ID_FIELDS) {
    const value = frame[field];
    if (absent(value)) ids[field] = null;
    else if (isUuid(value)) ids[field] = value;
    else return null;
  }
  const { mentioned, title, preview } = frame;
  if (!absent(mentioned) && typeof mentioned !== "boolean") return null;
  if (!absent(title) && typeof title !== "string") return null;
  if (!absent(preview) && typeof preview !== "string") return null;
  return {
    message_id: frame.message_id,
    author_id: ids.author_id!,
    channel_id: ids.channel_id!,
    space_id: ids.space_id!,
    conversation_id: ids.conversation_id!,
    thread_id: ids.thread_id!,
    root_message_id: ids.root_message_id!,
    mentioned: mentioned === true,
    title: typeof title === "string" ? title : "",
    preview: typeof preview === "string" ? preview : "",
  };
}

function readEvent(value: unknown): UpcomingEvent {
  if (!isObject(value)) throw unexpectedAnswer();
  const { id, starts_at, title, channel_id, space_id, message_id } = value;
  // The id ends up in a storage key: only a UUID is accepted.
  if (!isUuid(id) || !isUuid(channel_id) || !isUuid(space_id) || !isUuid(message_id)) throw unexpectedAnswer();
  if (typeof starts_at !== "string" || starts_at.length === 0 || starts_at.length > MAX_TIMESTAMP) throw unexpectedAnswer();
  const startsAtMs = Date.parse(starts_at);
  if (!Number.isFinite(startsAtMs)) throw unexpectedAnswer();
  if (typeof title !== "string" || title.length === 0 || title.length > MAX_EVENT_TITLE) throw unexpectedAnswer();
  return { id, starts_at, startsAtMs, title, channel_id, space_id, message_id };
}

/** The answer of GET "/events/upcoming"; one bad record rejects it whole. */
export function readUpcomingEvents(value: unknown): UpcomingEvent[] {
  if (!Array.isArray(value)) throw unexpectedAnswer();
  return value.map(readEvent);
}

export function fetchUpcomingEvents(signal: AbortSignal): Promise<unknown> {
  return apiRequest("/events/upcoming", { method: "GET", signal });
}
