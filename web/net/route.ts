// Chooses the chat server's route once per page load: probes both routes for
// a few seconds, prefers the route that suits the user's country, falls back
// to the last route that worked, and remembers the choice.
import { abortError } from "./abort.ts";
import { isKnownCountry } from "./countries.ts";
import { setChatOrigin } from "./origin.ts";
import {
  CHAT_ROUTE_ORIGINS,
  CONFIGURED_CHAT_ORIGIN,
  HEALTH_PATH,
  HEALTHY_STATUS,
  ROUTE_NAMES,
  SERVICE_NAME,
  TRACE_PATH,
  type RouteName,
} from "./server.ts";
import { pageStorage } from "./storage.ts";
import { declaredLength, mediaType } from "./transport.ts";

export type { RouteName };

export const ROUTE_CACHE_KEY = "zanvo_chat_route_v1";
export const ROUTE_CACHE_MAX_CHARS = 512;
export const PROBE_BODY_LIMIT = 4096;
export const COUNTRY_MAX_AGE_MS = 21_600_000;
export const LAST_GOOD_MAX_AGE_MS = 604_800_000;
/** Clocks of two windows or devices may disagree by up to a minute. */
const CLOCK_SKEW_MS = 60_000;

export interface RouteDeadlines {
  traceMs: number;
  healthMs: number;
  totalMs: number;
}

export const DEFAULT_ROUTE_DEADLINES: Readonly<RouteDeadlines> = Object.freeze({ traceMs: 2200, healthMs: 2500, totalMs: 3000 });

export type RouteTable = Readonly<Record<RouteName, string>>;

export interface RouteState {
  readonly route: RouteName;
  readonly origin: string;
  readonly epoch: number;
}

export interface RouteCacheRecord {
  version: 1;
  country: string | null;
  countryAt: number | null;
  lastGood: RouteName | null;
  lastGoodAt: number | null;
}

export type CountrySource = "trace" | "cache" | "unknown";

export interface RouteSelection {
  /** The origin the client uses from now on. */
  origin: string;
  /** The chosen route, or null when no route was healthy (or the build's origin is neither route). */
  route: RouteName | null;
  available: boolean;
  country: string | null;
  countrySource: CountrySource;
  health: Readonly<Record<RouteName, boolean>>;
  state: RouteState | null;
}

const CANCELLED = "Routing bootstrap cancelled";

function isRouteName(value: unknown): value is RouteName {
  return value === "global" || value === "ru";
}

function requireRoute(route: unknown): RouteName {
  if (!isRouteName(route)) throw new TypeError("Unknown service route");
  return route;
}

/** A probe URL, built only from a known route and a safe absolute path. */
export function serviceUrl(route: RouteName, path: string, routes: RouteTable = CHAT_ROUTE_ORIGINS): string {
  const origin = routes[requireRoute(route)];
  if (typeof path !== "string" || !path.startsWith("/") || /[\\#\s\u0000-\u001f\u007f]/.test(path)) {
    throw new TypeError("Invalid service path");
  }
  const pathOnly = path.split("?")[0];
  if (
    !/^[A-Za-z0-9/_~.-]+$/.test(pathOnly) ||
    pathOnly.includes("//") ||
    pathOnly.split("/").some((segment) => segment === "." || segment === "..")
  ) {
    throw new TypeError("Invalid service path");
  }
  const url = new URL(path, origin);
  if (url.origin !== origin || url.href !== origin + path) throw new TypeError("Invalid service authority");
  return url.href;
}

const ignore = () => {};

/**
 * One probe. Never fails: the body text of a clean 200 answer of the expected
 * media type and at most PROBE_BODY_LIMIT bytes of valid UTF-8, else null.
 */
export async function probeService(
  url: string,
  expectedType: string,
  deadlineMs: number,
  runSignal: AbortSignal | null,
  fetchImpl: typeof fetch = fetch,
): Promise<string | null> {
  const controller = new AbortController();
  let reader: ReadableStreamDefaultReader<Uint8Array> | null = null;
  let response: Response | null = null;
  const cancel = () => {
    controller.abort(abortError(CANCELLED));
    // Ends a pending read too, whatever the fetch does with its body on abort.
    reader?.cancel().catch(ignore);
  };
  const timer = setTimeout(cancel, deadlineMs);
  runSignal?.addEventListener("abort", cancel, { once: true });
  if (runSignal?.aborted) cancel();
  try {
    if (controller.signal.aborted) return null;
    response = await fetchImpl(url, {
      method: "GET",
      credentials: "omit",
      cache: "no-store",
      redirect: "error",
      referrerPolicy: "no-referrer",
      signal: controller.signal,
    });
    const length = response.headers.get("content-length");
    if (
      response.status !== 200 ||
      response.redirected ||
      (response.url !== "" && response.url !== url) ||
      mediaType(response.headers) !== expectedType ||
      (length !== null && (declaredLength(response.headers) === null || Number(length.trim()) > PROBE_BODY_LIMIT)) ||
      response.body === null
    ) {
      return null;
    }
    reader = response.body.getReader();
    const decoder = new TextDecoder("utf-8", { fatal: true });
    let text = "";
    let bytes = 0;
    let chunks = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (controller.signal.aborted) return null;
      if (done) break;
      bytes += value.byteLength;
      chunks += 1;
      if (bytes > PROBE_BODY_LIMIT || chunks > PROBE_BODY_LIMIT) return null;
      text += decoder.decode(value, { stream: true });
    }
    return text + decoder.decode();
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
    runSignal?.removeEventListener("abort", cancel);
    if (reader) {
      reader.cancel().catch(ignore);
      try {
        reader.releaseLock();
      } catch {
        // Older engines refuse while a read is pending; the cancel above ends it anyway.
      }
    } else {
      response?.body?.cancel().catch(ignore);
    }
    controller.abort(abortError(CANCELLED));
  }
}

/** The country of a trace text, or null unless exactly one "loc" line names a known country. */
export function parseTraceCountry(text: string | null): string | null {
  if (text === null || text.length > PROBE_BODY_LIMIT) return null;
  const lines = text
    .split("\n")
    .map((line) => (line.endsWith("\r") ? line.slice(0, -1) : line))
    .filter((line) => /^\s*loc(?![A-Za-z0-9_])/i.test(line));
  if (lines.length !== 1) return null;
  const m = /^loc=([A-Z]{2})$/.exec(lines[0]);
  return m && isKnownCountry(m[1]) ? m[1] : null;
}

export function isHealthyAnswer(text: string | null): boolean {
  if (text === null) return false;
  try {
    const value: unknown = JSON.parse(text);
    if (typeof value !== "object" || value === null || Array.isArray(value)) return false;
    const record = value as Record<string, unknown>;
    return record.status === HEALTHY_STATUS && record.service === SERVICE_NAME;
  } catch {
    return false;
  }
}

export function preferredRoute(country: string | null, lastGood: RouteName | null): RouteName {
  if (isKnownCountry(country)) return country === "RU" ? "ru" : "global";
  return lastGood ?? "global";
}

function otherRoute(route: RouteName): RouteName {
  return route === "ru" ? "global" : "ru";
}

/** The first healthy route in the order preferred, last good, the other one. */
export function chooseRoute(
  preferred: RouteName,
  lastGood: RouteName | null,
  health: Readonly<Record<RouteName, boolean>>,
): RouteName | null {
  const order = [preferred, lastGood, otherRoute(preferred)];
  for (const route of order) if (route !== null && health[route]) return route;
  return null;
}

function isTime(value: unknown): value is number {
  return typeof value === "number" && Number.isSafeInteger(value) && value >= 0;
}

const CACHE_MEMBERS = "country,countryAt,lastGood,lastGoodAt,version";

// The shape and value rules shared by reading and writing; `latest` bounds timestamps.
function checkCacheRecord(value: unknown, latest: number): RouteCacheRecord | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const r = value as Record<string, unknown>;
  if (Object.keys(r).sort().join(",") !== CACHE_MEMBERS || r.version !== 1) return null;
  const pairOk = (item: unknown, at: unknown, valid: (v: unknown) => boolean) =>
    item === null ? at === null : valid(item) && isTime(at) && at <= latest;
  if (!pairOk(r.country, r.countryAt, isKnownCountry) || !pairOk(r.lastGood, r.lastGoodAt, isRouteName)) return null;
  return {
    version: 1,
    country: r.country as string | null,
    countryAt: r.countryAt as number | null,
    lastGood: r.lastGood as RouteName | null,
    lastGoodAt: r.lastGoodAt as number | null,
  };
}

/** The remembered route record with expired halves dropped, or null. */
export function readRouteCache(storage: Storage | null, now: number): RouteCacheRecord | null {
  if (!storage || !isTime(now)) return null;
  let record: RouteCacheRecord | null;
  try {
    const text = storage.getItem(ROUTE_CACHE_KEY);
    if (text === null || text.length > ROUTE_CACHE_MAX_CHARS) return null;
    record = checkCacheRecord(JSON.parse(text), now + CLOCK_SKEW_MS);
  } catch {
    return null;
  }
  if (!record) return null;
  if (record.countryAt !== null && now - record.countryAt > COUNTRY_MAX_AGE_MS) {
    record.country = null;
    record.countryAt = null;
  }
  if (record.lastGoodAt !== null && now - record.lastGoodAt > LAST_GOOD_MAX_AGE_MS) {
    record.lastGood = null;
    record.lastGoodAt = null;
  }
  return record;
}

/** Writes a valid record; false when the record is invalid or storage refused it. */
export function writeRouteCache(storage: Storage | null, record: RouteCacheRecord): boolean {
  const valid = checkCacheRecord(record, Number.MAX_SAFE_INTEGER);
  if (!storage || !valid) return false;
  const text = JSON.stringify({
    version: 1,
    country: valid.country,
    countryAt: valid.countryAt,
    lastGood: valid.lastGood,
    lastGoodAt: valid.lastGoodAt,
  });
  try {
    storage.setItem(ROUTE_CACHE_KEY, text);
    return true;
  } catch {
    return false;
  }
}

function checkDeadline(value: number): number {
  if (!Number.isInteger(value) || value < 1 || value > 5000) throw new TypeError("Invalid route deadline");
  return value;
}

export interface ServiceRouteSelectorOptions {
  routes?: RouteTable;
  configuredOrigin?: string;
  deadlines?: Partial<RouteDeadlines>;
  fetch?: typeof fetch;
  storage?: () => Storage | null;
  now?: () => number;
}

export class ServiceRouteSelector {
  readonly #routes: RouteTable;
  readonly #configured: string;
  readonly #deadlines: Readonly<RouteDeadlines>;
  readonly #fetch: typeof fetch;
  readonly #storage: () => Storage | null;
  readonly #now: () => number;
  #state: RouteState | null;
  #run: Promise<RouteSelection> | null = null;

  constructor(options: ServiceRouteSelectorOptions = {}) {
    this.#routes = Object.freeze({ ...(options.routes ?? CHAT_ROUTE_ORIGINS) });
    this.#configured = (options.configuredOrigin ?? CONFIGURED_CHAT_ORIGIN).replace(/\/+$/, "");
    const d = { ...DEFAULT_ROUTE_DEADLINES, ...options.deadlines };
    this.#deadlines = Object.freeze({
      traceMs: checkDeadline(d.traceMs),
      healthMs: checkDeadline(d.healthMs),
      totalMs: checkDeadline(d.totalMs),
    });
    this.#fetch = options.fetch ?? ((input, init) => fetch(input, init));
    this.#storage = () => {
      try {
        return (options.storage ?? pageStorage)();
      } catch {
        return null;
      }
    };
    this.#now = options.now ?? Date.now;
    const initial = this.#initialRoute();
    this.#state = initial === null ? null : Object.freeze({ route: initial, origin: this.#routes[initial], epoch: 0 });
  }

  /** The current route; null when the build's origin is neither route. */
  get state(): RouteState | null {
    return this.#state;
  }

  /** Makes `route` current; the same route changes nothing, another one bumps the epoch. */
  setRoute(route: RouteName): RouteState {
    const name = requireRoute(route);
    const current = this.#state;
    if (current && current.route === name) return current;
    this.#state = Object.freeze({ route: name, origin: this.#routes[name], epoch: (current?.epoch ?? -1) + 1 });
    return this.#state;
  }

  /** One run per page load: later calls get the same promise. */
  start(): Promise<RouteSelection> {
    this.#run ??= this.#select();
    return this.#run;
  }

  #initialRoute(): RouteName | null {
    if (this.#configured === this.#routes.ru) return "ru";
    if (this.#configured === this.#routes.global) return "global";
    return null;
  }

  async #select(): Promise<RouteSelection> {
    const initial = this.#state?.route ?? null;
    if (initial === null) {
      return {
        origin: this.#configured,
        route: null,
        available: false,
        country: null,
        countrySource: "unknown",
        health: { ru: false, global: false },
        state: null,
      };
    }

    const run = new AbortController();
    const stop = () => run.abort(abortError(CANCELLED));
    const total = setTimeout(stop, this.#deadlines.totalMs);
    try {
      const cache = readRouteCache(this.#storage(), this.#now());
      const trace = probeService(serviceUrl("global", TRACE_PATH, this.#routes), "text/plain", this.#deadlines.traceMs, run.signal, this.#fetch);
      const health = {} as Record<RouteName, Promise<boolean>>;
      for (const route of ROUTE_NAMES) {
        const url = serviceUrl(route, HEALTH_PATH, this.#routes);
        health[route] = probeService(url, "application/json", this.#deadlines.healthMs, run.signal, this.#fetch).then(isHealthyAnswer);
      }
      // With a route down the country cannot change the choice: stop waiting for it.
      void Promise.all([health.ru, health.global]).then(([ru, global]) => {
        if (!ru || !global) stop();
      });

      const traced = parseTraceCountry(await trace);
      const country = traced ?? cache?.country ?? null;
      const countrySource: CountrySource = traced !== null ? "trace" : country !== null ? "cache" : "unknown";
      const lastGood = cache?.lastGood ?? initial;
      const preferred = preferredRoute(country, lastGood);
      if (await health[preferred]) stop();

      const result = { ru: await health.ru, global: await health.global };
      const chosen = chooseRoute(preferred, lastGood, result);
      if (chosen !== null) {
        this.setRoute(chosen);
        const now = this.#now();
        writeRouteCache(this.#storage(), {
          version: 1,
          country,
          countryAt: country === null ? null : countrySource === "trace" ? now : (cache?.countryAt ?? null),
          lastGood: chosen,
          lastGoodAt: now,
        });
      }
      const state = this.#state!;
      return { origin: state.origin, route: chosen, available: chosen !== null, country, countrySource, health: result, state };
    } finally {
      clearTimeout(total);
      stop();
    }
  }
}

/** The page's selector. */
export const serviceRouteSelector = new ServiceRouteSelector();

/** Awaits the page's route choice and fixes `chatOrigin` from it; the boot calls this before rendering. */
export async function selectChatOrigin(selector: ServiceRouteSelector = serviceRouteSelector): Promise<RouteSelection> {
  const result = await selector.start();
  setChatOrigin(result.origin);
  return result;
}
