// Emoji text, insertion into a draft, recents per account, community emoji
// tokens and the built-in stickers. Pure: no view, no network.

export const EMOJI_TEXT_MAX = 64;

const EMOJI_CHARS = /^[\p{Extended_Pictographic}\p{Regional_Indicator}\p{Emoji_Component}0-9#*\u200d\ufe0f]+$/u;
const EMOJI_CORE = /[\p{Extended_Pictographic}\p{Regional_Indicator}]|[#*0-9]\ufe0f?\u20e3/u;

export function isEmojiText(value: unknown): value is string {
  return typeof value === "string" && value.length > 0 && value.length <= EMOJI_TEXT_MAX && EMOJI_CHARS.test(value) && EMOJI_CORE.test(value);
}

const isHigh = (unit: number) => unit >= 0xd800 && unit <= 0xdbff;
const isLow = (unit: number) => unit >= 0xdc00 && unit <= 0xdfff;
/** A position between the two halves of a surrogate pair. */
const splitsPair = (text: string, at: number) => at > 0 && at < text.length && isHigh(text.charCodeAt(at - 1)) && isLow(text.charCodeAt(at));

function clampPosition(value: number | null | undefined, length: number): number {
  if (value === null || value === undefined || Number.isNaN(value)) return length;
  const whole = Math.trunc(value);
  return Math.min(Math.max(whole, 0), length);
}

export interface Insertion {
  text: string;
  caret: number;
}

/** Replaces the selection with the emoji, never past `maxLength` and never inside a surrogate pair. */
export function insertEmoji(text: string, emoji: string, start: number | null | undefined, end: number | null | undefined, maxLength: number): Insertion {
  return insertChecked(text, emoji, start, end, maxLength, isEmojiText);
}

/** The same for anything the picker hands over: an emoji or a community emoji token. */
export function insertPickedText(text: string, picked: string, start: number | null | undefined, end: number | null | undefined, maxLength: number): Insertion {
  return insertChecked(text, picked, start, end, maxLength, (value) => isEmojiText(value) || isEmojiToken(value));
}

function insertChecked(
  text: string,
  piece: string,
  start: number | null | undefined,
  end: number | null | undefined,
  maxLength: number,
  valid: (value: string) => boolean,
): Insertion {
  let from = clampPosition(start, text.length);
  let to = Math.max(from, clampPosition(end, text.length));
  if (from === to) {
    if (splitsPair(text, from)) from = to = from + 1;
  } else {
    if (splitsPair(text, from)) from -= 1;
    if (splitsPair(text, to)) to += 1;
  }
  if (!valid(piece)) return { text, caret: to };
  const result = text.slice(0, from) + piece + text.slice(to);
  if (result.length > maxLength) return { text, caret: to };
  return { text: result, caret: from + piece.length };
}

// Recents ------------------------------------------------------------------

export const RECENTS_PREFIX = "zanvo:emoji-recents:v1:";
export const RECENTS_LIMIT = 24;
const RECENTS_STORED_MAX = 8192;
const ACCOUNT_ID_MAX = 128;

export function recentsKey(accountId: string): string | null {
  if (typeof accountId !== "string" || accountId.length === 0 || accountId.length > ACCOUNT_ID_MAX) return null;
  return RECENTS_PREFIX + encodeURIComponent(accountId);
}

type RecentsStorage = Pick<Storage, "getItem" | "setItem">;

export function readRecentEmoji(storage: RecentsStorage | null | undefined, accountId: string): string[] {
  const key = recentsKey(accountId);
  if (key === null || !storage) return [];
  let parsed: unknown;
  try {
    const stored = storage.getItem(key);
    if (stored === null || stored.length > RECENTS_STORED_MAX) return [];
    parsed = JSON.parse(stored);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  const list: string[] = [];
  for (const item of parsed) {
    if (isEmojiText(item) && !list.includes(item)) list.push(item);
    if (list.length === RECENTS_LIMIT) break;
  }
  return list;
}

export function rememberRecentEmoji(storage: RecentsStorage | null | undefined, accountId: string, emoji: string): string[] {
  const earlier = readRecentEmoji(storage, accountId);
  if (!isEmojiText(emoji)) return earlier;
  const list = [emoji, ...earlier.filter((e) => e !== emoji)].slice(0, RECENTS_LIMIT);
  const key = recentsKey(accountId);
  if (key !== null && storage) {
    try {
      storage.setItem(key, JSON.stringify(list));
    } catch {
      // A full or refused storage only costs the recents.
    }
  }
  return list;
}

/** The code points in lower-case hexadecimal joined by hyphens ("1f44d-1f3fb"). */
export function unifiedCode(emoji: string): string {
  return Array.from(emoji, (c) => c.codePointAt(0)!.toString(16)).join("-");
}

export function fromUnifiedCode(code: string): string | null {
  if (!/^[0-9a-f]{1,6}(-[0-9a-f]{1,6})*$/.test(code)) return null;
  try {
    const text = String.fromCodePoint(...code.split("-").map((h) => parseInt(h, 16)));
    return isEmojiText(text) ? text : null;
  } catch {
    return null;
  }
}

// Community emoji ----------------------------------------------------------

export interface CommunityAsset {
  id: string;
  space_id: string;
  name: string;
}

const ASSET_ID = /^[0-9a-f-]{36}$/;
export const ASSET_NAME = /^[a-z0-9_]{2,32}$/;
/** Matches every token of a text; use with a fresh lastIndex. */
export const EMOJI_TOKEN_PATTERN = /\[e:([0-9a-f-]{36}):([0-9a-f-]{36}):([a-z0-9_]{2,32})\]/g;

export const isAssetId = (value: unknown): value is string => typeof value === "string" && ASSET_ID.test(value);
export const isAssetName = (value: unknown): value is string => typeof value === "string" && ASSET_NAME.test(value);

export function communityEmojiToken(asset: CommunityAsset): string {
  if (!isAssetId(asset.space_id) || !isAssetId(asset.id) || !isAssetName(asset.name)) throw new TypeError("Некорректный эмодзи");
  return `[e:${asset.space_id}:${asset.id}:${asset.name}]`;
}

/** Exactly one token. */
export function isEmojiToken(value: unknown): value is string {
  return typeof value === "string" && new RegExp(`^${EMOJI_TOKEN_PATTERN.source}$`).test(value);
}

export type EmojiTextPart = string | CommunityAsset;

/** The text cut into plain runs and community emoji. */
export function splitEmojiTokens(content: string): EmojiTextPart[] {
  const parts: EmojiTextPart[] = [];
  const pattern = new RegExp(EMOJI_TOKEN_PATTERN.source, "g");
  let at = 0;
  for (let match = pattern.exec(content); match; match = pattern.exec(content)) {
    if (match.index > at) parts.push(content.slice(at, match.index));
    parts.push({ space_id: match[1]!, id: match[2]!, name: match[3]! });
    at = match.index + match[0].length;
  }
  if (at < content.length) parts.push(content.slice(at));
  return parts;
}

// Built-in stickers --------------------------------------------------------

export interface BuiltInSticker {
  id: string;
  name: string;
  /** The code point the picture is named after. */
  code: string;
}

const CATALOGUE: readonly [string, string][] = [
  ["1f600", "Улыбка"],
  ["1f602", "Смех"],
  ["1f60d", "Любовь"],
  ["1f60e", "Круто"],
  ["1f914", "Думаю"],
  ["1f44d", "Класс"],
  ["1f44f", "Аплодисменты"],
  ["1f389", "Праздник"],
  ["1f525", "Огонь"],
  ["2764", "Сердце"],
  ["1f680", "Вперёд"],
  ["1f3ae", "Играем"],
  ["1f431", "Кот"],
  ["1f436", "Пёс"],
  ["1f31f", "Звезда"],
  ["1f4a4", "Сон"],
];

export const BUILT_IN_STICKERS: readonly BuiltInSticker[] = Object.freeze(
  CATALOGUE.map(([code, name]) => Object.freeze({ id: "openmoji-" + code, name, code })),
);

export function builtInSticker(id: unknown): BuiltInSticker | null {
  if (typeof id !== "string") return null;
  return BUILT_IN_STICKERS.find((s) => s.id === id) ?? null;
}
