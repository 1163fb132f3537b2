// "В календарь": the meet-up's file saved through the page's download path.
import { saveMadeFile } from "../../media/attachments/download";
import { buildMeetupIcs, ICS_FILE_NAME } from "./ics";
import type { Meetup } from "./records";

export const ICS_LINK_LIFETIME_MS = 10_000;

/** Starts the download; answers the error text when the meet-up cannot be exported. */
export function downloadMeetupIcs(meetup: Meetup, now: number = Date.now()): string | null {
  const built = buildMeetupIcs(meetup, now);
  if ("error" in built) return built.error;
  saveMadeFile(new Blob([built.text], { type: "text/calendar" }), ICS_FILE_NAME, ICS_LINK_LIFETIME_MS);
  return null;
}
