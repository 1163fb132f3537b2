// What the client relies on from the chat server and the media server, in one
// place. Host names are deployment values (deploy/<name>.json); paths, headers
// and the health answer are fixed by the service.
import { chatRouteOrigins, configuredChatOrigin, mediaRouteOrigins } from "./deploy.ts";
import type { RouteName } from "./deploy.ts";

export type { RouteName };

/** The two routes of the one chat service. */
export const ROUTE_NAMES: readonly RouteName[] = Object.freeze(["global", "ru"] as const);

/** The chat server's origin per route (http only in loopback test deployments). */
export const CHAT_ROUTE_ORIGINS: Readonly<Record<RouteName, string>> = chatRouteOrigins;
/** The media server's origin per route. */
export const MEDIA_ROUTE_ORIGINS: Readonly<Record<RouteName, string>> = mediaRouteOrigins;
/** The build's default chat origin (the global route), without a trailing slash. */
export const CONFIGURED_CHAT_ORIGIN: string = configuredChatOrigin.replace(/\/+$/, "");

export const API_PREFIX = "/api";
export const HEALTH_PATH = "/api/health";
/** Plain-text trace of the global route; one of its lines is "loc=" and a country code. */
export const TRACE_PATH = "/cdn-cgi/trace";
/** What a healthy origin answers at the health path. */
export const HEALTHY_STATUS = "ok";
export const SERVICE_NAME = "Zanvo Chat";

export const AUTH_LOGIN_PATH = "/auth/login";
export const AUTH_REGISTER_PATH = "/auth/register";
export const AUTH_ME_PATH = "/auth/me";
export const WS_TICKET_PATH = "/auth/ws-ticket";

/** Under API_PREFIX; the desktop receiver's stream and acknowledgements sit below "/desktop". */
export const PUSH_PATH = "/push";
export const PUSH_EVENTS_PATH = "/api/push/desktop/events";
export const PUSH_ACK_PATH = "/api/push/desktop/ack";

export type RealtimeScope = "channel" | "direct" | "social";
export const REALTIME_SCOPES: readonly RealtimeScope[] = Object.freeze(["channel", "direct", "social"] as const);

/** Socket path per scope; `id` must already be checked and encoded. */
export function realtimeSocketPath(scope: RealtimeScope, id: string | null): string {
  switch (scope) {
    case "channel":
      return `/api/channels/${id}/ws`;
    case "direct":
      return `/api/social/conversations/${id}/ws`;
    case "social":
      return "/api/social/ws";
  }
}

export function bearer(token: string): string {
  return "Bearer " + token;
}

/** The ws form of an http(s) origin: "https" becomes "wss", "http" becomes "ws". */
export function socketOrigin(origin: string): string {
  return origin.replace(/^http/, "ws");
}

/** Host name of the ru route, named in the connectivity messages as the fallback address. */
export function ruRouteHost(): string {
  return new URL(CHAT_ROUTE_ORIGINS.ru).hostname;
}

/**
 * True when a media-server address from a call token answer points at one of
 * the deployment's media origins (in its http(s) or ws(s) form).
 */
export function isMediaServerUrl(value: string): boolean {
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    return false;
  }
  if (url.username !== "" || url.password !== "") return false;
  const known = ROUTE_NAMES.map((r) => MEDIA_ROUTE_ORIGINS[r]);
  const allowed = new Set([...known, ...known.map(socketOrigin)]);
  return allowed.has(url.origin);
}
