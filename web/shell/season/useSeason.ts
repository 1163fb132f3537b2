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
    // The root attributes follow at once, not only when the re-render comes: the page's own
    // styles stop the decorations from them.
    const changed = (event: Event) => {
      applySeasonAttributes();
      refresh(event);
    };
    window.addEventListener("zv:studio", changed);
    window.addEventListener("storage", changed);
    document.addEventListener("visibilitychange", changed);
    const timer = window.setInterval(refresh, RECHECK_MS);
    // Effects run some time after the first render: a change in between (the window hidden
    // before the listeners were there) would otherwise wait for the next event.
    changed(new Event("mount"));
    return () => {
      window.removeEventListener("zv:studio", changed);
      window.removeEventListener("storage", changed);
      document.removeEventListener("visibilitychange", changed);
      window.clearInterval(timer);
    };
  }, []);
  return applySeasonAttributes();
}
