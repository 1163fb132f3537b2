// Checks for the records of a community: spaces, channels, categories, roles,
// members and unread counters. A list answer with one bad record is refused
// whole, as every answer of the server is.
import { isUuid } from "./ids.ts";
import { fail, list, optionalText, text } from "./recordChecks.ts";
import { isObject, readCount, readUser, type UserRecord } from "./records.ts";

export interface SpaceRecord {
  id: string;
  name: string;
  owner_id: string | null;
  invite_code: string | null;
}

export type ChannelKind = "text" | "voice";

export interface ChannelPermissions {
  [right: string]: boolean;
}

export interface ChannelRecord {
  id: string;
  space_id: string;
  name: string;
  kind: ChannelKind;
  is_forum: boolean;
  category_id: string | null;
  position: number;
  topic: string | null;
  slowmode_seconds: number;
  is_private: boolean;
  /** Set on a temporary voice room: who may close and open it. */
  temporary_owner_id?: string | null;
  /** The user's own rights in the channel; absent when the server sends none. */
  permissions?: ChannelPermissions;
}

export interface CategoryRecord {
  id: string;
  name: string;
  position: number;
}

export interface RoleRecord {
  id: string;
  name: string;
  color: string | null;
}

export interface SpaceMember {
  user: UserRecord;
  role: string;
  can_moderate: boolean;
  role_ids: string[];
  presence?: unknown;
}

export interface UnreadRecord {
  channel_id: string;
  space_id: string | null;
  unread_count: number;
  mention_count: number;
  first_unread_id: string | null;
  thread_unread_count: number;
  thread_mention_count: number;
}

function optionalId(value: unknown): string | null {
  if (value === null || value === undefined) return null;
  if (!isUuid(value)) fail();
  return value;
}

function flag(value: unknown, fallback: boolean): boolean {
  if (value === undefined || value === null) return fallback;
  if (typeof value !== "boolean") fail();
  return value;
}

function number(value: unknown, fallback: number): number {
  if (value === undefined || value === null) return fallback;
  if (typeof value !== "number" || !Number.isFinite(value)) fail();
  return value;
}

export function readSpace(value: unknown): SpaceRecord {
  if (!isObject(value) || !isUuid(value.id)) fail();
  return {
    id: value.id,
    name: text(value.name, 1, 100),
    owner_id: optionalId(value.owner_id),
    invite_code: optionalText(value.invite_code, 64),
  };
}

export function readChannel(value: unknown): ChannelRecord {
  if (!isObject(value) || !isUuid(value.id) || !isUuid(value.space_id)) fail();
  if (value.kind !== "text" && value.kind !== "voice") fail();
  const slowmode = number(value.slowmode_seconds, 0);
  if (!Number.isInteger(slowmode) || slowmode < 0 || slowmode > 3600) fail();
  const channel: ChannelRecord = {
    id: value.id,
    space_id: value.space_id,
    name: text(value.name, 1, 100),
    kind: value.kind,
    is_forum: flag(value.is_forum, false),
    category_id: optionalId(value.category_id),
    position: number(value.position, 0),
    topic: optionalText(value.topic, 300),
    slowmode_seconds: slowmode,
    is_private: flag(value.is_private, false),
  };
  const temporaryOwner = optionalId(value.temporary_owner_id);
  if (temporaryOwner !== null) channel.temporary_owner_id = temporaryOwner;
  if (value.permissions !== undefined && value.permissions !== null) {
    if (!isObject(value.permissions)) fail();
    const rights: ChannelPermissions = {};
    for (const [key, right] of Object.entries(value.permissions)) {
      if (typeof right !== "boolean" || key.length > 64) fail();
      rights[key] = right;
    }
    channel.permissions = rights;
  }
  return channel;
}

export function readCategory(value: unknown): CategoryRecord {
  if (!isObject(value) || !isUuid(value.id)) fail();
  return { id: value.id, name: text(value.name, 1, 100), position: number(value.position, 0) };
}

export function readRole(value: unknown): RoleRecord {
  if (!isObject(value) || !isUuid(value.id)) fail();
  return { id: value.id, name: text(value.name, 1, 100), color: optionalText(value.color, 64) };
}

export function readMember(value: unknown): SpaceMember {
  if (!isObject(value)) fail();
  const roleIds = value.role_ids === undefined || value.role_ids === null ? [] : list(value.role_ids, (id) => optionalId(id) ?? fail());
  const member: SpaceMember = {
    user: readUser(value.user),
    role: text(value.role ?? "member", 1, 32),
    can_moderate: flag(value.can_moderate, false),
    role_ids: roleIds,
  };
  if (value.presence !== undefined) member.presence = value.presence;
  return member;
}

export function readUnread(value: unknown): UnreadRecord {
  if (!isObject(value) || !isUuid(value.channel_id)) fail();
  return {
    channel_id: value.channel_id,
    space_id: optionalId(value.space_id),
    unread_count: readCount(value.unread_count),
    mention_count: readCount(value.mention_count),
    first_unread_id: optionalId(value.first_unread_id),
    thread_unread_count: readCount(value.thread_unread_count),
    thread_mention_count: readCount(value.thread_mention_count),
  };
}

export const readSpaces = (value: unknown) => list(value, readSpace);
export const readChannels = (value: unknown) => list(value, readChannel);
export const readCategories = (value: unknown) => list(value, readCategory);
export const readRoles = (value: unknown) => list(value, readRole);
export const readMembers = (value: unknown) => list(value, readMember);
export const readUnreadRecords = (value: unknown) => list(value, readUnread);
