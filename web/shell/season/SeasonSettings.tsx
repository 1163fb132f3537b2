// The "Новогодняя коллекция" section of the appearance tab.
import { Check, Snowflake } from "lucide-preact";
import { useState } from "preact/hooks";
import { greeting, SEASON_THEMES, seasonTheme, type ActiveSeason, type SeasonTheme } from "./season";
import { Skyline, type SkylineScene } from "./Skyline";
import { readZv, writeZv } from "./storage";
import { useSeason } from "./useSeason";

const CARD_SCENE: Record<ActiveSeason, SkylineScene> = { frost: "glacier", berry: "city", fir: "pines" };

export function SeasonSettings() {
  const season = useSeason();
  const [failed, setFailed] = useState(false);
  const theme: SeasonTheme = seasonTheme();
  const snow = readZv("snow", "1") === "1";
  const island = readZv("island", "1") === "1";

  const save = (name: string, value: string) => setFailed(!writeZv(name, value));

  return (
    <fieldset class="zv-season-settings">
      <legend>
        <Snowflake size={16} aria-hidden="true" /> Новогодняя коллекция
      </legend>
      {season && (
        <div class="zv-season-card">
          <Skyline scene={CARD_SCENE[season]} />
          <strong class="zv-season-greeting">{greeting()}</strong>
        </div>
      )}
      <div class="zv-season-themes" role="group">
        {SEASON_THEMES.map((t) => (
          <button
            key={t.id}
            type="button"
            class="zv-season-theme"
            aria-pressed={theme === t.id}
            onClick={() => save("winter", t.id)}
          >
            <span
              class="zv-season-swatch"
              style={{ background: t.swatch.length ? `linear-gradient(135deg, ${t.swatch.join(", ")})` : "transparent" }}
            />
            {t.label}
          </button>
        ))}
      </div>
      <p class="zv-season-note">«По сезону» включает хвою и огни с 10 декабря по 14 января. Основная тема сохраняется.</p>
      <div class="zv-season-toggles">
        <button
          type="button"
          class="zv-season-toggle"
          aria-pressed={snow}
          disabled={!season}
          onClick={() => save("snow", snow ? "0" : "1")}
        >
          {snow && <Check size={14} aria-hidden="true" />} Снег
        </button>
        <button type="button" class="zv-season-toggle" aria-pressed={island} onClick={() => save("island", island ? "0" : "1")}>
          Zanvo Island
        </button>
      </div>
      {failed && (
        <p class="zv-season-error" role="alert">
          Настройки не сохранились.
        </p>
      )}
    </fieldset>
  );
}
