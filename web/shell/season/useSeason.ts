import { useEffect, useReducer } from "preact/hooks";
import { applySeasonAttributes, type ActiveSeason } from "./season";

const RECHECK_MS = 60_000;

/**
 * The active season. The component re-renders on every setting change, storage event,
 * visibility change and once a minute, also when the season itself stays the same: the
 * snow switch, the chosen theme and the greeting are read while rendering.
 */
export function useSeason(): ActiveSeason | null {
  const [, refresh] = useReducer((n: number, _event: unknown) => n + 1, 0);
  useEffect(() => {
    window.addEventListener("zv:studio", refresh);
    window.addEventListener("storage", refresh);
    document.addEventListener("visibilitychange", refresh);
    const timer = window.setInterval(refresh, RECHECK_MS);
    return () => {
      window.removeEventListener("zv:studio", refresh);
      window.removeEventListener("storage", refresh);
      document.removeEventListener("visibilitychange", refresh);
      window.clearInterval(timer);
    };
  }, []);
  return applySeasonAttributes();
}
