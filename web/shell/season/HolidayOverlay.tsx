// Garland lights and snow over the whole window while a season is active.
//
// Drawn so that an idle window costs next to nothing under software rendering: any running
// CSS animation makes the engine produce frames at the display rate, and moving flakes spread
// over the window repaint all of it on every step. So the snow stands still where the flakes
// would be, and the garland's twinkle is one attribute flipped every few seconds by a timer
// that only runs while the window is visible and motion is wanted.
import "./season.css";
import type { JSX } from "preact";
import { useEffect, useRef } from "preact/hooks";
import { readZv } from "./storage";
import type { ActiveSeason } from "./season";

const LIGHTS = 22;
const FLAKES = 26;
/** Half a twinkle: the lights dim for this long, then brighten for as long. */
export const TWINKLE_MS = 3000;

export interface Flake {
  r: number;
  /** Horizontal position in percent of the window's width. */
  left: number;
  size: number;
  delay: number;
  duration: number;
  /** How far down its fall the flake is drawn, 0 to 1. */
  progress: number;
  /** The edge fade: 1 within 20 percent of either edge, 0 in the middle 40 percent. */
  opacity: number;
}

export function flakeLayout(): Flake[] {
  const out: Flake[] = [];
  for (let r = 0; r < FLAKES; r++) {
    const left = (r * 37 + 3) % 100;
    const edge = Math.min(left, 100 - left);
    const opacity = Math.max(0, Math.min(1, (30 - edge) / 10));
    const delay = (r * 4.31) % 17;
    const duration = 12 + (r % 9);
    out.push({ r, left, size: 2 + (r % 4), delay, duration, progress: (delay % duration) / duration, opacity });
  }
  return out;
}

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

// A flake that the edge fade hides completely is not drawn at all.
function flakes(): JSX.Element[] {
  return flakeLayout()
    .filter((f) => f.opacity > 0)
    .map((f) => (
      <span
        key={f.r}
        class={`zv-flake${f.r % 2 === 1 ? " zv-flake-odd" : ""}`}
        style={{
          left: `${f.left}%`,
          top: `${(f.progress * 100).toFixed(1)}%`,
          width: `${f.size}px`,
          height: `${f.size}px`,
          opacity: f.opacity,
        }}
      />
    ));
}

function motionWanted(): boolean {
  const root = document.documentElement;
  if (root.hasAttribute("data-zv-away") || root.hasAttribute("data-zv-eco")) return false;
  return !window.matchMedia?.("(prefers-reduced-motion: reduce)").matches;
}

export function HolidayOverlay({ season }: { season: ActiveSeason | null }) {
  const garland = useRef<HTMLDivElement>(null);
  const moving = season !== null && motionWanted();
  useEffect(() => {
    const el = garland.current;
    if (!moving || !el) return;
    const timer = window.setInterval(() => el.toggleAttribute("data-dim"), TWINKLE_MS);
    return () => {
      window.clearInterval(timer);
      el.removeAttribute("data-dim");
    };
  }, [moving]);
  if (!season) return null;
  const snow = readZv("snow", "1") === "1";
  return (
    <div class="zv-holiday" aria-hidden="true" data-season={season}>
      <div class="zv-garland" ref={garland}>
        {lights()}
      </div>
      {snow && <div class="zv-snow">{flakes()}</div>}
    </div>
  );
}
