// A user's name that opens their profile card.
import { openProfileCard } from "./profileCard";

export interface UserNameLinkProps {
  user: { id: string; display_name: string; username?: string };
  messageId?: string | null;
  color?: string | null;
}

export function UserNameLink({ user, messageId = null, color = null }: UserNameLinkProps) {
  return (
    <button type="button" class="zv-name-link" style={color ? { color } : undefined} onClick={() => openProfileCard(user.id, messageId)}>
      {user.display_name || user.username}
    </button>
  );
}
