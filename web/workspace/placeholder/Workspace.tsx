import "./placeholder.css";
import { LogOut, ShieldCheck } from "lucide-preact";
import { CallIndicator } from "../../shell/CallIndicator";
import { UpdateCard } from "../../shell/UpdateCard";
import type { WorkspaceProps } from "../../views/session/contract";

export function Workspace({ user, onLogout }: WorkspaceProps) {
  return (
    <div class="zv-workspace-placeholder" data-user={user.id}>
      <CallIndicator accountId={user.id} callActive={false} speaking={false} unread={false} />
      <header class="zv-wp-header">
        <div class="zv-wp-brand">
          <img src="./zanvo-chat-v4-192.png" width={28} height={28} alt="" />
          Zanvo Chat
        </div>
        <div class="zv-wp-tools">
          <UpdateCard />
          {user.is_admin && (
            <button type="button" class="zv-wp-button" onClick={() => window.dispatchEvent(new Event("zanvo:open-admin"))}>
              <ShieldCheck size={16} aria-hidden="true" /> Администрирование
            </button>
          )}
          <button type="button" class="zv-wp-button" onClick={onLogout}>
            <LogOut size={16} aria-hidden="true" /> Выйти
          </button>
        </div>
      </header>
      <main class="zv-wp-main">
        <h1 class="zv-wp-name">{user.display_name || user.username}</h1>
        <p class="zv-wp-handle">@{user.username}</p>
      </main>
    </div>
  );
}
