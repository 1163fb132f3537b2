// "Игровая активность" on the profile dialog's status page. Each change is
// stored at once; the reporter sends it.
import { useState } from "preact/hooks";
import "./gameActivity.css";
import { STORAGE_REFUSED } from "../appearance";
import { cutGameName, GAME_NAME_LIMIT, readGameSettings, writeGameSettings, type GameSettings } from "./settings";

export interface GameActivitySettingsProps {
  userId: string;
  /** The host can name running games; none under this shell. */
  detectorAvailable?: boolean;
}

export function GameActivitySettings({ userId, detectorAvailable = false }: GameActivitySettingsProps) {
  const [settings, setSettings] = useState<GameSettings>(() => readGameSettings(userId));
  const [refused, setRefused] = useState(false);
  const change = (patch: Partial<GameSettings>) => {
    const next = { ...settings, ...patch };
    next.manual = cutGameName(next.manual);
    setSettings(next);
    setRefused(!writeGameSettings(userId, next));
  };
  return (
    <fieldset class="zv-game-activity">
      <legend>Игровая активность</legend>
      <label class="zv-game-check">
        <input type="checkbox" checked={settings.enabled} onChange={(e) => change({ enabled: e.currentTarget.checked })} />
        Показывать мою игру
      </label>
      <p class="zv-game-note">Выключено по умолчанию. Активность скрывается в невидимом режиме.</p>
      {detectorAvailable && (
        <label class="zv-game-check">
          <input
            type="checkbox"
            checked={settings.automatic}
            disabled={!settings.enabled}
            onChange={(e) => change({ automatic: e.currentTarget.checked })}
          />
          Определять известные игры на этом компьютере
        </label>
      )}
      <label class="zv-dialog-field">
        <span>Игра вручную</span>
        <input
          name="game_manual"
          maxLength={GAME_NAME_LIMIT}
          placeholder="Например: Baldur’s Gate 3"
          value={settings.manual}
          disabled={!settings.enabled}
          onInput={(e) => change({ manual: e.currentTarget.value })}
        />
      </label>
      <p class="zv-game-note">
        Приложение передаёт только название игры. При автоматическом определении проверяются имена процессов из встроенного списка; не все игры
        распознаются.
      </p>
      {refused && (
        <p class="zv-dialog-error" role="alert">
          {STORAGE_REFUSED}
        </p>
      )}
    </fieldset>
  );
}
