// The workspace's own rules of choice, kept apart from the page.
import type { ChannelRecord, SpaceMember, RoleRecord, SpaceRecord, UnreadRecord } from "../net";
import { isOnline, type Presence } from "./presence";

/** The selected space stays while listed; otherwise the first one. */
export function chooseSpace(spaces: readonly SpaceRecord[], selected: string | null): string | null {
  if (selected !== null && spaces.some((s) => s.id === selected)) return selected;
  return spaces[0]?.id ?? null;
}

/** A pending target, else the current channel, else the first text channel, else the first channel. */
export function chooseChannel(channels: readonly ChannelRecord[], pending: string | null, current: string | null): string | null {
  const listed = (id: string | null) => id !== null && channels.some((c) => c.id === id);
  if (listed(pending)) return pending;
  if (listed(current)) return current;
  return (channels.find((c) => c.kind === "text") ?? channels[0])?.id ?? null;
}

export interface SpaceMarks {
  unread: boolean;
  mentions: number;
}

/** A dot when any channel of the space is unread; the sum of its mentions. */
export function spaceMarks(unread: ReadonlyMap<string, UnreadRecord>, spaceId: string): SpaceMarks {
  let any = false;
  let mentions = 0;
  for (const record of unread.values()) {
    if (record.space_id !== spaceId) continue;
    if (record.unread_count > 0) any = true;
    mentions += record.mention_count;
  }
  return { unread: any, mentions };
}

export function badgeText(count: number, cap = 99): string {
  return count > cap ? cap + "+" : String(count);
}

/** The rail's short name: the first two characters in upper case. */
export function spaceInitials(name: string): string {
  return Array.from(name.trim()).slice(0, 2).join("").toUpperCase();
}

export interface ChannelSection {
  key: string;
  name: string;
  channels: ChannelRecord[];
}

/** Categories in their order, then the text and voice channels without a known category. */
export function channelSections(channels: readonly ChannelRecord[], categories: readonly { id: string; name: string; position: number }[]): ChannelSection[] {
  const ordered = [...categories].sort((a, b) => a.position - b.position);
  const known = new Set(ordered.map((c) => c.id));
  const byPosition = (list: ChannelRecord[]) => list.sort((a, b) => a.position - b.position);
  const sections: ChannelSection[] = ordered.map((c) => ({
    key: c.id,
    name: c.name,
    channels: byPosition(channels.filter((ch) => ch.category_id === c.id)),
  }));
  const loose = (kind: "text" | "voice") => byPosition(channels.filter((ch) => ch.kind === kind && (ch.category_id === null || !known.has(ch.category_id))));
  const text = loose("text");
  const voice = loose("voice");
  if (ordered.length === 0 || text.length > 0) sections.push({ key: "ungrouped-text", name: "Текстовые каналы", channels: text });
  if (ordered.length === 0 || voice.length > 0) sections.push({ key: "ungrouped-voice", name: "Голосовые каналы", channels: voice });
  return sections;
}

export interface MemberGroups {
  online: SpaceMember[];
  offline: SpaceMember[];
}

const memberName = (m: SpaceMember) => m.user.display_name || m.user.username;

export function memberGroups(members: readonly SpaceMember[], presence: (m: SpaceMember) => Presence | undefined): MemberGroups {
  const sorted = [...members].sort((a, b) => memberName(a).localeCompare(memberName(b), "ru"));
  return {
    online: sorted.filter((m) => isOnline(presence(m))),
    offline: sorted.filter((m) => !isOnline(presence(m))),
  };
}

/** The member's label role: the first of their roles the space knows. */
export function labelRole(member: SpaceMember | undefined, roles: readonly RoleRecord[]): RoleRecord | null {
  if (!member) return null;
  for (const id of member.role_ids) {
    const role = roles.find((r) => r.id === id);
    if (role) return role;
  }
  return null;
}

/** The second line of a member row. */
export function memberLine(member: SpaceMember, presence: Presence | undefined, role: RoleRecord | null): string {
  if (presence?.game) return "Играет в " + presence.game;
  if (presence?.custom_status) return presence.custom_status;
  if (role) return role.name;
  return "@" + member.user.username;
}

/** Owners, moderators and channels that grant it may manage messages. */
export function canModerate(member: SpaceMember | undefined, channel: ChannelRecord | null): boolean {
  if (channel?.permissions?.manage_messages === true) return true;
  return member !== undefined && (member.role === "owner" || member.can_moderate);
}
