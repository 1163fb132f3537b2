// The application root: the holiday decoration over everything, beside the router.
import { HolidayOverlay, useSeason } from "../../shell/season";
import { Router } from "./Router";

export function App() {
  const season = useSeason();
  return (
    <>
      <HolidayOverlay season={season} />
      <Router />
    </>
  );
}
