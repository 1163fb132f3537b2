// Voice notes to and from the chat server: the upload of a recording and the
// fetch of a note's audio, both tied to the account that started them and
// both reading bodies within fixed caps.
import { abortError, isAbortError } from "../../net/abort.ts";
import { openAccountCall, readChunks, type AccountCall } from "../../net/accountCall.ts";
import { connectionFailed, NetworkError } from "../../net/errors.ts";
import { isUuid, pathId } from "../../net/ids.ts";
import { chatOrigin } from "../../net/origin.ts";
import { bearer } from "../../net/server.ts";
import { AccountGuard } from "../../net/tokens.ts";
import { declaredLength } from "../../net/transport.ts";
import { VOICE_NOTE_MAX_BYTES } from "./chunks.ts";
import { readVoiceNote, VOICE_NOTE_TYPE, type VoiceNote } from "./record.ts";

export const VOICE_UPLOAD_TYPES: readonly string[] = Object.freeze([
  "audio/webm",
  "audio/webm;codecs=opus",
  "audio/mp4",
  "audio/mp4;codecs=mp4a.40.2",
]);
export const VOICE_UPLOAD_DEADLINE_MS = 60_000;
export const VOICE_FETCH_DEADLINE_MS = 60_000;
export const VOICE_ANSWER_MAX_BYTES = 16_384;
/** A body in this many pieces or more is refused, whatever its size. */
export const MAX_BODY_PIECES = 8_192;

export const CANCELLED = "Отменено";
export const SIGN_IN_FIRST = "Войдите в аккаунт";
export const INVALID_CHAT = "Неверный чат";
export const INVALID_AUDIO_FILE = "Неверный аудиофайл";
export const UPLOAD_FAILED = "Не удалось загрузить голосовое сообщение";
export const INVALID_VOICE_ANSWER = "Неверный ответ голосового сервера";
export const INVALID_VOICE_NOTE = "Неверное голосовое сообщение";
export const AUDIO_UNAVAILABLE = "Не удалось получить аудио";
export const AUDIO_TOO_LARGE = "Слишком большой аудиофайл";
export const AUDIO_EMPTY = "Пустой аудиофайл";
export const AUDIO_WRONG_SIZE = "Неверный размер аудио";

export type VoiceChat = { channel_id: string } | { conversation_id: string };

const ignore = () => {};

function chatQuery(chat: unknown): string {
  if (typeof chat !== "object" || chat === null) throw new TypeError(INVALID_CHAT);
  const keys = Object.keys(chat);
  const key = keys[0];
  if (keys.length !== 1 || (key !== "channel_id" && key !== "conversation_id")) throw new TypeError(INVALID_CHAT);
  const id = (chat as Record<string, unknown>)[key];
  if (!isUuid(id)) throw new TypeError(INVALID_CHAT);
  return key + "=" + pathId(id);
}

function openCall(token: string, signal: AbortSignal | null | undefined, deadlineMs: number): AccountCall {
  return openAccountCall(
    { revision: AccountGuard.snapshot().revision, token },
    {
      signal,
      deadlineMs,
      accountChanged: CANCELLED,
      failure: (error) => (isAbortError(error) || error instanceof NetworkError ? error : connectionFailed()),
    },
  );
}

// Every cancellation of these calls reads the same for the user.
function asCancelled(error: unknown): unknown {
  return isAbortError(error) ? abortError(CANCELLED) : error;
}

/**
 * Reads `response`'s body within `cap` bytes and fewer than MAX_BODY_PIECES
 * pieces, through the call's steps; the declared length is tested first.
 */
export async function readBoundedBody(
  response: Response,
  cap: number,
  step: AccountCall["step"],
  tooLarge: () => Error = () => new RangeError(AUDIO_TOO_LARGE),
): Promise<Uint8Array[]> {
  const declared = declaredLength(response.headers);
  if ((declared !== null && declared > cap) || (declared === null && response.headers.has("content-length"))) {
    response.body?.cancel().catch(ignore);
    throw tooLarge();
  }
  if (response.body === null) throw new Error(AUDIO_EMPTY);
  const reader = response.body.getReader();
  try {
    const { chunks } = await readChunks(reader, step, cap, tooLarge, MAX_BODY_PIECES - 1);
    return chunks;
  } finally {
    reader.cancel().catch(ignore);
  }
}

/** POST "/api/voice/upload" with the recording; the answer must be a voice note. */
export async function uploadVoiceNote(audio: Blob, chat: VoiceChat, signal?: AbortSignal | null): Promise<VoiceNote> {
  const query = chatQuery(chat);
  if (
    !(audio instanceof Blob) ||
    audio.size < 1 ||
    audio.size > VOICE_NOTE_MAX_BYTES ||
    !VOICE_UPLOAD_TYPES.includes(audio.type.toLowerCase())
  ) {
    throw new TypeError(INVALID_AUDIO_FILE);
  }
  const token = AccountGuard.snapshot().token;
  if (token === null) throw new Error(SIGN_IN_FIRST);
  const call = openCall(token, signal, VOICE_UPLOAD_DEADLINE_MS);
  try {
    call.check();
    const response = await call.step(
      fetch(chatOrigin + "/api/voice/upload?" + query, {
        method: "POST",
        headers: { Authorization: bearer(token), "Content-Type": audio.type },
        body: audio,
        cache: "no-store",
        credentials: "omit",
        redirect: "error",
        signal: call.signal,
      }),
    );
    if (!response.ok) {
      response.body?.cancel().catch(ignore);
      throw new Error(UPLOAD_FAILED);
    }
    const invalid = () => new Error(INVALID_VOICE_ANSWER);
    let chunks: Uint8Array[];
    try {
      chunks = await readBoundedBody(response, VOICE_ANSWER_MAX_BYTES, call.step, invalid);
    } catch (error) {
      throw isAbortError(error) || error instanceof NetworkError ? error : invalid();
    }
    let parsed: unknown;
    try {
      parsed = JSON.parse(await new Blob(chunks as BlobPart[]).text());
    } catch {
      throw invalid();
    }
    call.check();
    const note = readVoiceNote(parsed);
    if (note === null) throw invalid();
    return note;
  } catch (error) {
    throw asCancelled(error);
  } finally {
    call.close();
  }
}

/** GET "/api/files/{attachment_id}": exactly the note's `size` bytes, typed "audio/mp4". */
export async function fetchVoiceAudio(note: VoiceNote, signal?: AbortSignal | null): Promise<Blob> {
  const valid = readVoiceNote(note);
  if (valid === null) throw new TypeError(INVALID_VOICE_NOTE);
  const token = AccountGuard.snapshot().token;
  if (token === null) throw new Error(SIGN_IN_FIRST);
  const call = openCall(token, signal, VOICE_FETCH_DEADLINE_MS);
  try {
    call.check();
    const response = await call.step(
      fetch(chatOrigin + "/api/files/" + pathId(valid.attachment_id), {
        method: "GET",
        headers: { Authorization: bearer(token) },
        cache: "no-store",
        credentials: "omit",
        redirect: "error",
        signal: call.signal,
      }),
    );
    if (!response.ok) {
      response.body?.cancel().catch(ignore);
      throw new Error(AUDIO_UNAVAILABLE);
    }
    const chunks = await readBoundedBody(response, VOICE_NOTE_MAX_BYTES, call.step);
    const total = chunks.reduce((sum, chunk) => sum + chunk.byteLength, 0);
    if (total === 0) throw new Error(AUDIO_EMPTY);
    if (total !== valid.size) throw new Error(AUDIO_WRONG_SIZE);
    return new Blob(chunks as BlobPart[], { type: VOICE_NOTE_TYPE });
  } catch (error) {
    throw asCancelled(error);
  } finally {
    call.close();
  }
}
