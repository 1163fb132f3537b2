// The pack transport: bearer token, no credentials, no cache, redirects
// refused, 30 s (65 s with a file body), dead with the account it started
// for, and every answer counted against a 2 MiB cap in fewer than 8,192 pieces.
import { abortError, isAbortError } from "../../net/abort.ts";
import { openAccountCall, readChunks } from "../../net/accountCall.ts";
import { ApiError, connectionFailed } from "../../net/errors.ts";
import { isUuid, pathId } from "../../net/ids.ts";
import { chatOrigin } from "../../net/origin.ts";
import { parseJson, BODY_PIECE_LIMIT } from "../../net/receipts/request.ts";
import { API_PREFIX, bearer } from "../../net/server.ts";
import { joinChunks } from "../../net/transport.ts";
import { AccountGuard } from "../../net/tokens.ts";
import { sniffImageBytes } from "../preview/sniff.ts";
import {
  PACK_STICKER_LIMIT,
  PackDataError,
  STICKER_BYTES_LIMIT,
  STICKER_SIDE_LIMIT,
  readFriends,
  readIncomingOffers,
  readOffer,
  readOfferSummary,
  readOutgoingOffers,
  readPack,
  readPackList,
  readPackStickers,
  stickerSourcePath,
  type Offer,
  type OfferSummary,
  type Pack,
  type PackSticker,
  type PackSummary,
  type Person,
  type StickerSource,
} from "./records.ts";

export const PACK_CALL_DEADLINE_MS = 30_000;
export const PACK_FILE_DEADLINE_MS = 65_000;
export const PACK_ANSWER_CAP = 2_097_152;
export const STICKER_UNAVAILABLE = "Стикер недоступен";

type Method = "GET" | "POST" | "PUT" | "DELETE";

export interface PackCall {
  method: Method;
  path: string;
  /** A JSON value, or a file sent as it is. */
  body?: unknown;
  signal?: AbortSignal | null;
}

const ignore = () => {};
const dataError = () => new PackDataError();

/** The answer's bytes: empty for 204, otherwise a non-empty capped body. */
export async function packFetch(call: PackCall): Promise<Uint8Array> {
  const owner = AccountGuard.snapshot();
  if (owner.token === null) throw dataError();
  const headers = new Headers({ Authorization: bearer(owner.token) });
  const file = call.body instanceof Blob;
  let body: BodyInit | undefined;
  if (file) {
    body = call.body as Blob;
    headers.set("Content-Type", (call.body as Blob).type || "application/octet-stream");
  } else if (call.body !== undefined) {
    body = JSON.stringify(call.body);
    headers.set("Content-Type", "application/json");
  }
  const request = openAccountCall(owner, {
    signal: call.signal,
    deadlineMs: file ? PACK_FILE_DEADLINE_MS : PACK_CALL_DEADLINE_MS,
    failure: (error) => (isAbortError(error) ? abortError() : connectionFailed()),
  });
  let response: Response | null = null;
  let reader: ReadableStreamDefaultReader<Uint8Array> | null = null;
  try {
    request.check();
    const pending = fetch(chatOrigin + API_PREFIX + call.path, {
      method: call.method,
      headers,
      body,
      credentials: "omit",
      cache: "no-store",
      redirect: "error",
      signal: request.signal,
    });
    pending.then((late) => {
      if (request.signal.aborted) late.body?.cancel().catch(ignore);
    }, ignore);
    response = await request.step(pending);
    if (response.redirected) throw connectionFailed();
    if (!response.ok) throw new ApiError(STICKER_UNAVAILABLE, response.status);
    if (response.status === 204) return new Uint8Array(0);
    const length = response.headers.get("content-length");
    if (length !== null && (!/^\d+$/.test(length.trim()) || Number(length.trim()) > PACK_ANSWER_CAP)) throw dataError();
    if (response.body === null) throw dataError();
    reader = response.body.getReader();
    const { chunks, total } = await readChunks(reader, request.step, PACK_ANSWER_CAP, dataError, BODY_PIECE_LIMIT - 1);
    if (total === 0) throw dataError();
    return joinChunks(chunks, total);
  } finally {
    request.close();
    if (reader) reader.cancel().catch(ignore);
    else if (response && !response.bodyUsed) response.body?.cancel().catch(ignore);
  }
}

/** A JSON call; 204 reads as an empty object. */
export async function packJson(call: PackCall): Promise<unknown> {
  const bytes = await packFetch(call);
  if (bytes.byteLength === 0) return {};
  const value = parseJson(bytes);
  if (value === undefined) throw dataError();
  return value;
}

const signalOnly = (signal?: AbortSignal | null) => ({ signal });

export async function listPacks(signal?: AbortSignal | null): Promise<readonly PackSummary[]> {
  return readPackList(await packJson({ method: "GET", path: "/sticker-packs", ...signalOnly(signal) }));
}

export async function getPack(packId: string, signal?: AbortSignal | null): Promise<Pack> {
  return readPack(await packJson({ method: "GET", path: `/sticker-packs/${pathId(packId)}`, signal }));
}

function stickerIds(ids: readonly string[]): string[] {
  if (!Array.isArray(ids) || ids.length > PACK_STICKER_LIMIT || !ids.every(isUuid)) throw dataError();
  if (new Set(ids.map((i) => i.toLowerCase())).size !== ids.length) throw dataError();
  return [...ids];
}

export async function updatePack(
  packId: string,
  change: { revision: number; title: string; sticker_ids: readonly string[] },
  signal?: AbortSignal | null,
): Promise<Pack> {
  if (!Number.isSafeInteger(change.revision) || change.revision < 1) throw dataError();
  const body = { revision: change.revision, title: change.title.trim(), sticker_ids: stickerIds(change.sticker_ids) };
  return readPack(await packJson({ method: "PUT", path: `/sticker-packs/${pathId(packId)}`, body, signal }));
}

export async function deletePack(packId: string, revision: number, signal?: AbortSignal | null): Promise<void> {
  if (!Number.isSafeInteger(revision) || revision < 1) throw dataError();
  await packFetch({ method: "DELETE", path: `/sticker-packs/${pathId(packId)}?revision=${revision}`, signal });
}

export async function listPackStickers(signal?: AbortSignal | null): Promise<readonly PackSticker[]> {
  return readPackStickers(await packJson({ method: "GET", path: "/stickers", signal }));
}

export async function listIncomingOffers(signal?: AbortSignal | null): Promise<readonly OfferSummary[]> {
  return readIncomingOffers(await packJson({ method: "GET", path: "/sticker-pack-shares", signal }));
}

export async function listOutgoingOffers(packId: string, signal?: AbortSignal | null): Promise<readonly OfferSummary[]> {
  return readOutgoingOffers(await packJson({ method: "GET", path: `/sticker-packs/${pathId(packId)}/shares`, signal }));
}

export async function getOffer(shareId: string, signal?: AbortSignal | null): Promise<Offer> {
  return readOffer(await packJson({ method: "GET", path: `/sticker-pack-shares/${pathId(shareId)}`, signal }));
}

export async function offerPack(packId: string, revision: number, recipientId: string, signal?: AbortSignal | null): Promise<OfferSummary> {
  if (!Number.isSafeInteger(revision) || revision < 1 || !isUuid(recipientId)) throw dataError();
  const body = { revision, recipient_id: recipientId };
  return readOfferSummary(await packJson({ method: "POST", path: `/sticker-packs/${pathId(packId)}/shares`, body, signal }));
}

export async function withdrawOffer(shareId: string, signal?: AbortSignal | null): Promise<void> {
  await packFetch({ method: "DELETE", path: `/sticker-pack-shares/${pathId(shareId)}`, signal });
}

export async function listFriends(selfId: string | null, signal?: AbortSignal | null): Promise<readonly Person[]> {
  return readFriends(await packJson({ method: "GET", path: "/social/overview", signal }), selfId);
}

export const POSTER_TEXTS = {
  notPng: "Редактор должен вернуть PNG до 512 px",
  notRgba: "Нужен настоящий восьмибитный RGBA PNG стикер",
  tooLarge: "Стикер должен быть не больше 2 МБ",
} as const;

/**
 * The rule every sticker picture shown meets: a still 8-bit RGBA PNG of at
 * most 512 pixels per side and 2 MiB. Gives the blob typed "image/png".
 */
export function checkStickerPng(bytes: Uint8Array): Blob {
  if (bytes.byteLength < 1 || bytes.byteLength > STICKER_BYTES_LIMIT) throw new TypeError(POSTER_TEXTS.tooLarge);
  const info = sniffImageBytes(bytes);
  if (!info || info.type !== "image/png" || info.frames !== 1 || info.width > STICKER_SIDE_LIMIT || info.height > STICKER_SIDE_LIMIT) {
    throw new TypeError(POSTER_TEXTS.notPng);
  }
  if (bytes[24] !== 8 || bytes[25] !== 6) throw new TypeError(POSTER_TEXTS.notRgba);
  return new Blob([bytes as BlobPart], { type: "image/png" });
}

/** A sticker's still picture from its source, checked before anyone decodes it. */
export async function fetchPoster(source: StickerSource, signal?: AbortSignal | null): Promise<Blob> {
  const path = stickerSourcePath(source);
  return checkStickerPng(await packFetch({ method: "GET", path, signal }));
}
