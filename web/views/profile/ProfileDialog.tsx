// "Настройки профиля": the public profile, pictures, presence and custom
// status, and the appearance sections. It collects and checks; the
// workspace saves (profile first, then presence).
import "./profile.css";
import { X } from "lucide-preact";
import { useRef, useState } from "preact/hooks";
import type { UserRecord } from "../../net";
import { ProfileAvatar } from "../../media/avatars/ProfileAvatar";
import { SeasonSettings } from "../../shell/season";
import { ProfileFinishView, StudioSettings, ThemePicker } from "../appearance";
import { useModalKeys } from "../../workspace/modal";
import { CUSTOM_STATUS_LIMIT, modeDescription, PRESENCE_MODES, type OwnPresence, type PresenceMode } from "../../workspace/presence";
import { BlockedUsers } from "../people/BlockedUsers";
import {
  AVATAR_COLOURS,
  BIO_LIMIT,
  draftRequests,
  draftSavable,
  GAMES_LIMIT,
  initialDraft,
  NAME_LIMITS,
  presenceDraft,
  USERNAME_LIMITS,
  USERNAME_PATTERN,
  type PresenceFields,
  type ProfileDraft,
  type ProfileFields,
} from "./profileForm";
import { ProfilePicturesEditor } from "./ProfilePicturesEditor";
import { SettingsTabs } from "./SettingsTabs";
import { GameActivitySettings } from "../gameActivity";

export const PICTURE_PENDING = "Сохраните или отмените выбор на вкладке «Картинки».";

export interface ProfileDialogProps {
  user: UserRecord;
  presence: OwnPresence | null;
  /** null while not yet known. */
  presenceSupported: boolean | null;
  theme: string;
  busy: boolean;
  error: string;
  onClose(): void;
  onSave(profile: ProfileFields, presence: PresenceFields): void;
  onTheme(theme: string): void;
}

export function ProfileDialog(props: ProfileDialogProps) {
  const { user, busy } = props;
  const [draft, setDraft] = useState<ProfileDraft>(() => initialDraft(user, props.presence));
  const [presenceEdited, setPresenceEdited] = useState(false);
  const [picturePending, setPicturePending] = useState(false);
  const dialog = useRef<HTMLDivElement>(null);
  const nameInput = useRef<HTMLInputElement>(null);
  const latest = useRef(props);
  latest.current = props;
  useModalKeys(
    dialog,
    () => {
      if (!latest.current.busy) latest.current.onClose();
    },
    () => nameInput.current,
  );

  // Until the user touches them, the presence fields show what the server says.
  const shown: ProfileDraft = presenceEdited ? draft : { ...draft, ...presenceDraft(props.presence) };
  const set = (patch: Partial<ProfileDraft>) => setDraft((d) => ({ ...d, ...patch }));
  const setPresence = (patch: Partial<Pick<ProfileDraft, "mode" | "custom_status">>) => {
    if (!presenceEdited) setDraft((d) => ({ ...d, ...presenceDraft(latest.current.presence), ...patch }));
    else set(patch);
    setPresenceEdited(true);
  };
  const canSave = !busy && !picturePending && draftSavable(shown);
  const presenceOff = busy || props.presenceSupported !== true;
  const description =
    props.presenceSupported === false
      ? "Сервер пока не поддерживает статусы."
      : props.presenceSupported === null
        ? "Получаем статус с сервера…"
        : modeDescription(shown.mode);

  const save = () => {
    if (!canSave) return;
    const { profile, presence } = draftRequests(shown);
    props.onSave(profile, presence);
  };

  const preview = { id: user.id, username: shown.username.trim() || user.username, display_name: shown.display_name.trim() || user.display_name, avatar_color: shown.avatar_color };

  const profileTab = (
    <div class="zv-profile-page">
      <div class="zv-profile-email">
        <span>Email</span>
        <strong>{user.email ?? "—"}</strong>
      </div>
      <label class="zv-dialog-field">
        <span>Имя</span>
        <input
          ref={nameInput}
          name="display_name"
          required
          minLength={NAME_LIMITS[0]}
          maxLength={NAME_LIMITS[1]}
          value={shown.display_name}
          onInput={(e) => set({ display_name: e.currentTarget.value })}
        />
      </label>
      <label class="zv-dialog-field">
        <span>Никнейм</span>
        <input
          name="username"
          required
          minLength={USERNAME_LIMITS[0]}
          maxLength={USERNAME_LIMITS[1]}
          pattern={USERNAME_PATTERN}
          title="Латинские буквы, цифры, _, . и -"
          value={shown.username}
          onInput={(e) => set({ username: e.currentTarget.value })}
        />
      </label>
      <label class="zv-dialog-field">
        <span>О себе</span>
        <textarea name="bio" rows={3} maxLength={BIO_LIMIT} value={shown.bio} onInput={(e) => set({ bio: e.currentTarget.value })} />
      </label>
      <label class="zv-dialog-field">
        <span>Любимые игры</span>
        <input name="favorite_games" maxLength={GAMES_LIMIT} value={shown.favorite_games} onInput={(e) => set({ favorite_games: e.currentTarget.value })} />
      </label>
      <div class="zv-profile-colours" role="group" aria-label="Цвет аватара">
        {AVATAR_COLOURS.map((colour) => (
          <button
            key={colour}
            type="button"
            class="zv-profile-colour"
            aria-label={`Цвет ${colour}`}
            aria-pressed={shown.avatar_color === colour}
            style={{ background: colour }}
            onClick={() => set({ avatar_color: colour })}
          />
        ))}
      </div>
      <BlockedUsers />
    </div>
  );

  const picturesTab = (
    <div class="zv-profile-page">
      <ProfilePicturesEditor user={user} onPending={setPicturePending} />
      <ProfileFinishView color={shown.banner_color} onColor={(banner_color) => set({ banner_color })} name={preview.display_name} />
      <label class="zv-dialog-field zv-profile-banner-colour">
        <span>Цвет баннера</span>
        <input type="color" name="banner_color" value={shown.banner_color} onInput={(e) => set({ banner_color: e.currentTarget.value })} />
      </label>
    </div>
  );

  const statusTab = (
    <div class="zv-profile-page">
      <fieldset class="zv-profile-presence" disabled={presenceOff}>
        <legend>Статус присутствия</legend>
        <div class="zv-profile-modes" role="radiogroup" aria-label="Кто вас видит">
          <span class="zv-profile-modes-title">Кто вас видит</span>
          {PRESENCE_MODES.map((m) => (
            <label key={m.value} class="zv-profile-mode">
              <input type="radio" name="mode" value={m.value} checked={shown.mode === m.value} onChange={() => setPresence({ mode: m.value as PresenceMode })} />
              <span class="zv-avatar-dot zv-mode-dot" data-status={m.value === "invisible" ? "offline" : m.value} aria-hidden="true" />
              {m.label}
            </label>
          ))}
        </div>
        <p class="zv-profile-mode-description">{description}</p>
        <label class="zv-dialog-field">
          <span>Свой статус</span>
          <input
            name="custom_status"
            maxLength={CUSTOM_STATUS_LIMIT}
            placeholder="Например: работаю над релизом"
            value={shown.custom_status}
            onInput={(e) => setPresence({ custom_status: e.currentTarget.value })}
          />
          <small class="zv-profile-counter">
            {Array.from(shown.custom_status).length}/{CUSTOM_STATUS_LIMIT}
          </small>
        </label>
      </fieldset>
      <GameActivitySettings userId={props.user.id} />
    </div>
  );

  return (
    <div
      class="zv-dialog-backdrop"
      onClick={(e) => {
        if (e.target === e.currentTarget && !busy) props.onClose();
      }}
    >
      <div class="zv-dialog zv-profile-dialog" ref={dialog} role="dialog" aria-modal="true" aria-labelledby="zv-profile-title">
        <button type="button" class="zv-dialog-close" aria-label="Закрыть" title="Закрыть" disabled={busy} onClick={props.onClose}>
          <X size={18} aria-hidden="true" />
        </button>
        <header class="zv-profile-header">
          <ProfileAvatar user={preview} size={42} />
          <div>
            <h2 id="zv-profile-title" class="zv-dialog-title">
              Настройки профиля
            </h2>
            <span class="zv-profile-preview-name">
              {preview.display_name} · @{preview.username}
            </span>
          </div>
        </header>
        <form
          noValidate={false}
          onSubmit={(e) => {
            e.preventDefault();
            save();
          }}
        >
          <SettingsTabs
            label="Разделы профиля"
            tabs={[
              { id: "profile", label: "Профиль", content: profileTab },
              { id: "pictures", label: "Картинки", content: picturesTab },
              { id: "status", label: "Статус", content: statusTab },
              {
                id: "themes",
                label: "Темы",
                content: (
                  <div class="zv-profile-page">
                    <ThemePicker theme={props.theme} onTheme={props.onTheme} />
                    <SeasonSettings />
                  </div>
                ),
              },
              { id: "effects", label: "Эффекты", content: <div class="zv-profile-page"><StudioSettings /></div> },
            ]}
          />
          {picturePending && <p class="zv-profile-pending">{PICTURE_PENDING}</p>}
          {props.error && (
            <p class="zv-dialog-error" role="alert">
              {props.error}
            </p>
          )}
          <div class="zv-dialog-actions">
            <button type="button" class="zv-button" disabled={busy} onClick={props.onClose}>
              Отмена
            </button>
            <button type="submit" class="zv-button zv-button--primary" disabled={!canSave}>
              {busy ? "Сохраняем…" : "Сохранить"}
            </button>
          </div>
        </form>
      </div>
    </div>
  );
}
