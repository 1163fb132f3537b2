// Polls and meet-ups as a message carries them. The message check lets these
// objects through untouched; a poll or meet-up that fails here is not shown.
import { isObject, isTimestamp, isUuid } from "../../net";

export interface PollOption {
  id: string;
  label: string;
}

export interface PollVote {
  user_id: string;
  option_id: string;
}

export interface Poll {
  id: string;
  question: string;
  options: PollOption[];
  votes: PollVote[];
  closes_at: string;
  closed: boolean;
}

export type AttendanceStatus = "going" | "interested";

export interface Attendance {
  user_id: string;
  status: AttendanceStatus;
}

export interface Meetup {
  id: string;
  title: string;
  game: string;
  description: string;
  starts_at: string;
  duration_minutes: number;
  capacity: number;
  cancelled: boolean;
  attendance: Attendance[];
}

export const POLL_OPTIONS_MAX = 10;
export const DURATION_MIN = 1;
export const DURATION_MAX = 1440;
export const CAPACITY_MAX = 1000;
const VOTES_MAX = 100_000;

/** Lengths in code points, as the server counts them. */
function isText(value: unknown, min: number, max: number): value is string {
  if (typeof value !== "string" || value.length > 2 * max) return false;
  let n = 0;
  for (const _ of value) n++;
  return n >= min && n <= max;
}

const isInt = (value: unknown, min: number, max: number): value is number =>
  Number.isSafeInteger(value) && (value as number) >= min && (value as number) <= max;

/** The poll, or null when any part of it is malformed (unknown options, two votes of one user). */
export function readPoll(value: unknown): Poll | null {
  if (!isObject(value) || !isUuid(value.id) || !isText(value.question, 1, 200)) return null;
  if (!isTimestamp(value.closes_at) || typeof value.closed !== "boolean") return null;
  const { options, votes } = value;
  if (!Array.isArray(options) || options.length < 2 || options.length > POLL_OPTIONS_MAX) return null;
  if (!Array.isArray(votes) || votes.length > VOTES_MAX) return null;
  const known = new Set<string>();
  const readOptions: PollOption[] = [];
  for (const o of options) {
    if (!isObject(o) || !isUuid(o.id) || !isText(o.label, 1, 100) || known.has(o.id)) return null;
    known.add(o.id);
    readOptions.push({ id: o.id, label: o.label });
  }
  const voters = new Set<string>();
  const readVotes: PollVote[] = [];
  for (const v of votes) {
    if (!isObject(v) || !isUuid(v.user_id) || !isUuid(v.option_id) || !known.has(v.option_id) || voters.has(v.user_id)) return null;
    voters.add(v.user_id);
    readVotes.push({ user_id: v.user_id, option_id: v.option_id });
  }
  return { id: value.id, question: value.question, options: readOptions, votes: readVotes, closes_at: value.closes_at, closed: value.closed };
}

/** The meet-up, or null when any part of it is malformed. */
export function readMeetup(value: unknown): Meetup | null {
  if (!isObject(value) || !isUuid(value.id) || !isText(value.title, 1, 100)) return null;
  const game = value.game ?? "";
  const description = value.description ?? "";
  if (!isText(game, 0, 100) || !isText(description, 0, 500) || !isTimestamp(value.starts_at)) return null;
  if (!isInt(value.duration_minutes, DURATION_MIN, DURATION_MAX) || !isInt(value.capacity, 0, CAPACITY_MAX)) return null;
  if (typeof value.cancelled !== "boolean" || !Array.isArray(value.attendance) || value.attendance.length > VOTES_MAX) return null;
  const seen = new Set<string>();
  const attendance: Attendance[] = [];
  for (const a of value.attendance) {
    if (!isObject(a) || !isUuid(a.user_id) || (a.status !== "going" && a.status !== "interested") || seen.has(a.user_id)) return null;
    seen.add(a.user_id);
    attendance.push({ user_id: a.user_id, status: a.status });
  }
  return {
    id: value.id,
    title: value.title,
    game,
    description,
    starts_at: value.starts_at,
    duration_minutes: value.duration_minutes,
    capacity: value.capacity,
    cancelled: value.cancelled,
    attendance,
  };
}

export const pollFinished = (poll: Poll, now: number): boolean => poll.closed || Date.parse(poll.closes_at) <= now;

export const meetupOver = (meetup: Meetup, now: number): boolean => meetup.cancelled || Date.parse(meetup.starts_at) <= now;

export interface OptionTally {
  option: PollOption;
  votes: number;
  /** Whole per cent of all votes; 0 without votes. */
  share: number;
  mine: boolean;
}

/** Votes and shares per option, in the poll's order. */
export function pollTally(poll: Poll, userId: string): { total: number; options: OptionTally[]; mine: string | null } {
  const total = poll.votes.length;
  const mine = poll.votes.find((v) => v.user_id === userId)?.option_id ?? null;
  const options = poll.options.map((option) => {
    const votes = poll.votes.filter((v) => v.option_id === option.id).length;
    return { option, votes, share: total === 0 ? 0 : Math.round((votes * 100) / total), mine: option.id === mine };
  });
  return { total, options, mine };
}

/** The option id a press sends: pressing the own choice withdraws the vote. */
export const voteFor = (optionId: string, mine: string | null): string | null => (optionId === mine ? null : optionId);

export function attendanceCounts(meetup: Meetup, userId: string) {
  let going = 0;
  let interested = 0;
  for (const a of meetup.attendance) a.status === "going" ? going++ : interested++;
  const mine = meetup.attendance.find((a) => a.user_id === userId)?.status ?? null;
  return { going, interested, mine };
}

/** The status a press sends: pressing the current one clears it. */
export const attendFor = (status: AttendanceStatus, mine: AttendanceStatus | null): AttendanceStatus | null => (status === mine ? null : status);

/** A date and time in the user's own format. */
export function localTime(iso: string): string {
  return new Date(iso).toLocaleString("ru-RU", { day: "numeric", month: "long", hour: "2-digit", minute: "2-digit" });
}
