// A clicked background notification comes back as "zanvo:push-open". Its event
// is checked here against the account and installation, and its target is
// looked up on the server before anything opens.
import { ApiClient } from "../../net/client.ts";
import { isUuid } from "../../net/ids.ts";
import { isObject, type ServerRecord, type SocialOverview } from "../../net/records.ts";

export type PushKind = "direct_message" | "channel_message" | "incoming_call";

export interface PushOpenEvent {
  kind: PushKind;
  event_id: string;
  account_id: string;
  installation_id: string;
  expires_at: string;
  conversation_id?: string;
  channel_id?: string;
  message_id?: string;
}

/** What a click opens; the shape the workspace navigates by. */
export type PushTarget =
  | { conversationId: string; messageId: string | null }
  | { channelId: string; spaceId: string; messageId: string | null };

const EVENT_KEYS: ReadonlySet<string> = new Set([
  "kind",
  "event_id",
  "account_id",
  "installation_id",
  "expires_at",
  "conversation_id",
  "channel_id",
  "message_id",
]);

const LIFETIME_S: Record<PushKind, number> = { direct_message: 86_400, channel_message: 86_400, incoming_call: 45 };

export const MAX_SEARCHED_SPACES = 100;

/**
 * A fresh copy of a clicked event that belongs to this user and installation
 * and has not expired, or null. `nowMs` is the page's clock in milliseconds.
 */
export function validatePushOpenEvent(value: unknown, user: string, installation: string, nowMs: number): PushOpenEvent | null {
  if (!isObject(value)) return null;
  for (const key of Object.keys(value)) if (!EVENT_KEYS.has(key)) return null;
  if (!isUuid(value.event_id)) return null;
  if (!isUuid(user) || !isUuid(installation)) return null;
  if (value.account_id !== user || value.installation_id !== installation) return null;
  const kind = value.kind;
  if (kind !== "direct_message" && kind !== "channel_message" && kind !== "incoming_call") return null;
  const expires = value.expires_at;
  if (typeof expires !== "string" || !/^[0-9]{1,12}$/.test(expires)) return null;
  const left = Number(expires) - nowMs / 1000;
  if (!(left > 0 && left <= LIFETIME_S[kind])) return null;
  // A key that is present counts, whatever its value.
  if (kind === "channel_message") {
    if (!isUuid(value.channel_id) || "conversation_id" in value) return null;
  } else if (!isUuid(value.conversation_id) || "channel_id" in value) return null;
  if ("message_id" in value && !isUuid(value.message_id)) return null;

  const event: PushOpenEvent = {
    kind,
    event_id: value.event_id,
    account_id: value.account_id,
    installation_id: value.installation_id,
    expires_at: expires,
  };
  if (kind === "channel_message") event.channel_id = value.channel_id as string;
  else event.conversation_id = value.conversation_id as string;
  if (typeof value.message_id === "string" && value.message_id !== "") event.message_id = value.message_id;
  return event;
}

export interface TargetReads {
  socialOverview(): Promise<SocialOverview>;
  spaces(): Promise<ServerRecord[]>;
  channels(spaceId: string): Promise<ServerRecord[]>;
}

export const serverTargetReads: TargetReads = {
  socialOverview: () => ApiClient.socialOverview(),
  spaces: () => ApiClient.spaces(),
  channels: (spaceId) => ApiClient.channels(spaceId),
};

/** Thrown when the event stopped being openable between two reads. */
export class TargetGone extends Error {
  constructor() {
    super("Push target no longer wanted");
    this.name = "TargetGone";
  }
}

/**
 * The conversation or channel of an event, when the user can still see it; null
 * when nothing should open. `openable` is asked before and after every read.
 */
export async function resolvePushTarget(event: PushOpenEvent, reads: TargetReads, openable: () => boolean): Promise<PushTarget | null> {
  const check = () => {
    if (!openable()) throw new TargetGone();
  };
  const messageId = event.message_id ?? null;
  if (event.conversation_id !== undefined) {
    check();
    const overview = await reads.socialOverview();
    check();
    const found = overview.conversations.some((c) => c.id === event.conversation_id);
    return found ? { conversationId: event.conversation_id, messageId } : null;
  }
  const channelId = event.channel_id!;
  check();
  const spaces = await reads.spaces();
  check();
  for (const space of spaces.slice(0, MAX_SEARCHED_SPACES)) {
    check();
    const channels = await reads.channels(space.id);
    check();
    if (channels.some((c) => c.id === channelId)) return { channelId, spaceId: space.id, messageId };
  }
  return null;
}
