// Community emoji and sounds: the asset calls and the media read, each body
// capped and typed before anything looks at it.
import { abortError, isAbortError } from "./abort.ts";
import { openAccountCall } from "./accountCall.ts";
import { apiRequest } from "./api.ts";
import { ApiError, NetworkError } from "./errors.ts";
import { pathId } from "./ids.ts";
import { chatOrigin } from "./origin.ts";
import { isObject } from "./records.ts";
import { API_PREFIX, bearer } from "./server.ts";
import { AccountGuard } from "./tokens.ts";
import { joinChunks, mediaType } from "./transport.ts";

export type AssetKind = "emoji" | "sound";

export interface CommunityAssetRecord {
  id: string;
  space_id: string;
  name: string;
}

export const COMMUNITY_MEDIA_LIMIT = 2_097_152;
export const COMMUNITY_MEDIA_DEADLINE_MS = 20_000;
export const ASSET_LIST_LIMIT = 200;

export const MEDIA_TEXTS = {
  accountChanged: "Учётная запись изменилась",
  gone: "Медиа больше недоступно",
  badType: "Неверный формат медиа",
  unavailable: "Медиа недоступно",
} as const;
export const BAD_ASSET_DATA = "Некорректные данные набора эмодзи";

const ASSET_ID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const ASSET_NAME = /^[a-z0-9_]{2,32}$/;
const ASSET_KEYS = new Set(["id", "space_id", "name", "kind", "created_at", "content_type", "size_bytes"]);

/** A community asset from the server, or null for a record that fails its rules. */
export function readCommunityAsset(value: unknown): CommunityAssetRecord | null {
  if (!isObject(value)) return null;
  for (const key of Object.keys(value)) if (!ASSET_KEYS.has(key)) return null;
  const { id, space_id, name } = value as Record<string, unknown>;
  if (typeof id !== "string" || !ASSET_ID.test(id)) return null;
  if (typeof space_id !== "string" || !ASSET_ID.test(space_id)) return null;
  if (typeof name !== "string" || !ASSET_NAME.test(name)) return null;
  return { id, space_id, name };
}

/** The `items` of an asset list; malformed records are dropped, a malformed answer refused. */
export function readAssetList(body: unknown, spaceId?: string): CommunityAssetRecord[] {
  if (!isObject(body) || !Array.isArray((body as { items?: unknown }).items)) throw new ApiError(BAD_ASSET_DATA, 200);
  const items: CommunityAssetRecord[] = [];
  for (const raw of (body as { items: unknown[] }).items.slice(0, ASSET_LIST_LIMIT)) {
    const asset = readCommunityAsset(raw);
    if (asset && (spaceId === undefined || asset.space_id === spaceId)) items.push(asset);
  }
  return items;
}

/** The community a channel belongs to. */
export async function readAssetScope(channelId: string, signal?: AbortSignal | null): Promise<string> {
  const body = await apiRequest(`/channels/${pathId(channelId)}/asset-scope`, { signal });
  const spaceId = isObject(body) ? (body as { space_id?: unknown }).space_id : undefined;
  if (typeof spaceId !== "string" || !ASSET_ID.test(spaceId)) throw new ApiError(BAD_ASSET_DATA, 200);
  return spaceId;
}

export async function listCommunityAssets(spaceId: string, kind: AssetKind, signal?: AbortSignal | null): Promise<CommunityAssetRecord[]> {
  const body = await apiRequest(`/spaces/${pathId(spaceId)}/assets?kind=${kind}`, { signal });
  return readAssetList(body, spaceId);
}

export async function uploadCommunityAsset(spaceId: string, kind: AssetKind, name: string, file: Blob): Promise<void> {
  const type = file.type || "application/octet-stream";
  await apiRequest(`/spaces/${pathId(spaceId)}/assets?kind=${kind}&name=${encodeURIComponent(name)}`, {
    method: "POST",
    body: file,
    headers: { "Content-Type": type },
  });
}

export async function renameCommunityAsset(spaceId: string, id: string, name: string): Promise<void> {
  await apiRequest(`/spaces/${pathId(spaceId)}/assets/${pathId(id)}`, { method: "PATCH", body: JSON.stringify({ name }) });
}

export async function deleteCommunityAsset(spaceId: string, id: string): Promise<void> {
  await apiRequest(`/spaces/${pathId(spaceId)}/assets/${pathId(id)}`, { method: "DELETE" });
}

const ignore = () => {};

/**
 * The media of one asset as a blob of its checked type ("image/png" or
 * "audio/wav"). The bytes are only counted here; pictures still go through
 * the preview pipeline's check before they are shown.
 */
export async function fetchCommunityMedia(spaceId: string, id: string, signal?: AbortSignal | null): Promise<Blob> {
  const path = `/spaces/${pathId(spaceId)}/assets/${pathId(id)}/media`;
  const snapshot = AccountGuard.snapshot();
  const call = openAccountCall(snapshot, {
    signal,
    deadlineMs: COMMUNITY_MEDIA_DEADLINE_MS,
    accountChanged: MEDIA_TEXTS.accountChanged,
    failure: (error) => (isAbortError(error) ? abortError(MEDIA_TEXTS.accountChanged) : new NetworkError(MEDIA_TEXTS.unavailable)),
  });
  let reader: ReadableStreamDefaultReader<Uint8Array> | null = null;
  let response: Response | null = null;
  const stale = () => {
    if (!AccountGuard.isCurrent(snapshot) || signal?.aborted) throw abortError(MEDIA_TEXTS.accountChanged);
  };
  try {
    const headers = new Headers();
    if (snapshot.token !== null) headers.set("Authorization", bearer(snapshot.token));
    response = await call.step(
      fetch(chatOrigin + API_PREFIX + path, { headers, cache: "no-store", credentials: "omit", redirect: "error", signal: call.signal }),
    );
    stale();
    if (response.status < 200 || response.status > 299) throw new ApiError(MEDIA_TEXTS.gone, response.status);
    const type = mediaType(response.headers);
    if (type !== "image/png" && type !== "audio/wav") throw new ApiError(MEDIA_TEXTS.badType, response.status);
    const length = response.headers.get("content-length");
    if (length !== null && (!/^\d+$/.test(length.trim()) || Number(length.trim()) > COMMUNITY_MEDIA_LIMIT)) {
      throw new NetworkError(MEDIA_TEXTS.unavailable);
    }
    if (response.body === null) throw new NetworkError(MEDIA_TEXTS.unavailable);
    reader = response.body.getReader();
    const chunks: Uint8Array[] = [];
    let total = 0;
    for (;;) {
      let piece: ReadableStreamReadResult<Uint8Array>;
      try {
        piece = await call.step(reader.read());
      } catch (error) {
        if (isAbortError(error)) throw new NetworkError(MEDIA_TEXTS.unavailable);
        throw error;
      }
      if (!AccountGuard.isCurrent(snapshot) || signal?.aborted) throw new NetworkError(MEDIA_TEXTS.unavailable);
      if (piece.done) break;
      total += piece.value.byteLength;
      if (total > COMMUNITY_MEDIA_LIMIT) throw new NetworkError(MEDIA_TEXTS.unavailable);
      chunks.push(piece.value);
    }
    if (total === 0) throw new NetworkError(MEDIA_TEXTS.unavailable);
    return new Blob([joinChunks(chunks, total) as BlobPart], { type });
  } finally {
    call.close();
    if (reader) reader.cancel().catch(ignore);
    else if (response && !response.bodyUsed) response.body?.cancel().catch(ignore);
  }
}
