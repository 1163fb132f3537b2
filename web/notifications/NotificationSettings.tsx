// "Уведомления и звуки": the account's notification preferences on this
// device, the background receiver, and the levels per community and channel.
import "./notifications.css";
import { X } from "lucide-preact";
import { useRef, useState } from "preact/hooks";
import type { SoundName } from "../media/sounds";
import { isDesktopShell } from "../shell/host.ts";
import { DesktopPushSettings } from "../shell/push/index.ts";
import type { ChannelRecord, SpaceRecord, UserRecord } from "../net";
import { useModalKeys } from "../workspace/modal.ts";
import type { NotificationCentre } from "./centre.ts";
import { channelScope, spaceScope, type NotificationPreferences, type ScopeLevel } from "./preferences.ts";
import { useNotificationPreferences } from "./useNotificationCentre.ts";

type Tab = "general" | "background" | "servers";

const TABS: readonly [Tab, string][] = [
  ["general", "Основные"],
  ["background", "В фоне"],
  ["servers", "Серверы"],
];

const FLAGS: readonly [keyof Pick<NotificationPreferences, "desktop" | "messages" | "voice" | "previews">, string][] = [
  ["desktop", "Системные уведомления"],
  ["messages", "Звук новых сообщений"],
  ["voice", "Звук входа и выхода участников"],
  ["previews", "Показывать текст в уведомлениях"],
];

const SAMPLES: readonly [SoundName, string][] = [
  ["message", "Проверить сообщение"],
  ["member-join", "Проверить вход"],
  ["member-leave", "Проверить выход"],
];

const LEVELS: readonly [ScopeLevel, string][] = [
  ["all", "Все сообщения"],
  ["mentions", "Только упоминания"],
  ["muted", "Тишина"],
];

const LIKE_SERVER = "Как на сервере";
const ALLOWED = "Уведомления в приложении включены. Проверьте также разрешения уведомлений в настройках вашей ОС.";
const GENERAL_NOTE =
  "«Не беспокоить» отключает уведомления и эти звуки. Вход и выход слышны только в текущей комнате. Настройки сохраняются для этого аккаунта на этом устройстве.";
const BACKGROUND_NOTE =
  "Обычные уведомления работают, пока приложение запущено. Для напоминаний о встречах при закрытом приложении добавьте встречу в календарь.";
const NO_SERVERS = "Здесь можно будет настроить уведомления после вступления на сервер.";

const isLevel = (value: string): value is ScopeLevel => LEVELS.some(([level]) => level === value);


/** The workspace's "Уведомления и звуки" dialog. */
export interface NotificationSettingsProps {
  user: UserRecord;
  onClose(): void;
  centre: NotificationCentre;
  spaces: readonly SpaceRecord[];
  /** The selected community, whose channels are listed. */
  spaceId: string | null;
  channels: readonly ChannelRecord[];
}

export function NotificationSettings({ centre, spaces, spaceId, channels, onClose }: NotificationSettingsProps) {
  const preferences = useNotificationPreferences(centre);
  const [tab, setTab] = useState<Tab>("general");
  const [status, setStatus] = useState("");
  const dialog = useRef<HTMLDivElement>(null);
  useModalKeys(dialog, onClose, () => dialog.current?.querySelector<HTMLElement>('[role="tab"][aria-selected="true"]'));

  // Always on top of the latest record, so quick changes never undo each other.
  const update = (patch: Partial<NotificationPreferences>) => centre.change({ ...centre.preferences, ...patch });
  const setScope = (key: string, level: ScopeLevel | null) => {
    const scopes = { ...centre.preferences.scopes };
    if (level === null) delete scopes[key];
    else scopes[key] = level;
    update({ scopes });
  };

  const allow = () => {
    if (isDesktopShell()) {
      update({ desktop: true });
      setStatus(ALLOWED);
      return;
    }
    try {
      if (typeof Notification === "undefined" || typeof Notification.requestPermission !== "function") return;
      Promise.resolve(Notification.requestPermission()).then(
        (answer) => {
          if (answer === "granted") update({ desktop: true });
        },
        () => {},
      );
    } catch {
      // A browser without the permission prompt keeps its current setting.
    }
  };

  const percent = Math.round(preferences.volume * 100);
  const selected = spaceId !== null && spaces.some((s) => s.id === spaceId);

  return (
    <div
      class="zv-dialog-backdrop"
      onClick={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div class="zv-dialog zv-notify-dialog" ref={dialog} role="dialog" aria-modal="true" aria-labelledby="zv-notify-title">
        <button type="button" class="zv-dialog-close" aria-label="Закрыть уведомления" title="Закрыть уведомления" onClick={onClose}>
          <X size={18} aria-hidden="true" />
        </button>
        <p class="zv-dialog-eyebrow">Zanvo</p>
        <h2 id="zv-notify-title" class="zv-dialog-title">
          Уведомления и звуки
        </h2>
        <div class="zv-notify-tabs" role="tablist" aria-label="Разделы уведомлений">
          {TABS.map(([id, label]) => (
            <button
              key={id}
              type="button"
              role="tab"
              id={`zv-notify-tab-${id}`}
              aria-selected={tab === id ? "true" : "false"}
              aria-controls="zv-notify-panel"
              class={tab === id ? "zv-notify-tab active" : "zv-notify-tab"}
              onClick={() => setTab(id)}
            >
              {label}
            </button>
          ))}
        </div>
        <div class="zv-notify-panel" id="zv-notify-panel" role="tabpanel" aria-labelledby={`zv-notify-tab-${tab}`}>
          {tab === "general" && (
            <>
              <div class="zv-notify-checks">
                {FLAGS.map(([flag, label]) => (
                  <label key={flag} class="zv-notify-check">
                    <input type="checkbox" checked={preferences[flag]} onChange={(e) => update({ [flag]: e.currentTarget.checked })} />
                    <span>{label}</span>
                  </label>
                ))}
              </div>
              <label class="zv-notify-volume">
                <span>Громкость · {percent}%</span>
                <input
                  type="range"
                  min={0}
                  max={100}
                  step={1}
                  value={percent}
                  aria-label="Громкость уведомлений"
                  onInput={(e) => update({ volume: Number(e.currentTarget.value) / 100 })}
                />
              </label>
              <div class="zv-notify-actions">
                <button type="button" class="zv-notify-button" onClick={allow}>
                  Разрешить уведомления
                </button>
                {SAMPLES.map(([sound, label]) => (
                  <button key={sound} type="button" class="zv-notify-button" onClick={() => centre.playSample(sound)}>
                    {label}
                  </button>
                ))}
              </div>
              <p class="zv-notify-note">{GENERAL_NOTE}</p>
              <p class="zv-notify-status" role="status">
                {status}
              </p>
            </>
          )}
          {tab === "background" && (
            <>
              <DesktopPushSettings desktopEnabled={preferences.desktop} />
              <p class="zv-notify-note">{BACKGROUND_NOTE}</p>
            </>
          )}
          {tab === "servers" &&
            (spaces.length === 0 ? (
              <p class="zv-notify-note">{NO_SERVERS}</p>
            ) : (
              <>
                <div class="zv-notify-scopes">
                  {spaces.map((space) => {
                    const key = spaceScope(space.id);
                    return (
                      <label key={space.id} class="zv-notify-scope">
                        <span class="zv-notify-scope-name">{space.name}</span>
                        <select
                          aria-label={`Уведомления ${space.name}`}
                          value={preferences.scopes[key] ?? "all"}
                          onChange={(e) => {
                            const value = e.currentTarget.value;
                            if (isLevel(value)) setScope(key, value);
                          }}
                        >
                          {LEVELS.map(([level, label]) => (
                            <option key={level} value={level}>
                              {label}
                            </option>
                          ))}
                        </select>
                      </label>
                    );
                  })}
                </div>
                {selected && channels.length > 0 && (
                  <section class="zv-notify-channels">
                    <h3 class="zv-notify-heading">Каналы текущего сервера</h3>
                    {channels.map((channel) => {
                      const key = channelScope(channel.id);
                      return (
                        <label key={channel.id} class="zv-notify-scope">
                          <span class="zv-notify-scope-name">
                            <span aria-hidden="true">#</span>
                            {channel.name}
                          </span>
                          <select
                            aria-label={`Уведомления канала ${channel.name}`}
                            value={preferences.scopes[key] ?? ""}
                            onChange={(e) => {
                              const value = e.currentTarget.value;
                              setScope(key, isLevel(value) ? value : null);
                            }}
                          >
                            <option value="">{LIKE_SERVER}</option>
                            {LEVELS.map(([level, label]) => (
                              <option key={level} value={level}>
                                {label}
                              </option>
                            ))}
                          </select>
                        </label>
                      );
                    })}
                  </section>
                )}
              </>
            ))}
        </div>
      </div>
    </div>
  );
}
