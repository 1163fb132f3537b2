// Deployment settings (deploy/<name>.json) as the web build reads them, and
// the page policy derived from them. Runs in Node at build time and in tests.

export interface RouteOrigins {
  global: string;
  ru: string;
}

export interface Deployment {
  chatOrigins: RouteOrigins;
  mediaOrigins: RouteOrigins;
  supportLink: string;
  updateEndpoint: string;
  updatePubkey: string;
  loopbackHttp: boolean;
}

const KEYS = [
  "chat_origins",
  "loopback_http",
  "media_origins",
  "support_link",
  "update_endpoint",
  "update_pubkey",
];

const LOOPBACK_HOSTS = new Set(["127.0.0.1", "localhost", "[::1]"]);

// The host's command channel: its own scheme and the two forms of its local origin.
export const HOST_CHANNEL_SOURCES = ["ipc:", "https://ipc.localhost", "http://ipc.localhost"];

function fail(name: string, why: string): never {
  throw new Error(`deployment ${name}: ${why}`);
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

function parseUrl(name: string, key: string, value: string): URL {
  try {
    return new URL(value);
  } catch {
    fail(name, `${key} is not a URL: ${value}`);
  }
}

// A route origin must be a bare origin: http(s), host, optional port, nothing else.
// Plain http is only for loopback test deployments.
function checkOrigin(name: string, key: string, value: unknown, loopbackHttp: boolean): string {
  if (typeof value !== "string") fail(name, `${key} must be a text`);
  const url = parseUrl(name, key, value);
  if (url.origin !== value) fail(name, `${key} must be a bare origin without path or trailing slash: ${value}`);
  if (url.protocol === "https:") return value;
  if (url.protocol === "http:" && loopbackHttp && LOOPBACK_HOSTS.has(url.hostname)) return value;
  fail(name, `${key} must be https (http only for loopback with loopback_http): ${value}`);
}

function checkRoutes(name: string, key: string, value: unknown, loopbackHttp: boolean): RouteOrigins {
  if (!isObject(value)) fail(name, `${key} must be an object`);
  const keys = Object.keys(value).sort().join(",");
  if (keys !== "global,ru") fail(name, `${key} must hold exactly "global" and "ru"`);
  return {
    global: checkOrigin(name, `${key}.global`, value.global, loopbackHttp),
    ru: checkOrigin(name, `${key}.ru`, value.ru, loopbackHttp),
  };
}

function checkHttpUrl(name: string, key: string, value: unknown, loopbackHttp: boolean): string {
  if (typeof value !== "string") fail(name, `${key} must be a text`);
  checkOrigin(name, key, parseUrl(name, key, value).origin, loopbackHttp);
  return value;
}

export function parseDeployment(name: string, raw: unknown): Deployment {
  if (!isObject(raw)) fail(name, "must be a JSON object");
  const keys = Object.keys(raw).sort();
  if (keys.join(",") !== KEYS.join(",")) {
    fail(name, `keys must be exactly ${KEYS.join(", ")} (found ${keys.join(", ")})`);
  }
  if (typeof raw.loopback_http !== "boolean") fail(name, "loopback_http must be true or false");
  const loopbackHttp = raw.loopback_http;
  if (typeof raw.update_pubkey !== "string" || raw.update_pubkey === "") fail(name, "update_pubkey must be a text");
  return {
    chatOrigins: checkRoutes(name, "chat_origins", raw.chat_origins, loopbackHttp),
    mediaOrigins: checkRoutes(name, "media_origins", raw.media_origins, loopbackHttp),
    supportLink: checkHttpUrl(name, "support_link", raw.support_link, false),
    updateEndpoint: checkHttpUrl(name, "update_endpoint", raw.update_endpoint, loopbackHttp),
    updatePubkey: raw.update_pubkey,
    loopbackHttp,
  };
}

// https -> wss, http -> ws (the loopback test servers speak plain http).
export function socketForm(origin: string): string {
  if (origin.startsWith("https://")) return "wss://" + origin.slice("https://".length);
  if (origin.startsWith("http://")) return "ws://" + origin.slice("http://".length);
  throw new Error(`not an http(s) origin: ${origin}`);
}

export function connectSources(d: Deployment): string[] {
  const sources = ["'self'"];
  for (const origins of [d.chatOrigins, d.mediaOrigins]) {
    for (const origin of [origins.global, origins.ru]) {
      sources.push(origin, socketForm(origin));
    }
  }
  sources.push(...HOST_CHANNEL_SOURCES);
  return sources;
}

export function contentSecurityPolicy(d: Deployment): string {
  const directives: [string, string[]][] = [
    ["default-src", ["'self'"]],
    ["base-uri", ["'self'"]],
    ["object-src", ["'none'"]],
    ["frame-src", ["'none'"]],
    ["form-action", ["'self'"]],
    ["script-src", ["'self'"]],
    ["style-src", ["'self'", "'unsafe-inline'"]],
    ["img-src", ["'self'", "data:", "blob:"]],
    ["font-src", ["'self'"]],
    ["media-src", ["'self'", "blob:"]],
    ["worker-src", ["'self'", "blob:"]],
    // blob: serves data the page made itself (the emoji picker reads its bundled data that way).
    ["connect-src", [...connectSources(d), "blob:"]],
  ];
  return directives.map(([name, sources]) => `${name} ${sources.join(" ")}`).join("; ");
}

// What the client sees at run time: the public settings only.
export interface ClientDeployment {
  name: string;
  chatOrigins: RouteOrigins;
  mediaOrigins: RouteOrigins;
  supportLink: string;
  loopbackHttp: boolean;
}

export function clientDeployment(name: string, d: Deployment): ClientDeployment {
  return {
    name,
    chatOrigins: d.chatOrigins,
    mediaOrigins: d.mediaOrigins,
    supportLink: d.supportLink,
    loopbackHttp: d.loopbackHttp,
  };
}
