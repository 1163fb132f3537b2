// An attachment's bytes, tied to the account that asked for them and capped
// by size while they stream in.
import { isAbortError } from "./abort.ts";
import { openAccountCall, readChunks } from "./accountCall.ts";
import { ApiError, connectionFailed, NetworkError } from "./errors.ts";
import { pathId } from "./ids.ts";
import { chatOrigin } from "./origin.ts";
import { isObject } from "./records.ts";
import { bearer } from "./server.ts";
import { AccountGuard } from "./tokens.ts";
import { declaredLength, mediaType } from "./transport.ts";

export const DOWNLOAD_LIMIT = 20 * 1024 * 1024;
/** The image-preview cap; downloads for it get the short deadline. */
export const IMAGE_PREVIEW_LIMIT = 10 * 1024 * 1024;
export const PREVIEW_DOWNLOAD_DEADLINE_MS = 20_000;
export const DOWNLOAD_DEADLINE_MS = 60_000;

export const SIGN_IN_FIRST = "Войдите в аккаунт";
export const ACCOUNT_CHANGED_SHORT = "Аккаунт изменился";
export const FILE_UNAVAILABLE = "Файл недоступен или удалён";
export const FILE_EMPTY = "Файл пуст";
export const FILE_TOO_LARGE = "Размер файла превышает лимит ";

const KIB = 1024;
const MIB = 1024 * 1024;

/** Size for limit messages: whole KiB rounded up (at least 1) below 1 MiB, else MiB with one decimal. */
export function sizeText(bytes: number): string {
  if (bytes < MIB) return `${Math.max(1, Math.ceil(bytes / KIB))} КБ`;
  return `${(bytes / MIB).toFixed(1)} МБ`;
}

// Only passive media keep the server's type: an HTML or SVG blob must never
// come to life in the application's origin.
const PASSIVE_TYPE = /^(image\/(png|jpeg|gif|webp|avif|bmp)|audio\/[a-z0-9][a-z0-9.+-]*|video\/[a-z0-9][a-z0-9.+-]*)$/;

function blobType(headers: Headers): string {
  const type = mediaType(headers);
  return PASSIVE_TYPE.test(type) ? type : "application/octet-stream";
}

const ignore = () => {};

/** GET "/api/files/{id}" as a blob of at most `maxBytes` bytes. */
export async function downloadFile(
  file: { id: string },
  signal?: AbortSignal | null,
  maxBytes: number = DOWNLOAD_LIMIT,
): Promise<Blob> {
  const snapshot = AccountGuard.snapshot();
  if (snapshot.token === null) throw new Error(SIGN_IN_FIRST);
  const id = pathId(isObject(file) ? file.id : undefined);
  if (!Number.isSafeInteger(maxBytes) || maxBytes < 1) throw new RangeError("Invalid byte limit");
  const tooLarge = () => new Error(FILE_TOO_LARGE + sizeText(maxBytes));

  const call = openAccountCall(snapshot, {
    signal,
    deadlineMs: maxBytes === IMAGE_PREVIEW_LIMIT ? PREVIEW_DOWNLOAD_DEADLINE_MS : DOWNLOAD_DEADLINE_MS,
    accountChanged: ACCOUNT_CHANGED_SHORT,
    failure: (error) => (isAbortError(error) || error instanceof NetworkError ? error : connectionFailed()),
  });

  let reader: ReadableStreamDefaultReader<Uint8Array> | null = null;
  try {
    call.check();
    const response = await call.step(
      fetch(chatOrigin + "/api/files/" + id, {
        method: "GET",
        headers: { Authorization: bearer(snapshot.token) },
        cache: "no-store",
        credentials: "omit",
        redirect: "error",
        signal: call.signal,
      }),
    );
    if (!response.ok) {
      response.body?.cancel().catch(ignore);
      throw new ApiError(FILE_UNAVAILABLE, response.status);
    }
    const declared = declaredLength(response.headers);
    if (declared !== null && declared > maxBytes) {
      response.body?.cancel().catch(ignore);
      throw tooLarge();
    }
    let body = { chunks: [] as Uint8Array[], total: 0 };
    if (response.body) {
      reader = response.body.getReader();
      body = await readChunks(reader, call.step, maxBytes, tooLarge);
    }
    if (body.total === 0) throw new Error(FILE_EMPTY);
    return new Blob(body.chunks as BlobPart[], { type: blobType(response.headers) });
  } finally {
    reader?.cancel().catch(ignore);
    call.close();
  }
}
