// The deployment this build was made for (deploy/<name>.json), compiled in.
// Only the public settings reach the client; the updater's are the host's.
import type { ClientDeployment, RouteOrigins } from "../build/deployment.ts";

declare const __ZANVO_DEPLOY__: ClientDeployment;

export type RouteName = keyof RouteOrigins;

export const deployment: Readonly<ClientDeployment> = Object.freeze({
  name: __ZANVO_DEPLOY__.name,
  chatOrigins: Object.freeze({ ...__ZANVO_DEPLOY__.chatOrigins }),
  mediaOrigins: Object.freeze({ ...__ZANVO_DEPLOY__.mediaOrigins }),
  supportLink: __ZANVO_DEPLOY__.supportLink,
  loopbackHttp: __ZANVO_DEPLOY__.loopbackHttp,
});

/** The chat server's origin per route; "global" is the configured default. */
export const chatRouteOrigins: Readonly<RouteOrigins> = deployment.chatOrigins;
export const mediaRouteOrigins: Readonly<RouteOrigins> = deployment.mediaOrigins;
export const configuredChatOrigin: string = deployment.chatOrigins.global;
