// Avatars and presence lines of the home view's people and conversations.
import { ProfileAvatar } from "../../media/avatars/ProfileAvatar";
import { readPresence, STATUS_LABELS, type Presence } from "../../workspace/presence";
import { conversationName, type ConversationEntry } from "./overview";

/** The custom status, else what the status means. */
export function presenceLine(presence: Presence | undefined): string {
  if (!presence) return STATUS_LABELS.unknown;
  if (presence.status === "online" || presence.status === "idle" || presence.status === "dnd") {
    if (presence.game) return "Играет в " + presence.game;
    if (presence.custom_status) return presence.custom_status;
  }
  return STATUS_LABELS[presence.status];
}

/** What the workspace knows of a user, else what the overview carried. */
export function presenceOf(map: ReadonlyMap<string, Presence>, userId: string, fallback: unknown): Presence | undefined {
  return map.get(userId) ?? (fallback ? readPresence(fallback) : undefined);
}

const COLOR = /^#[0-9a-fA-F]{3,8}$/;

export function ConversationAvatar({ conversation, size, presence }: { conversation: ConversationEntry; size: number; presence?: Presence }) {
  if (!conversation.is_group) return <ProfileAvatar user={conversation.user} size={size} status={presence?.status} />;
  // A group has no profile of its own: its initials on its colour.
  const name = conversationName(conversation);
  const color = conversation.user.avatar_color && COLOR.test(conversation.user.avatar_color) ? conversation.user.avatar_color : "#7c8cff";
  return (
    <span class="dm-group-avatar" style={{ width: size, height: size, background: color, fontSize: Math.round(size * 0.38) }} aria-hidden="true">
      {Array.from(name.trim()).slice(0, 2).join("").toUpperCase()}
    </span>
  );
}
