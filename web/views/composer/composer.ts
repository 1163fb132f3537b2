// The composer's rules that do not need the page: what a message body holds,
// how a failed send is told, and where an inserted emoji goes.
import { errorText, MESSAGE_MAX_LENGTH, type JsonObject } from "../../net";

export type ComposerScope = { channelId: string } | { conversationId: string };

/** A fresh composer (all local state dropped) for each of these. */
export function composerKey(scope: ComposerScope, accountId: string, revision: number, threadRootId: string | null = null): string {
  const place = "channelId" in scope ? "channel:" + scope.channelId : "conversation:" + scope.conversationId;
  return [place, accountId, revision, threadRootId ?? ""].join("|");
}

export interface PollDraft {
  question: string;
  options: string[];
  hours: number;
}

export interface MeetupDraft {
  title: string;
  game: string;
  description: string;
  /** The local start, as a datetime-local value ("2025-03-01T19:30"). */
  start: string;
  durationMinutes: number;
  capacity: number;
}

export interface BodyInput {
  prefix: string;
  text: string;
  /** A thread's text carries no reply prefix. */
  inThread?: boolean;
  attachmentIds?: string[];
  poll?: PollDraft | null;
  meetup?: MeetupDraft | null;
  now?: number;
}

export const POLL_INVALID = "Заполните вопрос и разные варианты ответа";
export const MEETUP_INVALID = "Укажите название и будущее время встречи";

/** The JSON body of a message sent over HTTP, or the reason it cannot be sent. */
export function composeBody(input: BodyInput): { body: JsonObject } | { error: string } {
  const now = input.now ?? Date.now();
  const content = ((input.inThread ? "" : input.prefix) + input.text.trim()).trim();
  const body: JsonObject = { content, attachment_ids: [...(input.attachmentIds ?? [])] };
  if (input.poll) {
    const question = input.poll.question.trim();
    const options = input.poll.options.map((o) => o.trim());
    const distinct = new Set(options.map((o) => o.toLowerCase()));
    if (question === "" || options.some((o) => o === "") || distinct.size !== options.length) return { error: POLL_INVALID };
    body.poll = { question, options, closes_at: new Date(now + input.poll.hours * 3_600_000).toISOString() };
  }
  if (input.meetup) {
    const m = input.meetup;
    const start = new Date(m.start);
    if (m.title.trim() === "" || !Number.isFinite(start.getTime()) || start.getTime() <= now) return { error: MEETUP_INVALID };
    body.event = {
      title: m.title.trim(),
      game: m.game.trim(),
      description: m.description.trim(),
      starts_at: start.toISOString(),
      duration_minutes: m.durationMinutes,
      capacity: m.capacity,
    };
  }
  return { body };
}

/** What a failed send says; the draft stays where it is. */
export function sendFailureText(error: unknown): string {
  return errorText(error, "Сообщение не отправлено") + ". Черновик сохранён. Проверьте историю перед повторной отправкой.";
}

export interface Selection {
  start: number;
  end: number;
}

const isHigh = (code: number) => code >= 0xd800 && code <= 0xdbff;
const isLow = (code: number) => code >= 0xdc00 && code <= 0xdfff;

/**
 * Inserts `insert` over the selection without passing `max` characters or
 * splitting a surrogate pair; answers the new value and the caret behind it.
 */
export function insertAtSelection(value: string, selection: Selection, insert: string, max: number = MESSAGE_MAX_LENGTH) {
  const clamp = (n: number) => Math.max(0, Math.min(n, value.length));
  const insidePair = (i: number) => i > 0 && i < value.length && isLow(value.charCodeAt(i)) && isHigh(value.charCodeAt(i - 1));
  let start = clamp(Math.min(selection.start, selection.end));
  let end = clamp(Math.max(selection.start, selection.end));
  const collapsed = start === end;
  // An edge inside a pair moves outside it.
  if (insidePair(start)) start -= 1;
  end = collapsed ? start : insidePair(end) ? end + 1 : end;
  const room = max - (value.length - (end - start));
  let piece = insert;
  if (piece.length > room) {
    piece = "";
    for (const char of insert) {
      if (piece.length + char.length > room) break;
      piece += char;
    }
  }
  const next = value.slice(0, start) + piece + value.slice(end);
  return { value: next, caret: start + piece.length };
}

export { MESSAGE_MAX_LENGTH };
