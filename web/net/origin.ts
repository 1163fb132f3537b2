// The chat server origin of every API call, socket and media token request.
// It starts as the configured origin and is set once, at start, from the
// route choice; it never changes afterwards.
import { CONFIGURED_CHAT_ORIGIN } from "./server.ts";

export let chatOrigin: string = CONFIGURED_CHAT_ORIGIN;
let chosen = false;

function isBareOrigin(value: string): boolean {
  try {
    const url = new URL(value);
    return (url.protocol === "https:" || url.protocol === "http:") && url.origin === value;
  } catch {
    return false;
  }
}

/** Sets `chatOrigin` once; setting the same origin again is harmless, another one is refused. */
export function setChatOrigin(origin: string): void {
  if (!isBareOrigin(origin)) throw new TypeError("Invalid chat origin");
  if (chosen && origin !== chatOrigin) throw new Error("chatOrigin is already chosen");
  chatOrigin = origin;
  chosen = true;
}
