// The three realtime sockets: a one-time ticket over HTTP, then the WebSocket.
// Every (re)connection asks for a new ticket.
import { abortError, ACCOUNT_CHANGED } from "./abort.ts";
import { ApiClient } from "./client.ts";
import { pathId } from "./ids.ts";
import { chatOrigin } from "./origin.ts";
import { REALTIME_SCOPES, realtimeSocketPath, socketOrigin, type RealtimeScope } from "./server.ts";
import { AccountGuard } from "./tokens.ts";

export type { RealtimeScope };

/** An unopened WebSocket of `scope`; fails like wsTicket, or with the account-changed AbortError. */
export async function openRealtimeSocket(
  scope: RealtimeScope,
  resourceId: string | null,
  signal?: AbortSignal | null,
): Promise<WebSocket> {
  if (!REALTIME_SCOPES.includes(scope)) throw new TypeError("Unknown socket scope");
  const id = scope === "social" ? null : pathId(resourceId);
  const snapshot = AccountGuard.snapshot();
  const origin = chatOrigin;

  const { ticket } = await ApiClient.wsTicket(scope, scope === "social" ? null : resourceId, signal);
  // A ticket obtained for another account or origin is never used.
  if (signal?.aborted || !AccountGuard.isCurrent(snapshot) || chatOrigin !== origin) throw abortError(ACCOUNT_CHANGED);

  const url = socketOrigin(origin) + realtimeSocketPath(scope, id) + "?ticket=" + encodeURIComponent(ticket);
  return new WebSocket(url);
}

export function openChannelSocket(channelId: string, signal?: AbortSignal | null): Promise<WebSocket> {
  return openRealtimeSocket("channel", channelId, signal);
}

export function openDirectSocket(conversationId: string, signal?: AbortSignal | null): Promise<WebSocket> {
  return openRealtimeSocket("direct", conversationId, signal);
}

export function openSocialSocket(signal?: AbortSignal | null): Promise<WebSocket> {
  return openRealtimeSocket("social", null, signal);
}
