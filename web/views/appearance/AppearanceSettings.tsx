// The appearance views the profile dialog embeds: the theme picker, the
// profile finish, and the studio effects with the sound theme.
import "./appearance.css";
import { AudioLines, BatteryLow, Check, Palette, Sparkles, SunMoon, Volume2, Zap, type LucideIcon } from "lucide-preact";
import { useState } from "preact/hooks";
import { PROFILE_FINISHES, profileFinish } from "../../media/avatars/finish";
import { playSound, SOUND_THEMES, type SoundName, type SoundTheme } from "../../media/sounds";
import { readZv, studioSwitch, writeZv, type StudioSwitch } from "../../shell/season";
import { normaliseTheme, THEMES } from "./theme";

export const NEUTRAL_BANNER = "#6554c0";
export const STORAGE_REFUSED = "Устройство не позволило сохранить настройки.";

export function ThemePicker(props: { theme: string; onTheme(theme: string): void }) {
  const current = normaliseTheme(props.theme);
  return (
    <fieldset class="zv-theme-picker">
      <legend>
        <SunMoon size={16} aria-hidden="true" /> Тема интерфейса
      </legend>
      <div class="zv-theme-list">
        {THEMES.map((t) => (
          <button key={t.id} type="button" class="zv-theme-option" data-theme-id={t.id} aria-pressed={current === t.id} onClick={() => props.onTheme(t.id)}>
            <span class="zv-theme-swatches" aria-hidden="true">
              {t.preview.map((c, i) => (
                <span key={i} style={{ background: c }} />
              ))}
            </span>
            <span class="zv-theme-text">
              <strong>{t.name}</strong>
              <small>{t.description}</small>
            </span>
            {current === t.id && <Check size={16} aria-hidden="true" class="zv-theme-check" />}
          </button>
        ))}
      </div>
    </fieldset>
  );
}

export function ProfileFinishView(props: { color: string; onColor(color: string): void; name: string }) {
  const finish = profileFinish(props.color);
  const initials = Array.from(props.name.trim()).slice(0, 2).join("").toUpperCase();
  return (
    <fieldset class="zv-finish">
      <legend>
        <Palette size={16} aria-hidden="true" /> Оформление профиля
      </legend>
      <div class="zv-finish-sample">
        <div class="zv-finish-banner" data-finish={finish ?? undefined} style={{ background: props.color }} />
        <span class="zv-avatar zv-finish-avatar" data-ring={finish ?? undefined}>
          {initials}
        </span>
        <strong class="zv-finish-name">{props.name}</strong>
      </div>
      <div class="zv-finish-options">
        {PROFILE_FINISHES.map((f) => (
          <button key={f.id} type="button" class="zv-finish-option" aria-pressed={finish === f.id} onClick={() => props.onColor(f.color)}>
            <span class="zv-finish-swatch" style={{ background: f.color }} aria-hidden="true" />
            {f.label}
          </button>
        ))}
        <button type="button" class="zv-finish-option" aria-pressed={finish === null} onClick={() => props.onColor(NEUTRAL_BANNER)}>
          Без рамки
        </button>
      </div>
      <p class="zv-finish-note">Палитра задаёт цвет баннера и рамку аватара. Произвольный цвет отключит эффект.</p>
    </fieldset>
  );
}

const STUDIO: readonly { name: StudioSwitch; label: string; description: string; icon: LucideIcon }[] = [
  { name: "aurora", label: "Aurora", description: "Сияние откликается на голос в звонке", icon: Sparkles },
  { name: "beacon", label: "Живая иконка", description: "Зелёный цвет для звонка, розовый для новых сообщений", icon: Zap },
  { name: "eco", label: "Экономия ресурсов", description: "Останавливает эффекты, реже обновляет фоновые данные", icon: BatteryLow },
];

const PREVIEWS: readonly [string, SoundName][] = [
  ["Сообщение", "message"],
  ["Звонок", "incoming-call"],
  ["Выход", "disconnect"],
];

/** The stored sound theme; anything not offered reads as "auto". */
export function storedSoundTheme(): SoundTheme {
  const value = readZv("studio.sound", "auto");
  return SOUND_THEMES.find((t) => t.id === value)?.id ?? "auto";
}

export function StudioSettings() {
  const [, setRevision] = useState(0);
  const [refused, setRefused] = useState(false);
  // writeZv tells every consumer ("zv:studio") only when the write went through.
  const save = (name: string, value: string): boolean => {
    const ok = writeZv(name, value);
    setRefused(!ok);
    setRevision((n) => n + 1);
    return ok;
  };
  const sound = storedSoundTheme();
  return (
    <fieldset class="zv-studio">
      <legend>
        <AudioLines size={16} aria-hidden="true" /> Эффекты и звук
      </legend>
      {refused && (
        <p class="zv-studio-error" role="alert">
          {STORAGE_REFUSED}
        </p>
      )}
      <div class="zv-studio-switches">
        {STUDIO.map(({ name, label, description, icon: Icon }) => {
          const on = studioSwitch(name);
          return (
            <button key={name} type="button" role="switch" class="zv-studio-switch" data-studio={name} aria-checked={on} onClick={() => save("studio." + name, on ? "0" : "1")}>
              <Icon size={18} />
              <span class="zv-studio-text">
                <strong>{label}</strong>
                <small>{description}</small>
              </span>
              <span class="zv-studio-knob" aria-hidden="true" />
            </button>
          );
        })}
      </div>
      <div class="zv-studio-sounds" role="group" aria-label="Звуковая тема">
        <span class="zv-studio-title">
          <Volume2 size={16} aria-hidden="true" /> Звуковая тема
        </span>
        {SOUND_THEMES.map((t) => (
          <button
            key={t.id}
            type="button"
            class="zv-studio-sound"
            aria-pressed={sound === t.id}
            onClick={() => {
              if (save("studio.sound", t.id)) playSound("connect", 0.75);
            }}
          >
            {sound === t.id && <Check size={14} aria-hidden="true" />} {t.label}
          </button>
        ))}
      </div>
      {sound !== "mute" && (
        <div class="zv-studio-previews">
          {PREVIEWS.map(([label, name]) => (
            <button key={name} type="button" class="zv-studio-preview" onClick={() => playSound(name, 0.7)}>
              ▷ {label}
            </button>
          ))}
        </div>
      )}
    </fieldset>
  );
}
