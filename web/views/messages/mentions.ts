// Mentions: "@" and a name of Latin letters, digits, "_", "." and "-", not
// glued to such a character before it (an e-mail address is no mention).

const NAME_CHAR = "A-Za-z0-9_.\\-";
const MENTION = new RegExp(`(?<![${NAME_CHAR}])@[${NAME_CHAR}]+`, "g");

export type TextPart = { text: string; mention?: false } | { text: string; mention: true; mine: boolean };

/** The text cut into plain runs and mentions; "mine" for the user's own name in any case. */
export function highlightMentions(text: string, username: string): TextPart[] {
  const parts: TextPart[] = [];
  const own = "@" + username.toLowerCase();
  let at = 0;
  for (const match of text.matchAll(MENTION)) {
    const start = match.index ?? 0;
    if (start > at) parts.push({ text: text.slice(at, start) });
    parts.push({ text: match[0], mention: true, mine: username !== "" && match[0].toLowerCase() === own });
    at = start + match[0].length;
  }
  if (at < text.length) parts.push({ text: text.slice(at) });
  return parts;
}

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\/-]/g, "\\$&");

/** Whether `text` names `username` after an "@" (the name matched literally, any case). */
export function mentionsUser(text: string, username: string): boolean {
  if (username === "") return false;
  return new RegExp(`(?<![${NAME_CHAR}])@${escapeRegExp(username)}(?![${NAME_CHAR}])`, "i").test(text);
}
