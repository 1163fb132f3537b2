// The library's server calls and the fetch of a sticker picture. JSON calls
// go through apiRequest (no cache, no credentials, redirects refused); the
// picture is read under the account it started for, within 2 MiB.
import { abortError, ACTION_CANCELLED, isAbortError } from "../../net/abort.ts";
import { accountFetch, openAccountCall, readChunks } from "../../net/accountCall.ts";
import { apiRequest } from "../../net/api.ts";
import { ApiError, connectionFailed, NetworkError } from "../../net/errors.ts";
import { isUuid, pathId } from "../../net/ids.ts";
import { chatOrigin } from "../../net/origin.ts";
import { API_PREFIX, bearer } from "../../net/server.ts";
import { AccountGuard } from "../../net/tokens.ts";
import { joinChunks } from "../../net/transport.ts";
import { verifyImageBlob } from "../preview/registry.ts";
import { sniffImage } from "../preview/sniff.ts";
import { STILL_TEXTS, validateStillSticker } from "./checks.ts";
import {
  readSticker,
  readStickerList,
  readStickerUsage,
  STICKER_MAX_BYTES,
  STICKER_TEXTS,
  StickerDataError,
  stickerNameOf,
  stickerSourcePath,
  type Sticker,
  type StickerUsage,
} from "./records.ts";

export const PICTURE_TEXTS = {
  gone: "Стикер недоступен или удалён",
  tooLarge: "Стикер превышает 2 МБ",
  unreadable: "Не удалось прочитать стикер",
} as const;

export const STICKER_FETCH_DEADLINE_MS = 30_000;

/** GET "/stickers": the library, at most 200 stickers, newest first as the server orders them. */
export async function listMyStickers(signal?: AbortSignal | null): Promise<Sticker[]> {
  const value = await apiRequest("/stickers", { cache: "no-store", signal });
  return readStickerList(value);
}

/** GET "/stickers/usage": the library's active count and retained bytes. */
export async function getStickerUsage(signal?: AbortSignal | null): Promise<StickerUsage> {
  return readStickerUsage(await apiRequest("/stickers/usage", { cache: "no-store", signal }));
}

/**
 * POST "/stickers?name=": uploads `file` as it is, typed by its sniffed format.
 * The caller validated the file; an account change meanwhile aborts.
 */
export async function createSticker(file: Blob, name: string, signal?: AbortSignal | null): Promise<Sticker> {
  const trimmed = stickerNameOf(name);
  if (trimmed === null) throw new StickerDataError(STICKER_TEXTS.badName);
  const owner = AccountGuard.snapshot();
  const info = await sniffImage(file);
  if (signal?.aborted || !AccountGuard.isCurrent(owner)) throw abortError(ACTION_CANCELLED);
  if (info === null || (info.type !== "image/png" && info.type !== "image/webp")) throw new StickerDataError(STILL_TEXTS.wrongType);
  const body = new Blob([file], { type: info.type });
  const value = await apiRequest(`/stickers?name=${encodeURIComponent(trimmed)}`, {
    method: "POST",
    headers: { "Content-Type": info.type },
    body,
    cache: "no-store",
    signal,
  });
  return readSticker(value);
}

/** DELETE "/stickers/{id}". */
export async function deleteSticker(id: string, signal?: AbortSignal | null): Promise<void> {
  if (!isUuid(id)) throw new StickerDataError(STICKER_TEXTS.unavailable);
  await apiRequest(`/stickers/${pathId(id)}`, { method: "DELETE", cache: "no-store", signal });
}

const ignore = () => {};

/**
 * The raw bytes at `path` (an API path), at most `cap`, for the current
 * account. Shared by the still picture and the animation.
 */
export async function fetchStickerBytes(path: string, cap: number, tooLarge: string, signal?: AbortSignal | null): Promise<Uint8Array> {
  const snapshot = AccountGuard.snapshot();
  const headers = new Headers();
  if (snapshot.token !== null) headers.set("Authorization", bearer(snapshot.token));
  const call = openAccountCall(snapshot, {
    signal,
    deadlineMs: STICKER_FETCH_DEADLINE_MS,
    failure: (error) => (isAbortError(error) ? abortError() : connectionFailed()),
  });
  let response: Response | null = null;
  let reader: ReadableStreamDefaultReader<Uint8Array> | null = null;
  const refuse = () => new NetworkError(tooLarge);
  try {
    call.check();
    response = await accountFetch(call, chatOrigin + API_PREFIX + path, { method: "GET", headers });
    if (response.status < 200 || response.status > 299) throw new ApiError(PICTURE_TEXTS.gone, response.status);
    const length = response.headers.get("content-length");
    if (length !== null && /^\d+$/.test(length.trim()) && Number(length.trim()) > cap) throw refuse();
    if (response.body === null || typeof response.body.getReader !== "function") throw new NetworkError(PICTURE_TEXTS.unreadable);
    reader = response.body.getReader();
    const { chunks, total } = await readChunks(reader, call.step, cap, refuse);
    return joinChunks(chunks, total);
  } finally {
    call.close();
    if (reader) reader.cancel().catch(ignore);
    else if (response && !response.bodyUsed) response.body?.cancel().catch(ignore);
  }
}

/** The still picture of `source`: checked as an 8-bit RGBA PNG of at most 512 px, then verified. */
export async function fetchStickerPicture(source: unknown, signal?: AbortSignal | null): Promise<Blob> {
  const path = stickerSourcePath(source);
  const bytes = await fetchStickerBytes(path, STICKER_MAX_BYTES, PICTURE_TEXTS.tooLarge, signal);
  const file = new Blob([bytes as Uint8Array<ArrayBuffer>], { type: "image/png" });
  await validateStillSticker(file, true);
  const verified = await verifyImageBlob(file);
  if (verified === null) throw new StickerDataError(STILL_TEXTS.notRgba);
  if (signal?.aborted) throw abortError();
  return verified;
}
