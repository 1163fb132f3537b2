// The chat server's side of video circles: the upload of a recording and the
// authenticated fetch of a circle's video or poster. Both run for the account
// they started for, refuse redirects, and count every body against its cap.
import { abortError } from "../../net/abort.ts";
import { openAccountCall, readChunks, type AccountCall } from "../../net/accountCall.ts";
import { ApiError, NetworkError } from "../../net/errors.ts";
import { isUuid, pathId } from "../../net/ids.ts";
import { chatOrigin } from "../../net/origin.ts";
import { BODY_PIECE_LIMIT, parseJson } from "../../net/receipts/request.ts";
import { readVideoCircleMeta, type VideoCircleMeta, type VideoCircleRef } from "../../net/relay/records.ts";
import { API_PREFIX, bearer } from "../../net/server.ts";
import { AccountGuard, type AccountSnapshot } from "../../net/tokens.ts";
import { joinChunks } from "../../net/transport.ts";
import type { ChatTarget } from "../../net/upload.ts";
import { CIRCLE_RECORDING_MAX_BYTES, CIRCLE_TEXTS } from "./limits.ts";

export const UPLOAD_DEADLINE_MS = 120_000;
export const UPLOAD_ANSWER_CAP = 16_384;
export const MEDIA_DEADLINE_MS = 30_000;

const RECORDING_TYPE = /^video\/(mp4|webm)(;\s*codecs=[A-Za-z0-9.]+(,[A-Za-z0-9.]+)?)?$/;

export function isRecordingType(type: string): boolean {
  return RECORDING_TYPE.test(type);
}

const ignore = () => {};

function signedIn(): AccountSnapshot {
  const snapshot = AccountGuard.snapshot();
  if (snapshot.token === null) throw new Error(CIRCLE_TEXTS.signIn);
  return snapshot;
}

function openCall(snapshot: AccountSnapshot, signal: AbortSignal | null | undefined, deadlineMs: number): AccountCall {
  return openAccountCall(snapshot, {
    signal,
    deadlineMs,
    failure: (error) => (error instanceof Error && error.name === "AbortError" ? abortError() : new NetworkError(CIRCLE_TEXTS.unavailable)),
  });
}

/** The body of `response`, at most `cap` bytes in fewer than BODY_PIECE_LIMIT pieces. */
async function readCapped(call: AccountCall, response: Response, cap: number, tooLarge: () => Error): Promise<Uint8Array> {
  const length = response.headers.get("content-length");
  if (length !== null && (!/^\d+$/.test(length.trim()) || Number(length.trim()) > cap)) throw tooLarge();
  if (response.body === null) throw new NetworkError(CIRCLE_TEXTS.empty);
  const reader = response.body.getReader();
  try {
    const { chunks, total } = await readChunks(reader, call.step, cap, tooLarge, BODY_PIECE_LIMIT - 1);
    return joinChunks(chunks, total);
  } finally {
    reader.cancel().catch(ignore);
  }
}

async function send(call: AccountCall, url: string, init: RequestInit): Promise<Response> {
  const pending = fetch(url, { ...init, credentials: "omit", cache: "no-store", redirect: "error", signal: call.signal });
  pending.then((late) => {
    if (call.signal.aborted) late.body?.cancel().catch(ignore);
  }, ignore);
  const response = await call.step(pending);
  if (response.redirected) throw new NetworkError(CIRCLE_TEXTS.unavailable);
  return response;
}

function chatQuery(chat: ChatTarget | unknown): string {
  const c = chat as Record<string, unknown> | null;
  const keys = c && typeof c === "object" ? Object.keys(c) : [];
  if (keys.length === 1 && keys[0] === "channelId" && isUuid(c!.channelId)) return "channel_id=" + pathId(c!.channelId as string);
  if (keys.length === 1 && keys[0] === "conversationId" && isUuid(c!.conversationId)) return "conversation_id=" + pathId(c!.conversationId as string);
  throw new Error(CIRCLE_TEXTS.badChat);
}

/** Uploads a recorded circle; the answer is the circle record (attachment form). */
export async function uploadVideoCircle(file: Blob, chat: ChatTarget, signal?: AbortSignal | null): Promise<VideoCircleMeta> {
  const query = chatQuery(chat);
  if (!(file instanceof Blob) || file.size < 1 || file.size > CIRCLE_RECORDING_MAX_BYTES || !isRecordingType(file.type)) {
    throw new Error(CIRCLE_TEXTS.badRecording);
  }
  const snapshot = signedIn();
  const call = openCall(snapshot, signal, UPLOAD_DEADLINE_MS);
  try {
    call.check();
    const headers = { Authorization: bearer(snapshot.token!), "Content-Type": file.type };
    const response = await send(call, `${chatOrigin}${API_PREFIX}/video-circles/upload?${query}`, { method: "POST", headers, body: file });
    if (!response.ok) {
      response.body?.cancel().catch(ignore);
      throw new ApiError(CIRCLE_TEXTS.uploadFailed, response.status);
    }
    const bad = () => new Error(CIRCLE_TEXTS.badAnswer);
    const bytes = await readCapped(call, response, UPLOAD_ANSWER_CAP, bad);
    const record = readVideoCircleMeta(parseJson(bytes), true);
    if (record === null) throw bad();
    return record;
  } finally {
    call.close();
  }
}

/** The file path of a circle's reference. */
export function mediaPath(ref: VideoCircleRef): string {
  if (ref.kind === "attachment") return `/files/${pathId(ref.id)}`;
  if (ref.kind === "retained") return `/retained-media/${pathId(ref.binding_id)}`;
  return `/scheduled-messages/${pathId(ref.scheduled_id)}/media/${pathId(ref.binding_id)}`;
}

export interface CircleMediaOptions {
  signal?: AbortSignal | null;
  deadlineMs?: number;
}

/**
 * The circle's video ("video") or poster ("poster"), exactly the size the
 * record states, typed "video/mp4" or "image/jpeg".
 */
export async function fetchCircleMedia(
  ref: VideoCircleRef,
  meta: Pick<VideoCircleMeta, "size" | "poster_size">,
  part: "video" | "poster",
  { signal, deadlineMs = MEDIA_DEADLINE_MS }: CircleMediaOptions = {},
): Promise<Blob> {
  const snapshot = signedIn();
  const cap = part === "video" ? meta.size : meta.poster_size;
  const call = openCall(snapshot, signal, deadlineMs);
  try {
    call.check();
    const path = mediaPath(ref) + (part === "poster" ? "/video-circle-poster" : "");
    const response = await send(call, chatOrigin + API_PREFIX + path, { method: "GET", headers: { Authorization: bearer(snapshot.token!) } });
    if (!response.ok) {
      response.body?.cancel().catch(ignore);
      throw new NetworkError(CIRCLE_TEXTS.unavailable);
    }
    const bytes = await readCapped(call, response, cap, () => new NetworkError(CIRCLE_TEXTS.tooLarge));
    if (bytes.byteLength !== cap) throw new NetworkError(CIRCLE_TEXTS.wrongSize);
    return new Blob([bytes as Uint8Array<ArrayBuffer>], { type: part === "video" ? "video/mp4" : "image/jpeg" });
  } finally {
    call.close();
  }
}
