// Texts a message row and the reply line derive from a message.
import { MESSAGE_MAX_LENGTH, messageTime, type ChatMessage } from "../../net";

const timeFormat = new Intl.DateTimeFormat("ru-RU", { hour: "2-digit", minute: "2-digit" });

/** Two-digit hours and minutes in the Russian form. */
export function timeText(message: ChatMessage): string {
  return timeFormat.format(new Date(messageTime(message)));
}

const COMPACT_WITHIN_MS = 5 * 60_000;

/** Without avatar and header: same author as the previous message, less than 5 minutes later. */
export function isCompact(message: ChatMessage, previous: ChatMessage | undefined): boolean {
  if (!previous || previous.author.id !== message.author.id) return false;
  const gap = messageTime(message) - messageTime(previous);
  return gap >= 0 && gap < COMPACT_WITHIN_MS;
}

/** The text with the placeholders of its media taken out. */
export function displayText(message: ChatMessage): string {
  let text = message.content;
  if (message.voice_note) text = text.split("[Голосовое сообщение]").join("");
  if (message.video_circle) text = text.split("[Видеосообщение]").join("");
  if (message.custom_sticker) text = text.split("[Стикер]").join("");
  if (message.sticker_id) text = text.replace(/\[Стикер: [^\]]*\]/g, "");
  return text.trim();
}

/** The text is not repeated under a poll's question or a meet-up's title. */
export function showsText(message: ChatMessage, text: string): boolean {
  if (text === "") return false;
  const question = message.poll?.question;
  const title = message.event?.title;
  return text !== question && text !== title;
}

const collapse = (text: string) => text.replace(/\s+/g, " ").trim();

/** The first `n` characters, never splitting a surrogate pair. */
export function firstChars(text: string, n: number): string {
  const chars = Array.from(text);
  return chars.length <= n ? text : chars.slice(0, n).join("");
}

/** "↪ @user: quoted text" and a line break, put before an answer. */
export function replyPrefix(target: ChatMessage): string {
  return `↪ @${target.author.username}: ${firstChars(collapse(target.content), 100)}\n`;
}

/** The quoted text of the reply line above the composer. */
export function replyPreview(target: ChatMessage): string {
  return firstChars(collapse(target.content), 120);
}

/** Characters left for the text after a reply prefix. */
export function roomAfter(prefix: string): number {
  return MESSAGE_MAX_LENGTH - prefix.length;
}

export type ChannelText = { content: string } | { error: string } | null;

/** What a channel sends for a composer value (null: nothing to send). */
export function channelText(value: string, reply: ChatMessage | null): ChannelText {
  const text = value.trim();
  if (text === "") return null;
  const prefix = reply ? replyPrefix(reply) : "";
  const room = roomAfter(prefix);
  if (room < 1 || text.length > room) return { error: `Ответ слишком длинный: доступно ${Math.max(0, room)} символов` };
  return { content: prefix + text };
}
