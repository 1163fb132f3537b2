// Garland lights and falling snow over the whole window while a season is active.
import "./season.css";
import type { JSX } from "preact";
import { readZv } from "./storage";
import type { ActiveSeason } from "./season";

const LIGHTS = 22;
const FLAKES = 26;

function lights(): JSX.Element[] {
  const out: JSX.Element[] = [];
  for (let i = 0; i < LIGHTS; i++) {
    const tone = i % 3 === 2 ? "pink" : i % 2 === 0 ? "glow" : "ice";
    out.push(
      <span
        key={i}
        class={`zv-light zv-light-${tone}${i % 4 === 3 ? " zv-light-twinkle" : ""}${i % 2 === 1 ? " zv-light-odd" : ""}`}
        style={{ left: `${((i + 0.5) * 100) / LIGHTS}%` }}
      />,
    );
  }
  return out;
}

function flakes(): JSX.Element[] {
  const out: JSX.Element[] = [];
  for (let r = 0; r < FLAKES; r++) {
    const size = 2 + (r % 4);
    out.push(
      <span
        key={r}
        class={`zv-flake${r % 2 === 1 ? " zv-flake-odd" : ""}`}
        style={{
          left: `${(r * 37 + 3) % 100}%`,
          width: `${size}px`,
          height: `${size}px`,
          animationDelay: `${-((r * 4.31) % 17).toFixed(2)}s`,
          animationDuration: `${12 + (r % 9)}s`,
        }}
      />,
    );
  }
  return out;
}

export function HolidayOverlay({ season }: { season: ActiveSeason | null }) {
  if (!season) return null;
  const snow = readZv("snow", "1") === "1";
  return (
    <div class="zv-holiday" aria-hidden="true" data-season={season}>
      <div class="zv-garland">{lights()}</div>
      {snow && <div class="zv-snow">{flakes()}</div>}
    </div>
  );
}
