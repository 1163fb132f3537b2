// Reports the user's game while the workspace is open; shows nothing.
import { useEffect } from "preact/hooks";
import { TokenStore } from "../../net";
import { GameReportSchedule, sendGameActivity } from "./reporter";

export function GameActivityReporter({ userId }: { userId: string }) {
  useEffect(() => {
    const schedule = new GameReportSchedule({ userId, readToken: () => TokenStore.read(), send: sendGameActivity });
    schedule.start();
    return () => schedule.stop();
  }, [userId]);
  return null;
}
