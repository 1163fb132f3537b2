// The rights a role grants, with their labels and what a new role starts
// with; the community's role editor and the channel dialogs share them.
import type { ChannelRecord, SpaceMember } from "../../net";

export type RoleRight = "view_channels" | "send_messages" | "connect_voice" | "share_screen" | "manage_channels" | "manage_messages";

export interface RightRow {
  readonly key: RoleRight;
  readonly label: string;
  readonly byDefault: boolean;
}

export const ROLE_PERMISSIONS: readonly RightRow[] = Object.freeze([
  { key: "view_channels", label: "Видеть каналы", byDefault: true },
  { key: "send_messages", label: "Писать сообщения и отправлять файлы", byDefault: true },
  { key: "connect_voice", label: "Входить в голос", byDefault: true },
  { key: "share_screen", label: "Показывать экран", byDefault: true },
  { key: "manage_channels", label: "Управлять каналами и категориями", byDefault: false },
  { key: "manage_messages", label: "Модерировать сообщения и выдавать тайм-ауты", byDefault: false },
]);

export type RoleRights = Record<RoleRight, boolean>;

/** The rights of a new role. */
export function defaultRights(): RoleRights {
  return Object.fromEntries(ROLE_PERMISSIONS.map((r) => [r.key, r.byDefault])) as RoleRights;
}

/** Each right from `given`, falling back to the default where it is absent. */
export function rightsOf(given: Partial<Record<string, boolean>> | null | undefined): RoleRights {
  const rights = defaultRights();
  for (const { key } of ROLE_PERMISSIONS) {
    const value = given?.[key];
    if (typeof value === "boolean") rights[key] = value;
  }
  return rights;
}

export const SLOWMODE_PRESETS: readonly number[] = Object.freeze([0, 5, 10, 30, 60, 300]);
export const SLOWMODE_MAX = 3600;

export function slowmodeText(seconds: number): string {
  if (seconds === 0) return "Выключен";
  return seconds % 60 === 0 ? `${seconds / 60} мин` : `${seconds} сек`;
}

export function isSlowmodeValue(value: number): boolean {
  return Number.isInteger(value) && value >= 0 && value <= SLOWMODE_MAX;
}

export const isOwner = (member: SpaceMember | undefined) => member?.role === "owner";

/** Owners and moderators of the space. */
export function isSpaceModerator(member: SpaceMember | undefined): boolean {
  return member !== undefined && (member.role === "owner" || member.can_moderate);
}

/** "Настройки канала": the channel's own right, or, when it carries none, moderation. */
export function canManageChannel(channel: ChannelRecord, member: SpaceMember | undefined): boolean {
  if (channel.permissions) return channel.permissions.manage_channels === true;
  return isSpaceModerator(member);
}
