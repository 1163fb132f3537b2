// Checks for the server records that the named calls return. A record that
// fails rejects the whole answer as an unexpected answer; keys outside a
// record's allow-list are not passed on.
import { isUuid } from "./ids.ts";
import { fail, list, optionalText, text } from "./recordChecks.ts";
import { isMediaServerUrl } from "./server.ts";

export type JsonObject = Record<string, unknown>;

/** A record whose fields its own view checks; here only its identifier is. */
export type ServerRecord = JsonObject & { id: string };

export interface UserRecord {
  id: string;
  username: string;
  display_name: string;
  avatar_color: string | null;
  is_admin: boolean;
  email?: string | null;
  bio?: string | null;
  favorite_games?: string | null;
  banner_color?: string | null;
  created_at?: string | null;
  last_login_at?: string | null;
  last_seen_at?: string | null;
  connected?: boolean;
  is_banned?: boolean;
  upload_quota_bytes?: number | null;
}

export interface SignInAnswer {
  access_token: string;
  user: UserRecord;
}

export interface TicketAnswer {
  ticket: string;
}

export interface CallTokenAnswer {
  url: string;
  token: string;
}

export function isObject(value: unknown): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function flag(value: unknown): boolean {
  if (typeof value !== "boolean") fail();
  return value;
}

/** A bearer token goes into a header: printable ASCII without blanks, bounded. */
export function isTokenText(value: unknown): value is string {
  return typeof value === "string" && /^[\x21-\x7e]{1,4096}$/.test(value);
}

export function readRecord(value: unknown): ServerRecord {
  if (!isObject(value) || !isUuid(value.id)) fail();
  return value as ServerRecord;
}

export function readRecordList(value: unknown): ServerRecord[] {
  return list(value, readRecord);
}

const OPTIONAL_USER_TEXTS = [
  ["email", 320],
  ["bio", 4000],
  ["favorite_games", 4000],
  ["banner_color", 64],
  ["created_at", 64],
  ["last_login_at", 64],
  ["last_seen_at", 64],
] as const;

export function readUser(value: unknown): UserRecord {
  if (!isObject(value) || !isUuid(value.id)) fail();
  const user: UserRecord = {
    id: value.id,
    username: text(value.username, 1, 80),
    display_name: text(value.display_name, 0, 120),
    avatar_color: optionalText(value.avatar_color, 64),
    is_admin: value.is_admin === undefined ? false : flag(value.is_admin),
  };
  for (const [key, max] of OPTIONAL_USER_TEXTS) {
    if (key in value) user[key] = optionalText(value[key], max);
  }
  if ("connected" in value) user.connected = flag(value.connected);
  if ("is_banned" in value) user.is_banned = flag(value.is_banned);
  if ("upload_quota_bytes" in value) {
    const quota = value.upload_quota_bytes;
    if (quota !== null && !(Number.isSafeInteger(quota) && (quota as number) >= 0)) fail();
    user.upload_quota_bytes = quota as number | null;
  }
  return user;
}

export function readUserList(value: unknown): UserRecord[] {
  return list(value, readUser);
}

export function readSignIn(value: unknown): SignInAnswer {
  if (!isObject(value) || !isTokenText(value.access_token)) fail();
  return { access_token: value.access_token, user: readUser(value.user) };
}

export function readTicket(value: unknown): TicketAnswer {
  if (!isObject(value)) fail();
  return { ticket: text(value.ticket, 1, 4096) };
}

/** The media server must be one of the deployment's media origins. */
export function readCallToken(value: unknown): CallTokenAnswer {
  if (!isObject(value)) fail();
  const url = text(value.url, 1, 2048);
  if (!isMediaServerUrl(url)) fail();
  return { url, token: text(value.token, 1, 16_384) };
}

export function readObject(value: unknown): JsonObject {
  if (!isObject(value)) fail();
  return value;
}

export type MemberRecord = JsonObject & { user: UserRecord };

/** Community members: each carries the member's user record. */
export function readMemberList(value: unknown): MemberRecord[] {
  return list(value, (entry) => {
    if (!isObject(entry)) fail();
    return { ...entry, user: readUser(entry.user) };
  });
}

/** GET "/community/unread": one entry per channel. */
export function readUnreadList(value: unknown): JsonObject[] {
  return list(value, (entry) => {
    if (!isObject(entry) || !isUuid(entry.channel_id)) fail();
    return entry;
  });
}

export interface SocialOverview {
  friends: ServerRecord[];
  incoming: ServerRecord[];
  outgoing: ServerRecord[];
  conversations: ServerRecord[];
}

export function readSocialOverview(value: unknown): SocialOverview {
  if (!isObject(value)) fail();
  return {
    friends: readRecordList(value.friends),
    incoming: readRecordList(value.incoming),
    outgoing: readRecordList(value.outgoing),
    conversations: readRecordList(value.conversations),
  };
}

export function readVoicePresence(value: unknown): { participants: unknown[] } {
  if (!isObject(value) || !Array.isArray(value.participants)) fail();
  return { participants: value.participants };
}

/** A count read as the views read it: floored, at least 0, 0 when not a finite number. */
export function readCount(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? Math.max(0, Math.floor(value)) : 0;
}
