import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { COUNTRY_CODES } from "./countries.ts";
import {
  parseTraceCountry,
  probeService,
  readRouteCache,
  ROUTE_CACHE_KEY,
  ServiceRouteSelector,
  serviceUrl,
  writeRouteCache,
  type RouteCacheRecord,
} from "./route.ts";
import { CHAT_ROUTE_ORIGINS } from "./server.ts";
import { bytes, fakeFetch, json, streamed, text } from "./testKit.ts";

const NOW = 1_750_000_000_000;
const HOUR = 3_600_000;
const TRACE = serviceUrl("global", "/cdn-cgi/trace");
const HEALTH = { global: serviceUrl("global", "/api/health"), ru: serviceUrl("ru", "/api/health") };

type Answer = () => Response | Promise<Response> | "hang";
const healthy: Answer = () => json(200, { status: "ok", service: "Zanvo Chat" });
const down: Answer = () => text(503, "unavailable");
const hang: Answer = () => "hang";
const trace = (loc: string): Answer => () => text(200, `fl=1\nh=x\n${loc}\ntls=TLSv1.3\n`);
const after = (ms: number, answer: Answer): Answer => () =>
  new Promise<Response>((resolve) => setTimeout(() => resolve(answer() as Response), ms));

function record(r: Partial<RouteCacheRecord>): string {
  return JSON.stringify({ version: 1, country: null, countryAt: null, lastGood: null, lastGoodAt: null, ...r });
}

async function run(answers: { trace: Answer; global: Answer; ru: Answer }, options: ConstructorParameters<typeof ServiceRouteSelector>[0] = {}) {
  const fetch = fakeFetch((url) => {
    if (url === TRACE) return answers.trace();
    if (url === HEALTH.global) return answers.global();
    if (url === HEALTH.ru) return answers.ru();
    throw new Error("unexpected probe " + url);
  });
  const selector = new ServiceRouteSelector({ fetch, storage: () => localStorage, now: () => Date.now(), ...options });
  const started = Date.now();
  let tookMs = -1;
  let at = -1;
  const promise = selector.start().then((r) => {
    at = Date.now();
    tookMs = at - started;
    return r;
  });
  await vi.advanceTimersByTimeAsync(5000);
  const result = await promise;
  const stored = localStorage.getItem(ROUTE_CACHE_KEY);
  return { result, tookMs, at, fetch, selector, cache: stored === null ? null : JSON.parse(stored) };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  localStorage.clear();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("ServiceRouteSelector", () => {
  it("loc=RU with both routes healthy picks ru and remembers the country and the route", async () => {
    const { result, cache, selector, fetch } = await run({ trace: trace("loc=RU"), global: healthy, ru: healthy });
    expect(result).toMatchObject({ origin: CHAT_ROUTE_ORIGINS.ru, route: "ru", available: true, country: "RU", countrySource: "trace" });
    expect(selector.state).toEqual({ route: "ru", origin: CHAT_ROUTE_ORIGINS.ru, epoch: 1 });
    expect(cache).toEqual({ version: 1, country: "RU", countryAt: NOW, lastGood: "ru", lastGoodAt: NOW });
    for (const { init } of fetch.calls) {
      expect(init).toMatchObject({ method: "GET", credentials: "omit", cache: "no-store", redirect: "error", referrerPolicy: "no-referrer" });
    }
  });

  it("loc=DE while the global health probe times out falls back to ru", async () => {
    const { result, tookMs, cache } = await run({ trace: trace("loc=DE"), global: hang, ru: healthy });
    expect(result).toMatchObject({ route: "ru", country: "DE", health: { global: false, ru: true } });
    expect(tookMs).toBe(2500);
    expect(cache).toEqual({ version: 1, country: "DE", countryAt: NOW + 2500, lastGood: "ru", lastGoodAt: NOW + 2500 });
  });

  it.each([
    ["two loc lines", "loc=RU\nloc=RU"],
    ["a lower-case code", "loc=ru"],
    ["an unassigned code", "loc=XX"],
  ])("%s: the country comes from the cache, or is unknown", async (_, loc) => {
    localStorage.setItem(ROUTE_CACHE_KEY, record({ country: "RU", countryAt: NOW - HOUR }));
    const cached = await run({ trace: trace(loc), global: healthy, ru: healthy });
    expect(cached.result).toMatchObject({ route: "ru", country: "RU", countrySource: "cache" });
    expect(cached.cache).toEqual({ version: 1, country: "RU", countryAt: NOW - HOUR, lastGood: "ru", lastGoodAt: cached.at });

    localStorage.clear();
    const unknown = await run({ trace: trace(loc), global: healthy, ru: healthy });
    expect(unknown.result).toMatchObject({ route: "global", country: null, countrySource: "unknown" });
    expect(unknown.cache).toEqual({ version: 1, country: null, countryAt: null, lastGood: "global", lastGoodAt: unknown.at });
  });

  it("with no country the last good route is preferred", async () => {
    localStorage.setItem(ROUTE_CACHE_KEY, record({ lastGood: "ru", lastGoodAt: NOW - 100 * HOUR }));
    const { result } = await run({ trace: down, global: healthy, ru: healthy });
    expect(result).toMatchObject({ route: "ru", countrySource: "unknown" });
  });

  it("both routes unhealthy: no cache written, the configured origin stays", async () => {
    const { result, cache, selector } = await run({ trace: trace("loc=RU"), global: down, ru: hang });
    expect(result).toMatchObject({ origin: CHAT_ROUTE_ORIGINS.global, route: null, available: false });
    expect(selector.state).toEqual({ route: "global", origin: CHAT_ROUTE_ORIGINS.global, epoch: 0 });
    expect(cache).toBeNull();
  });

  it.each([
    ["without the service name", () => json(200, { status: "ok" })],
    ["as text/html", () => text(200, JSON.stringify({ status: "ok", service: "Zanvo Chat" }), "text/html")],
    ["as a list", () => json(200, [{ status: "ok", service: "Zanvo Chat" }])],
  ])("a health answer %s is unhealthy", async (_, bad) => {
    const { result } = await run({ trace: trace("loc=FR"), global: bad, ru: healthy });
    expect(result).toMatchObject({ route: "ru", health: { global: false, ru: true } });
  });

  it("returns as soon as the preferred route is healthy, cancelling the other probe", async () => {
    const { result, tookMs, fetch } = await run({ trace: after(100, trace("loc=RU")), global: hang, ru: after(150, healthy) });
    expect(result).toMatchObject({ route: "ru", health: { ru: true, global: false } });
    expect(tookMs).toBe(150);
    expect(fetch.calls.every(({ init }) => init.signal!.aborted)).toBe(true);
  });

  it("stops waiting for the trace once a route is known to be down", async () => {
    const { result, tookMs } = await run({ trace: hang, global: after(50, healthy), ru: down });
    expect(result).toMatchObject({ route: "global", countrySource: "unknown" });
    expect(tookMs).toBe(50);
  });

  it("gives up after the total deadline", async () => {
    const { result, tookMs } = await run(
      { trace: hang, global: hang, ru: hang },
      { deadlines: { traceMs: 5000, healthMs: 5000, totalMs: 3000 } },
    );
    expect(result).toMatchObject({ route: null, available: false });
    expect(tookMs).toBe(3000);
  });

  it("runs once per page load", async () => {
    const fetch = fakeFetch((url) => (url === TRACE ? trace("loc=RU")() : healthy()));
    const selector = new ServiceRouteSelector({ fetch, storage: () => localStorage });
    const first = selector.start();
    expect(selector.start()).toBe(first);
    await vi.runAllTimersAsync();
    await first;
    expect(selector.start()).toBe(first);
    expect(fetch.calls).toHaveLength(3);
  });

  it("probes nothing when the build's origin is neither route", async () => {
    const fetch = fakeFetch(healthy);
    const selector = new ServiceRouteSelector({ fetch, configuredOrigin: "https://elsewhere.example/" });
    expect(await selector.start()).toEqual({
      origin: "https://elsewhere.example",
      route: null,
      available: false,
      country: null,
      countrySource: "unknown",
      health: { ru: false, global: false },
      state: null,
    });
    expect(fetch.calls).toEqual([]);
  });

  it("starts on the ru route when the build is configured for it", async () => {
    const { selector, result } = await run({ trace: down, global: healthy, ru: healthy }, { configuredOrigin: CHAT_ROUTE_ORIGINS.ru });
    expect(result.route).toBe("ru");
    expect(selector.state?.epoch).toBe(0);
  });

  it("checks its deadlines and route names", () => {
    for (const bad of [0, 5001, 1.5, Number.NaN]) {
      expect(() => new ServiceRouteSelector({ deadlines: { healthMs: bad } })).toThrow(new TypeError("Invalid route deadline"));
    }
    const selector = new ServiceRouteSelector();
    const state = selector.state;
    expect(selector.setRoute("global")).toBe(state);
    expect(() => selector.setRoute("eu" as "ru")).toThrow(new TypeError("Unknown service route"));
    expect(selector.setRoute("ru").epoch).toBe(1);
  });
});

describe("probeService", () => {
  const URL_ = HEALTH.global;
  const withProps = (r: Response, props: object) => Object.defineProperties(r, Object.fromEntries(Object.entries(props).map(([k, v]) => [k, { value: v }])));
  it.each([
    ["a clean answer", () => json(200, { a: 1 }), '{"a":1}'],
    ["a 204", () => new Response(null, { status: 204, headers: { "Content-Type": "application/json" } }), null],
    ["a 201", () => json(201, {}), null],
    ["a redirected answer", () => withProps(json(200, {}), { redirected: true }), null],
    ["another final URL", () => withProps(json(200, {}), { url: "https://portal.example/" }), null],
    ["another media type", () => text(200, "{}", "text/html"), null],
    ["a declared length above the limit", () => json(200, {}, { "Content-Length": "4097" }), null],
    ["a declared length that is not digits", () => json(200, {}, { "Content-Length": "2e3" }), null],
    ["no body", () => new Response(null, { status: 200, headers: { "Content-Type": "application/json" } }), null],
    ["invalid UTF-8", () => new Response(new Uint8Array([0x7b, 0xc3, 0x28, 0x7d]), { headers: { "Content-Type": "application/json" } }), null],
    ["a streamed body above the limit", () => streamed([bytes(4000), bytes(97)], { headers: { "Content-Type": "application/json" } }).response, null],
    ["more than 4096 chunks", () => streamed(Array.from({ length: 4097 }, () => new Uint8Array(0)), { headers: { "Content-Type": "application/json" } }).response, null],
    ["a refused connection", () => Promise.reject(new TypeError("Failed to fetch")), null],
  ])("%s", async (_, answer, expected) => {
    expect(await probeService(URL_, "application/json", 1000, null, fakeFetch(answer))).toBe(expected);
  });

  it("yields null when its deadline or the run's signal cancels it mid-body", async () => {
    const body = streamed([bytes(5)], { headers: { "Content-Type": "text/plain" }, stall: true });
    const pending = probeService(TRACE, "text/plain", 300, null, fakeFetch(() => body.response));
    await vi.advanceTimersByTimeAsync(300);
    expect(await pending).toBeNull();

    const run = new AbortController();
    const fetch = fakeFetch(hang);
    const cancelled = probeService(TRACE, "text/plain", 3000, run.signal, fetch);
    await vi.advanceTimersByTimeAsync(10);
    run.abort();
    expect(await cancelled).toBeNull();
    expect(fetch.calls[0].init.signal!.reason).toMatchObject({ name: "AbortError", message: "Routing bootstrap cancelled" });
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("route helpers", () => {
  it.each([
    ["/api/health", `${CHAT_ROUTE_ORIGINS.global}/api/health`],
    ["/cdn-cgi/trace", `${CHAT_ROUTE_ORIGINS.global}/cdn-cgi/trace`],
    ["/a_b~c.d-e/f?x=1&y=%20", `${CHAT_ROUTE_ORIGINS.global}/a_b~c.d-e/f?x=1&y=%20`],
  ])("serviceUrl builds %s", (path, url) => {
    expect(serviceUrl("global", path)).toBe(url);
  });

  it.each([
    ["api/health", "Invalid service path"],
    ["/api\\health", "Invalid service path"],
    ["/api#x", "Invalid service path"],
    ["/api health", "Invalid service path"],
    ["/api\u0000", "Invalid service path"],
    ["/api\u007f", "Invalid service path"],
    ["//evil.example/x", "Invalid service path"],
    ["/a//b", "Invalid service path"],
    ["/a/../b", "Invalid service path"],
    ["/a/./b", "Invalid service path"],
    ["/a%2e", "Invalid service path"],
    ["/a:b", "Invalid service path"],
    ["/a?x=<b>", "Invalid service authority"],
  ])("serviceUrl refuses %j", (path, message) => {
    expect(() => serviceUrl("ru", path)).toThrow(new TypeError(message));
  });

  it("serviceUrl refuses unknown routes, including inherited names", () => {
    for (const route of ["eu", "__proto__", "toString"]) {
      expect(() => serviceUrl(route as "ru", "/api/health")).toThrow(new TypeError("Unknown service route"));
    }
  });

  it.each([
    ["loc=RU", "RU"],
    ["a=1\r\nloc=DE\r\nb=2\r\n", "DE"],
    ["  loc=DE", null],
    ["loc=DE\nLOC=FR", null],
    ["loc=de", null],
    ["loc=XX", null],
    ["loc=EU", null],
    ["loc=DEU", null],
    ["loc =DE", null],
    ["locale=en\nloc=NL", "NL"],
    ["fl=1", null],
  ])("trace %j gives %j", (trace, country) => {
    expect(parseTraceCountry(trace)).toBe(country);
  });

  it("a trace text over 4096 characters gives no country", () => {
    expect(parseTraceCountry("loc=DE\n" + "x".repeat(4090))).toBeNull();
  });

  it("knows the 249 assigned country codes", () => {
    expect(COUNTRY_CODES.size).toBe(249);
    for (const code of ["RU", "DE", "AX", "SS", "XK", "EU", "UK", "AN"]) {
      expect([code, COUNTRY_CODES.has(code)]).toEqual([code, ["RU", "DE", "AX", "SS"].includes(code)]);
    }
  });

  it.each([
    ["a fresh record", record({ country: "RU", countryAt: NOW - 1000, lastGood: "ru", lastGoodAt: NOW - 1000 }), { country: "RU", lastGood: "ru" }],
    ["7 hours old: the route stays, the country goes", record({ country: "RU", countryAt: NOW - 7 * HOUR, lastGood: "ru", lastGoodAt: NOW - 7 * HOUR }), { country: null, countryAt: null, lastGood: "ru" }],
    ["8 days old: nothing stays", record({ country: "RU", countryAt: NOW - 192 * HOUR, lastGood: "ru", lastGoodAt: NOW - 192 * HOUR }), { country: null, lastGood: null, lastGoodAt: null }],
    ["a timestamp a minute ahead", record({ lastGood: "global", lastGoodAt: NOW + 60_000 }), { lastGood: "global" }],
    ["a timestamp two minutes ahead", record({ country: "RU", countryAt: NOW + 120_000 }), null],
    ["an extra member", JSON.stringify({ ...JSON.parse(record({})), extra: 1 }), null],
    ["a missing member", JSON.stringify({ version: 1, country: null, countryAt: null, lastGood: null }), null],
    ["version 2", record({ version: 2 as 1 }), null],
    ["a country without its time", record({ country: "RU" }), null],
    ["a time without its country", record({ countryAt: NOW }), null],
    ["an unknown route", record({ lastGood: "eu" as "ru", lastGoodAt: NOW }), null],
    ["a fractional time", record({ lastGood: "ru", lastGoodAt: NOW - 0.5 }), null],
    ["a list", "[]", null],
    ["broken JSON", "{", null],
    ["a text over 512 characters", record({}).replace("{", "{" + " ".repeat(520)), null],
  ])("route cache: %s", (_, stored, expected) => {
    localStorage.setItem(ROUTE_CACHE_KEY, stored);
    const got = readRouteCache(localStorage, NOW);
    if (expected === null) expect(got).toBeNull();
    else expect(got).toMatchObject(expected);
  });

  it("route cache: no storage or a bad clock means no cache; writes keep the member order", () => {
    localStorage.setItem(ROUTE_CACHE_KEY, record({}));
    expect(readRouteCache(null, NOW)).toBeNull();
    expect(readRouteCache(localStorage, -1)).toBeNull();
    const good: RouteCacheRecord = { version: 1, country: "KZ", countryAt: 5, lastGood: "ru", lastGoodAt: 6 };
    expect(writeRouteCache(localStorage, { lastGoodAt: 6, lastGood: "ru", countryAt: 5, country: "KZ", version: 1 })).toBe(true);
    expect(localStorage.getItem(ROUTE_CACHE_KEY)).toBe('{"version":1,"country":"KZ","countryAt":5,"lastGood":"ru","lastGoodAt":6}');
    expect(writeRouteCache(localStorage, { ...good, countryAt: -1 })).toBe(false);
    const full = { ...localStorage, setItem: () => { throw new DOMException("full", "QuotaExceededError"); } } as unknown as Storage;
    expect(writeRouteCache(full, good)).toBe(false);
  });
});
