// The device's registration with the chat server's push API. Every call names
// its token itself instead of reading the signed-in one, so the clean-up after
// a sign-out or an account change can still reach the old account.
import { isUuid, pathId } from "../../net/ids.ts";
import { isObject } from "../../net/records.ts";
import { API_PREFIX, bearer, PUSH_PATH } from "../../net/server.ts";
import { mediaType, transportFetch } from "../../net/transport.ts";
import { filterPreferences, type PushPreferences } from "./preferences.ts";
import { SerialQueue, StaleOperation } from "./queue.ts";

export const PUSH_UNAVAILABLE = "Desktop push unavailable";
export const INVALID_BINDING = "Invalid desktop binding";

/** Push answers are a few small fields. */
const ANSWER_LIMIT = 64 * 1024;

export type PushFetch = typeof transportFetch;

async function pushCall(
  origin: string,
  token: string,
  method: string,
  path: string,
  body: unknown,
  fetcher: PushFetch,
): Promise<unknown> {
  const response = await fetcher(origin + API_PREFIX + PUSH_PATH + path, {
    method,
    headers: { "Content-Type": "application/json", Authorization: bearer(token) },
    body: body === undefined ? undefined : JSON.stringify(body),
    cache: "no-store",
    maxBodyBytes: ANSWER_LIMIT,
  });
  if (response.status < 200 || response.status > 299) throw Object.assign(new Error(PUSH_UNAVAILABLE), { status: response.status });
  if (response.status === 204) return undefined;
  if (mediaType(response.headers) !== "application/json") throw new Error(PUSH_UNAVAILABLE);
  try {
    return JSON.parse(await response.text());
  } catch {
    throw new Error(PUSH_UNAVAILABLE);
  }
}

export interface PushApi {
  /** True only when the server says desktop push is set up. */
  desktopConfigured(token: string): Promise<boolean>;
  /** The receiver token of the registered device. */
  putDevice(token: string, installation: string, preferences: PushPreferences): Promise<Record<string, unknown>>;
  deleteDevice(token: string, installation: string): Promise<void>;
}

export function createPushApi(origin: () => string, fetcher: PushFetch = transportFetch): PushApi {
  return {
    async desktopConfigured(token) {
      const answer = await pushCall(origin(), token, "GET", "/status", undefined, fetcher);
      return isObject(answer) && isObject(answer.desktop) && answer.desktop.configured === true;
    },
    async putDevice(token, installation, preferences) {
      const body = { enabled: true, preferences: filterPreferences(preferences) };
      const answer = await pushCall(origin(), token, "PUT", "/desktop/devices/" + pathId(installation), body, fetcher);
      if (!isObject(answer)) throw new Error(INVALID_BINDING);
      return answer;
    },
    async deleteDevice(token, installation) {
      try {
        await pushCall(origin(), token, "DELETE", "/devices/" + pathId(installation), undefined, fetcher);
      } catch (error) {
        // Nothing registered under that installation: what the deletion wanted.
        if ((error as { status?: unknown }).status === 404) return;
        throw error;
      }
    },
  };
}

/** A receiver token as the server may hand it over: 16 to 4096 characters, no white space. */
export function isReceiverTokenText(value: unknown): value is string {
  return typeof value === "string" && value.length >= 16 && value.length <= 4096 && !/\s/.test(value);
}

export interface SyncRecord<T> {
  user: string;
  installation: string;
  token: string;
  preferences: PushPreferences;
  /** The binding context is unchanged (and whatever else the caller needs). */
  current: () => boolean;
  /** The current sign-in token of the page. */
  signedInToken: () => string | null;
  bind: (receiverToken: string) => Promise<T>;
}

/** Server registrations, one at a time, with what each token registered. */
export class RegistrationQueue {
  #epoch = 0;
  readonly #queue = new SerialQueue();
  readonly #byToken = new Map<string, Set<string>>();
  readonly #api: PushApi;

  constructor(api: PushApi) {
    this.#api = api;
  }

  /** Every running sync ends without effect. */
  invalidate(): void {
    this.#epoch += 1;
  }

  /** The installations recorded for a token (for tests and the clean-up). */
  installations(token: string): string[] {
    return [...(this.#byToken.get(token) ?? [])];
  }

  /**
   * Deletes every registration made with the token, and `installation` too.
   * The token is forgotten before the first deletion, so a failed one is never tried again.
   */
  unregister(token: string, installation?: string | null): Promise<void> {
    const all = new Set(this.#byToken.get(token) ?? []);
    if (isUuid(installation)) all.add(installation);
    this.#byToken.delete(token);
    return this.#queue.run(async () => {
      let first: unknown = null;
      for (const id of all) {
        try {
          await this.#api.deleteDevice(token, id);
        } catch (error) {
          first ??= error;
        }
      }
      if (first !== null) throw first;
    });
  }

  teardown(token: string, installation?: string | null): Promise<void> {
    this.invalidate();
    return this.unregister(token, installation);
  }

  /** Registers the device and binds the receiver; undefined when there was nothing to do. */
  sync<T>(record: SyncRecord<T>): Promise<T | undefined> {
    this.invalidate();
    const epoch = this.#epoch;
    const valid = () => this.#epoch === epoch && record.signedInToken() === record.token && record.current();
    return this.#queue.run(async () => {
      if (!valid() || !isUuid(record.user) || !isUuid(record.installation) || record.preferences.desktop !== true) return undefined;
      let installations = this.#byToken.get(record.token);
      if (!installations) this.#byToken.set(record.token, (installations = new Set()));
      installations.add(record.installation);
      const answer = await this.#api.putDevice(record.token, record.installation, record.preferences);
      try {
        if (!valid()) throw new StaleOperation();
        const receiverToken = answer.receiver_token;
        if (answer.enabled !== true || !isReceiverTokenText(receiverToken)) throw new Error(INVALID_BINDING);
        const result = await record.bind(receiverToken);
        if (!valid()) throw new StaleOperation();
        return result;
      } finally {
        delete answer.receiver_token;
      }
    });
  }
}
