// A meet-up as an iCalendar file. Every field is checked before anything is
// written: a meet-up that cannot be exported safely gives an error, never a
// half-written file.
import { isUuid } from "../../net";
import { DURATION_MAX, DURATION_MIN, type Meetup } from "./records";

/** The domain behind the at sign of every UID. */
export const ICS_UID_DOMAIN = "events.zanvo.example";
export const ICS_FILE_NAME = "zanvo-event.ics";
export const ICS_REFUSED = "Встречу нельзя добавить в календарь";

const LINE_OCTETS = 75;
const DOMAIN = /^(?=.{1,253}$)[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?(?:\.[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?)+$/;
// A surrogate without its partner cannot be written as UTF-8.
const LONE_SURROGATE = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/;
// Control characters other than tab and the line breaks.
const CONTROL = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f-\u009f]/g;

export type IcsResult = { text: string } | { error: string };

/** A UTC time in the basic form ("20261220T180000Z"), or null outside years 0000-9999. */
export function icsTime(ms: number): string | null {
  if (!Number.isFinite(ms)) return null;
  const date = new Date(ms);
  if (!Number.isFinite(date.getTime())) return null;
  const iso = date.toISOString();
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})\.\d{3}Z$/.exec(iso);
  return m ? `${m[1]}${m[2]}${m[3]}T${m[4]}${m[5]}${m[6]}Z` : null;
}

/** A TEXT value: backslash doubled, line breaks as "\n", controls dropped, commas and semicolons escaped. */
export function escapeIcsText(value: string): string | null {
  if (LONE_SURROGATE.test(value)) return null;
  return value
    .replace(CONTROL, "")
    .replace(/\\/g, "\\\\")
    .replace(/\r\n|\r|\n/g, "\\n")
    .replace(/[,;]/g, (c) => "\\" + c);
}

const octets = (codePoint: number) => (codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4);

/** Folds a content line into pieces of at most 75 octets, never inside a character. */
export function foldIcsLine(line: string): string {
  const pieces: string[] = [];
  let piece = "";
  let size = 0;
  for (const char of line) {
    const n = octets(char.codePointAt(0)!);
    // Continuation lines begin with a space, which counts.
    if (size + n > LINE_OCTETS) {
      pieces.push(piece);
      piece = " ";
      size = 1;
    }
    piece += char;
    size += n;
  }
  pieces.push(piece);
  return pieces.join("\r\n");
}

/** The file of a meet-up, or the reason it cannot be written. */
export function buildMeetupIcs(meetup: Meetup, now: number, domain: string = ICS_UID_DOMAIN): IcsResult {
  const refused = { error: ICS_REFUSED };
  if (!isUuid(meetup.id) || !DOMAIN.test(domain)) return refused;
  const duration = meetup.duration_minutes;
  if (!Number.isSafeInteger(duration) || duration < DURATION_MIN || duration > DURATION_MAX) return refused;
  const start = Date.parse(meetup.starts_at);
  const stamp = icsTime(now);
  const dtStart = icsTime(start);
  const dtEnd = icsTime(start + duration * 60_000);
  if (stamp === null || dtStart === null || dtEnd === null) return refused;
  const summary = escapeIcsText(meetup.title);
  const description = escapeIcsText([meetup.game, meetup.description].filter((part) => part !== "").join("\n"));
  if (summary === null || description === null) return refused;
  const lines = [
    "BEGIN:VCALENDAR",
    "VERSION:2.0",
    "PRODID:-//Zanvo//Gaming//RU",
    "BEGIN:VEVENT",
    `UID:${meetup.id.toLowerCase()}@${domain}`,
    `DTSTAMP:${stamp}`,
    `DTSTART:${dtStart}`,
    `DTEND:${dtEnd}`,
    `SUMMARY:${summary}`,
    `DESCRIPTION:${description}`,
    "END:VEVENT",
    "END:VCALENDAR",
  ];
  return { text: lines.map(foldIcsLine).join("\r\n") + "\r\n" };
}
