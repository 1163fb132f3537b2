// The saved list, retained media and forward targets over the relay
// transport: bearer token, no cache, no credentials, redirects refused, a
// 60 s limit, every body counted against the call's cap, and each call bound
// to the account it started for.
import { abortError } from "../abort.ts";
import { readChannel, readSpace, type ChannelRecord, type SpaceRecord } from "../communityRecords.ts";
import { ApiError, NetworkError } from "../errors.ts";
import { isUuid, pathId } from "../ids.ts";
import { parseJson, receiptFetch } from "../receipts/request.ts";
import { RELAY_ACCOUNT_CHANGED, RELAY_TEXTS, RelayDataError, type RelayTarget } from "../receipts/relay.ts";
import { isObject } from "../records.ts";
import { AccountGuard, type AccountSnapshot } from "../tokens.ts";
import { verifyImageBlob } from "../../media/preview/registry.ts";
import { isSavedCursor, readRetainedMedia, readSavedPage, SAVED_TEXTS, type RetainedMedia, type SavedPage } from "./records.ts";

export const RELAY_CALL_DEADLINE_MS = 60_000;
export const SAVED_PAGE_CAP = 2_097_152;
export const DELETE_CAP = 1024;
/** Lists read for the forward targets (spaces, the social overview, a space's channels). */
export const TARGET_LIST_CAP = 4_194_304;
export const SAVED_PAGE_DEFAULT = 50;
export const SAVED_PAGE_MAX = 100;
export const MAX_TARGET_SPACES = 100;
export const MAX_TARGET_CONVERSATIONS = 2000;
export const MAX_SPACE_CHANNELS = 1000;
export const MAX_TARGETS_LISTED = 5000;
export const CHANNEL_FETCH_CONCURRENCY = 3;

export const TARGET_TEXTS = {
  tooMany: "Слишком много получателей",
  badChannels: "Некорректный список каналов",
} as const;

export interface RelayCall {
  method: "GET" | "POST" | "DELETE";
  path: string;
  cap: number;
  body?: unknown;
  /** A lookup: 404 answers null. */
  lookup?: boolean;
  signal?: AbortSignal | null;
}

/** The answer's body bytes; null for a lookup the server answered 404; empty for 204. */
export async function relayCall(call: RelayCall, owner: AccountSnapshot = AccountGuard.snapshot()): Promise<Uint8Array | null> {
  const answer = await receiptFetch({
    method: call.method,
    path: call.path,
    body: call.body === undefined ? undefined : JSON.stringify(call.body),
    snapshot: owner,
    signal: call.signal,
    deadlineMs: RELAY_CALL_DEADLINE_MS,
    cap: call.cap,
    tooLarge: () => new NetworkError(RELAY_TEXTS.tooLarge),
    accountChanged: RELAY_ACCOUNT_CHANGED,
  });
  if (call.lookup && answer.status === 404) return null;
  if (answer.status < 200 || answer.status > 299) throw new ApiError(RELAY_TEXTS.unavailable, answer.status);
  if (answer.status === 204) return new Uint8Array(0);
  if (!answer.hasBody) throw new NetworkError(RELAY_TEXTS.empty);
  return answer.bytes;
}

/** Runs `work` for the current account: the snapshot is tested before and after. */
export async function withAccount<T>(signal: AbortSignal | null | undefined, work: (owner: AccountSnapshot) => Promise<T>): Promise<T> {
  const owner = AccountGuard.snapshot();
  const check = () => {
    if (signal?.aborted || !AccountGuard.isCurrent(owner)) throw abortError(RELAY_ACCOUNT_CHANGED);
  };
  check();
  const result = await work(owner);
  check();
  return result;
}

async function getJson(path: string, cap: number, owner: AccountSnapshot, signal: AbortSignal | null | undefined, bad: string): Promise<unknown> {
  const bytes = (await relayCall({ method: "GET", path, cap, signal }, owner))!;
  if (bytes.byteLength === 0) throw new NetworkError(RELAY_TEXTS.empty);
  const value = parseJson(bytes);
  if (value === undefined) throw new RelayDataError(bad);
  return value;
}

// ---- saved list ----------------------------------------------------------------------

export interface ListSavedOptions {
  before?: string | null;
  limit?: number;
  signal?: AbortSignal | null;
}

/** A page of "Избранное", newest first, from `before` on. */
export function listSaved({ before = null, limit = SAVED_PAGE_DEFAULT, signal }: ListSavedOptions = {}): Promise<SavedPage> {
  if (!Number.isSafeInteger(limit) || limit < 1 || limit > SAVED_PAGE_MAX) return Promise.reject(new RelayDataError(SAVED_TEXTS.badPage));
  if (before !== null && !isSavedCursor(before)) return Promise.reject(new RelayDataError(SAVED_TEXTS.badPage));
  const query = new URLSearchParams({ limit: String(limit) });
  if (before !== null) query.set("before", before);
  return withAccount(signal, async (owner) => readSavedPage(await getJson(`/saved/messages?${query}`, SAVED_PAGE_CAP, owner, signal, SAVED_TEXTS.badPage), limit));
}

/** Removes a message of "Избранное". */
export function deleteSaved(id: string, signal?: AbortSignal | null): Promise<void> {
  if (!isUuid(id)) return Promise.reject(new RelayDataError(SAVED_TEXTS.badMessage));
  return withAccount(signal, async (owner) => {
    await relayCall({ method: "DELETE", path: `/saved/messages/${pathId(id)}`, cap: DELETE_CAP, signal }, owner);
  });
}

const RETAINED_CAPS = { voice: 8_388_608, sticker: 2_097_152, file: 20_971_520 } as const;

/**
 * The bytes of a retained media item. The length must be the item's size.
 * Only a sticker that passes the picture check keeps its type; everything
 * else is application/octet-stream, so no server-typed page can come alive.
 */
export function fetchRetainedMedia(value: RetainedMedia | unknown, signal?: AbortSignal | null): Promise<Blob> {
  let item: RetainedMedia;
  try {
    item = readRetainedMedia(value);
  } catch (error) {
    return Promise.reject(error);
  }
  return withAccount(signal, async (owner) => {
    const cap = Math.min(item.size, RETAINED_CAPS[item.kind]);
    let bytes: Uint8Array;
    try {
      bytes = (await relayCall({ method: "GET", path: `/retained-media/${pathId(item.binding_id)}`, cap, signal }, owner))!;
    } catch (error) {
      if (error instanceof NetworkError && error.message === RELAY_TEXTS.tooLarge) throw new RelayDataError(SAVED_TEXTS.wrongSize);
      throw error;
    }
    if (bytes.byteLength !== item.size) throw new RelayDataError(SAVED_TEXTS.wrongSize);
    const part = bytes as Uint8Array<ArrayBuffer>;
    const raw = new Blob([part]);
    const verified = item.kind === "sticker" ? await verifyImageBlob(raw) : null;
    return verified !== null && verified.type === item.media_type ? verified : new Blob([part], { type: "application/octet-stream" });
  });
}

// ---- forward targets ------------------------------------------------------------------

export interface ForwardTarget {
  readonly key: string;
  readonly label: string;
  readonly description: string;
  readonly target: RelayTarget;
}

function readList(value: unknown, max: number, bad: string, tooMany: string): unknown[] {
  if (!Array.isArray(value)) throw new RelayDataError(bad);
  if (value.length > max) throw new RelayDataError(tooMany);
  return value;
}

function conversationTarget(value: unknown): ForwardTarget {
  if (!isObject(value) || !isUuid(value.id) || !isObject(value.user)) throw new RelayDataError(RELAY_TEXTS.badTargets);
  const name = value.user.display_name || value.user.username;
  const group = value.is_group === true;
  const label = typeof name === "string" && name.length > 0 ? name.slice(0, 120) : group && typeof value.title === "string" ? value.title : "Собеседник";
  const id = value.id.toLowerCase();
  return {
    key: `direct:${id}`,
    label,
    description: group ? "Группа" : "Личная переписка",
    target: { kind: "direct", conversation_id: id },
  };
}

async function spaceChannels(space: SpaceRecord, owner: AccountSnapshot, signal?: AbortSignal | null): Promise<ForwardTarget[]> {
  let value: unknown;
  try {
    value = await getJson(`/spaces/${pathId(space.id)}/channels`, TARGET_LIST_CAP, owner, signal, TARGET_TEXTS.badChannels);
  } catch (error) {
    if (error instanceof ApiError && (error.status === 403 || error.status === 404)) return [];
    throw error;
  }
  let channels: ChannelRecord[];
  try {
    channels = readList(value, MAX_SPACE_CHANNELS, TARGET_TEXTS.badChannels, TARGET_TEXTS.badChannels).map(readChannel);
  } catch {
    throw new RelayDataError(TARGET_TEXTS.badChannels);
  }
  return channels
    .filter((channel) => channel.kind === "text" && channel.permissions?.send_messages !== false)
    .map((channel) => {
      const id = channel.id.toLowerCase();
      return { key: `channel:${id}`, label: `#${channel.name}`, description: space.name, target: { kind: "channel", channel_id: id } };
    });
}

/** Everyone a copy can go to: the personal conversations, then every text channel the user may write in. */
export function loadForwardTargets(signal?: AbortSignal | null): Promise<ForwardTarget[]> {
  return withAccount(signal, async (owner) => {
    const [spacesValue, overview] = await Promise.all([
      getJson("/spaces", TARGET_LIST_CAP, owner, signal, RELAY_TEXTS.badTargets),
      getJson("/social/overview", TARGET_LIST_CAP, owner, signal, RELAY_TEXTS.badTargets),
    ]);
    const spaces = readList(spacesValue, MAX_TARGET_SPACES, RELAY_TEXTS.badTargets, TARGET_TEXTS.tooMany).map(readSpace);
    if (!isObject(overview)) throw new RelayDataError(RELAY_TEXTS.badTargets);
    const targets = readList(overview.conversations, MAX_TARGET_CONVERSATIONS, RELAY_TEXTS.badTargets, TARGET_TEXTS.tooMany).map(conversationTarget);
    const perSpace: ForwardTarget[][] = new Array(spaces.length);
    let next = 0;
    const worker = async () => {
      while (next < spaces.length) {
        const at = next++;
        perSpace[at] = await spaceChannels(spaces[at], owner, signal);
      }
    };
    await Promise.all(Array.from({ length: Math.min(CHANNEL_FETCH_CONCURRENCY, spaces.length) }, worker));
    for (const list of perSpace) {
      targets.push(...list);
      if (targets.length > MAX_TARGETS_LISTED) throw new RelayDataError(TARGET_TEXTS.tooMany);
    }
    const seen = new Set<string>();
    return targets.filter((t) => !seen.has(t.key) && seen.add(t.key));
  });
}
