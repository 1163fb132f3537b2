// The user dock at the foot of the side bar: who is signed in and how they
// are seen, with the own profile card where the presence mode and the
// custom status are chosen.
import { Bell, Check, LogOut, Settings, X } from "lucide-preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { errorText, type SocketStatus, type UserRecord } from "../net";
import { ProfileAvatar } from "../media/avatars/ProfileAvatar";
import { isOtherDialogOpen } from "../media/dialogs/dialogStack";
import { CUSTOM_STATUS_LIMIT, effectiveMode, PRESENCE_MODES, STATUS_LABELS, type OwnPresence, type PresenceMode } from "./presence";

export const PRESENCE_CHANGE_FAILED = "Не удалось изменить статус";

export interface UserPanelProps {
  user: UserRecord;
  presence: OwnPresence | null;
  /** null while not yet known. */
  presenceSupported?: boolean | null;
  socialStatus: SocketStatus;
  /** A line the workspace puts first after the connection (the voice call). */
  detail?: string | null;
  /** The user's top role in the open community. */
  role?: { name: string; color: string | null } | null;
  onLogout(): void;
  onSettings?: (() => void) | null;
  onNotifications?: (() => void) | null;
  /** Sets the presence; rejects with the failure. */
  onPresence?: ((mode: PresenceMode, customStatus: string) => Promise<void>) | null;
}

/** The panel's second line: the connection first, then what the user set, then the workspace's detail, then the mode. */
export function userPanelDetail(presence: OwnPresence | null, socialStatus: SocketStatus, detail: string | null = null): string {
  if (socialStatus === "connecting" || socialStatus === "reconnecting") return "Связь восстанавливается…";
  if (presence?.custom_status) return presence.custom_status;
  if (detail) return detail;
  return STATUS_LABELS[presence ? effectiveMode(presence) : "online"];
}

const dotStatus = (mode: PresenceMode) => (mode === "invisible" ? "offline" : mode);

export function UserPanel(props: UserPanelProps) {
  const { user, presence, socialStatus, onSettings, onNotifications } = props;
  const name = user.display_name || user.username;
  const mode = presence ? effectiveMode(presence) : "online";
  const [open, setOpen] = useState(false);
  const dock = useRef<HTMLDivElement>(null);
  const identity = useRef<HTMLButtonElement>(null);

  const close = (refocus: boolean) => {
    setOpen(false);
    if (refocus) identity.current?.focus();
  };

  useEffect(() => {
    if (!open) return;
    const onPointer = (e: PointerEvent) => {
      if (e.target instanceof Node && dock.current?.contains(e.target)) return;
      close(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented) return;
      // A modal dialog above takes its own Escape.
      if (isOtherDialogOpen(dock.current)) return;
      e.preventDefault();
      close(true);
    };
    document.addEventListener("pointerdown", onPointer, true);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("pointerdown", onPointer, true);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);

  return (
    <div class="zv-user-panel" ref={dock}>
      {open && (
        <OwnCard
          {...props}
          mode={mode}
          onClose={() => close(true)}
          onEdit={
            onSettings
              ? () => {
                  setOpen(false);
                  onSettings();
                }
              : null
          }
        />
      )}
      <button
        ref={identity}
        type="button"
        class="zv-user-identity"
        aria-label="Открыть карточку профиля"
        title="Открыть карточку профиля"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <ProfileAvatar user={user} size={36} status={dotStatus(mode)} />
        <span class="zv-user-text">
          <span class="zv-wp-name">{name}</span>
          <span class="zv-user-detail">{userPanelDetail(presence, socialStatus, props.detail ?? null)}</span>
        </span>
      </button>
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
    </div>
  );
}

function OwnCard(props: UserPanelProps & { mode: PresenceMode; onClose(): void; onEdit: (() => void) | null }) {
  const { user, presence, mode, onPresence } = props;
  const [custom, setCustom] = useState(presence?.custom_status ?? "");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const running = useRef(false);
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);
  const disabled = busy || props.presenceSupported !== true || !onPresence;

  const change = async (nextMode: PresenceMode, text: string) => {
    if (running.current || !onPresence) return;
    running.current = true;
    setBusy(true);
    setError("");
    try {
      await onPresence(nextMode, text);
    } catch (failure) {
      if (alive.current) setError(errorText(failure, PRESENCE_CHANGE_FAILED));
    } finally {
      running.current = false;
      if (alive.current) setBusy(false);
    }
  };

  const colour = user.avatar_color && /^#[0-9a-fA-F]{3,8}$/.test(user.avatar_color) ? user.avatar_color : "#5865f2";
  return (
    <section class="zv-own-card" aria-label="Ваш профиль">
      <div class="zv-own-card-banner" style={{ background: `linear-gradient(135deg, ${colour}, var(--zv-accent, #5865f2))` }} />
      <button type="button" class="zv-dialog-close" aria-label="Закрыть карточку профиля" title="Закрыть карточку профиля" onClick={props.onClose}>
        <X size={16} aria-hidden="true" />
      </button>
      <div class="zv-own-card-head">
        <ProfileAvatar user={user} size={64} status={dotStatus(mode)} />
        <div>
          <strong class="zv-own-card-name">{user.display_name || user.username}</strong>
          <span class="zv-own-card-handle">@{user.username}</span>
          {props.role && (
            <span class="zv-role-chip" style={props.role.color ? { color: props.role.color } : undefined}>
              {props.role.name}
            </span>
          )}
        </div>
      </div>
      <div class="zv-own-card-modes" role="group" aria-label="Статус присутствия">
        {PRESENCE_MODES.map((m) => (
          <button
            key={m.value}
            type="button"
            class="zv-own-card-mode"
            aria-pressed={m.value === mode}
            disabled={disabled}
            onClick={() => void change(m.value, presence?.custom_status ?? "")}
          >
            <span class="zv-avatar-dot zv-mode-dot" data-status={dotStatus(m.value)} aria-hidden="true" />
            <span class="zv-own-card-mode-text">
              <span>{m.label}</span>
              <small>{m.description}</small>
            </span>
            {m.value === mode && <Check size={14} aria-hidden="true" />}
          </button>
        ))}
      </div>
      <form
        class="zv-own-card-status"
        onSubmit={(e) => {
          e.preventDefault();
          void change(mode, custom);
        }}
      >
        <label class="zv-dialog-field">
          <span>Свой статус</span>
          <input name="custom_status" maxLength={CUSTOM_STATUS_LIMIT} placeholder="Что у вас нового?" value={custom} disabled={disabled} onInput={(e) => setCustom(e.currentTarget.value)} />
        </label>
        <button type="submit" class="zv-button" disabled={disabled}>
          Сохранить статус
        </button>
      </form>
      {error && (
        <p class="zv-dialog-error" role="alert">
          {error}
        </p>
      )}
      <div class="zv-own-card-foot">
        {props.onEdit && (
          <button type="button" class="zv-button" onClick={props.onEdit}>
            Редактировать профиль
          </button>
        )}
        <button type="button" class="zv-button zv-button--danger zv-own-card-logout" onClick={props.onLogout}>
          <LogOut size={14} aria-hidden="true" />
          Выйти из аккаунта
        </button>
      </div>
    </section>
  );
}
