// The user panel at the foot of the side bar: who is signed in, how they
// are seen, and signing out.
import { Bell, LogOut, Settings } from "lucide-preact";
import type { SocketStatus, UserRecord } from "../net";
import { ProfileAvatar } from "../media/avatars/ProfileAvatar";
import { effectiveMode, STATUS_LABELS, type OwnPresence } from "./presence";

export interface UserPanelProps {
  user: UserRecord;
  presence: OwnPresence | null;
  socialStatus: SocketStatus;
  onLogout(): void;
  onSettings?: (() => void) | null;
  onNotifications?: (() => void) | null;
}

/** The panel's second line: the connection first, then what the user set, then the mode. */
export function userPanelDetail(presence: OwnPresence | null, socialStatus: SocketStatus): string {
  if (socialStatus === "connecting" || socialStatus === "reconnecting") return "Связь восстанавливается…";
  if (presence?.custom_status) return presence.custom_status;
  return STATUS_LABELS[presence ? effectiveMode(presence) : "online"];
}

export function UserPanel({ user, presence, socialStatus, onLogout, onSettings, onNotifications }: UserPanelProps) {
  const name = user.display_name || user.username;
  const status = presence ? effectiveMode(presence) : "online";
  return (
    <div class="zv-user-panel">
      <ProfileAvatar user={user} size={36} status={status === "invisible" ? "offline" : status} />
      <div class="zv-user-text">
        <span class="zv-wp-name">{name}</span>
        <span class="zv-user-detail">{userPanelDetail(presence, socialStatus)}</span>
      </div>
      {onNotifications && (
        <button type="button" class="zv-icon-button" aria-label="Уведомления и звуки" title="Уведомления и звуки" onClick={onNotifications}>
          <Bell size={16} aria-hidden="true" />
        </button>
      )}
      {onSettings && (
        <button type="button" class="zv-icon-button" aria-label="Настройки профиля" title="Настройки профиля" onClick={onSettings}>
          <Settings size={16} aria-hidden="true" />
        </button>
      )}
      <button type="button" class="zv-logout" title="Выйти из аккаунта" onClick={onLogout}>
        <LogOut size={15} aria-hidden="true" />
        Выйти
      </button>
    </div>
  );
}
