// Fakes shared by the net tests: answers, streamed bodies and a fetch that
// honours its abort signal the way the browser's does.
import { vi } from "vitest";
import { TokenStore } from "./tokens.ts";

export type FetchHandler = (url: string, init: RequestInit) => Response | Promise<Response> | "hang";

export interface FakeFetch {
  (input: RequestInfo | URL, init?: RequestInit): Promise<Response>;
  calls: { url: string; init: RequestInit }[];
}

/** A fetch whose answers come from `handler`; "hang" waits until the request is aborted. */
export function fakeFetch(handler: FetchHandler): FakeFetch {
  const calls: FakeFetch["calls"] = [];
  const impl = (input: RequestInfo | URL, init: RequestInit = {}) => {
    const url = String(input);
    calls.push({ url, init });
    const signal = init.signal;
    return new Promise<Response>((resolve, reject) => {
      if (signal?.aborted) return reject(signal.reason);
      signal?.addEventListener("abort", () => reject(signal.reason), { once: true });
      Promise.resolve()
        .then(() => handler(url, init))
        .then((answer) => {
          if (answer !== "hang") resolve(answer);
        }, reject);
    });
  };
  return Object.assign(impl, { calls });
}

export function installFetch(handler: FetchHandler): FakeFetch {
  const fake = fakeFetch(handler);
  vi.stubGlobal("fetch", fake);
  return fake;
}

export function json(status: number, value: unknown, headers: Record<string, string> = {}): Response {
  return new Response(JSON.stringify(value), { status, headers: { "Content-Type": "application/json", ...headers } });
}

export function text(status: number, body: string, type = "text/plain", headers: Record<string, string> = {}): Response {
  return new Response(body, { status, headers: { "Content-Type": type, ...headers } });
}

export interface StreamedBody {
  response: Response;
  /** Chunks handed to the reader so far. */
  readonly pulled: number;
  readonly cancelled: boolean;
}

/**
 * A response whose body is handed out one chunk per read; `stall` keeps the
 * stream open after the last chunk (a body that never ends).
 */
export function streamed(
  chunks: Uint8Array[],
  { status = 200, headers = {}, stall = false }: { status?: number; headers?: Record<string, string>; stall?: boolean } = {},
): StreamedBody {
  let pulled = 0;
  let cancelled = false;
  const body = new ReadableStream<Uint8Array>({
    pull(controller) {
      if (pulled < chunks.length) controller.enqueue(chunks[pulled++]);
      else if (!stall) controller.close();
      else return new Promise<void>(() => {});
    },
    cancel() {
      cancelled = true;
    },
  }, { highWaterMark: 0 });
  return {
    response: new Response(body, { status, headers }),
    get pulled() {
      return pulled;
    },
    get cancelled() {
      return cancelled;
    },
  };
}

export function bytes(n: number, fill = 0x61): Uint8Array<ArrayBuffer> {
  return new Uint8Array(n).fill(fill);
}

/** Signs out and forgets everything the page stored. */
export function resetAccount(): void {
  TokenStore.write(null);
  localStorage.clear();
}

/** The settled outcome of a promise, for tables of expected failures. */
export async function outcome(promise: Promise<unknown>): Promise<{ ok: true; value: unknown } | { ok: false; name: string; message: string; status?: number }> {
  try {
    return { ok: true, value: await promise };
  } catch (error) {
    const e = error as { name: string; message: string; status?: number };
    return e.status === undefined ? { ok: false, name: e.name, message: e.message } : { ok: false, name: e.name, message: e.message, status: e.status };
  }
}

/** A Storage in memory; `items` lets a test look inside. */
export function memoryStorage(): Storage & { items: Map<string, string> } {
  const items = new Map<string, string>();
  return {
    items,
    get length() {
      return items.size;
    },
    key: (i) => [...items.keys()][i] ?? null,
    getItem: (k) => items.get(k) ?? null,
    setItem: (k, v) => void items.set(k, String(v)),
    removeItem: (k) => void items.delete(k),
    clear: () => items.clear(),
  };
}
