import { useEffect, useState } from "preact/hooks";
import { applySeasonAttributes, type ActiveSeason } from "./season";

const RECHECK_MS = 60_000;

/** The active season, kept current on setting changes, storage events and every minute. */
export function useSeason(): ActiveSeason | null {
  const [season, setSeason] = useState<ActiveSeason | null>(() => applySeasonAttributes());
  useEffect(() => {
    const update = () => setSeason(applySeasonAttributes());
    window.addEventListener("zv:studio", update);
    window.addEventListener("storage", update);
    const timer = window.setInterval(update, RECHECK_MS);
    update();
    return () => {
      window.removeEventListener("zv:studio", update);
      window.removeEventListener("storage", update);
      window.clearInterval(timer);
    };
  }, []);
  return season;
}
