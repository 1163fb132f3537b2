// The server calls of presence, blocks, timeouts, reports and profile
// pictures. Identifiers are checked before they enter a path; answers are
// checked before they are used.
import { apiRequest, INVALID_IDENTIFIER, isUuid, pathId, readObject, readUserList, type UserRecord } from "../../net";
import { isPictureId } from "../../net/profiles";
import { readOwnPresence, presenceRequest, type OwnPresence, type PresenceMode } from "../../workspace/presence";

export type PictureKind = "avatar" | "banner";

/** Minutes of a timeout; 0 lifts it. */
export const TIMEOUT_MINUTES: readonly number[] = Object.freeze([10, 60, 1_440, 0]);

export const REPORT_MIN = 5;
export const REPORT_MAX = 1_000;

export const PICTURE_NOT_CONFIRMED = "Сервер не подтвердил загрузку. Проверьте профиль перед повторной отправкой.";

const send = (method: string, path: string, body?: unknown, signal?: AbortSignal | null) =>
  apiRequest(path, { method, body: body === undefined ? undefined : JSON.stringify(body), signal });

/** The report text as sent, or null while it is too short to send. */
export function reportReason(text: string): string | null {
  const trimmed = text.trim();
  return trimmed.length >= REPORT_MIN && trimmed.length <= REPORT_MAX ? trimmed : null;
}

function pictureKind(kind: PictureKind): string {
  if (kind !== "avatar" && kind !== "banner") throw new TypeError("Unknown picture kind");
  return kind;
}

export const PeopleApi = {
  async blocks(signal?: AbortSignal | null): Promise<UserRecord[]> {
    return readUserList(await apiRequest("/social/blocks", { method: "GET", cache: "no-store", signal }));
  },

  async setBlocked(userId: string, blocked: boolean): Promise<void> {
    await send(blocked ? "PUT" : "DELETE", `/social/blocks/${pathId(userId)}`);
  },

  async timeout(spaceId: string, userId: string, minutes: number): Promise<void> {
    if (!TIMEOUT_MINUTES.includes(minutes)) throw new TypeError("Unknown timeout");
    await send("PUT", `/spaces/${pathId(spaceId)}/members/${pathId(userId)}/timeout`, { minutes });
  },

  async report(targetId: string, messageId: string | null, text: string): Promise<void> {
    const reason = reportReason(text);
    if (reason === null) throw new TypeError("Report too short");
    if (!isUuid(targetId) || (messageId !== null && !isUuid(messageId))) throw new TypeError(INVALID_IDENTIFIER);
    await send("POST", "/reports", { target_id: targetId, message_id: messageId, reason });
  },

  /** The new own presence, kept with the chosen mode. */
  async setPresence(mode: PresenceMode, customStatus: string): Promise<OwnPresence> {
    const body = presenceRequest(mode, customStatus);
    const answer = readObject(await send("PATCH", "/social/presence", body));
    return { ...readOwnPresence(answer), mode: body.mode };
  },

  /** The stored picture's id. */
  async uploadPicture(kind: PictureKind, file: Blob, signal?: AbortSignal | null): Promise<string> {
    const answer = await apiRequest("/profiles/assets/" + pictureKind(kind), {
      method: "POST",
      headers: { "Content-Type": file.type || "application/octet-stream" },
      body: file,
      signal,
    });
    const id = (answer as { id?: unknown } | null | undefined)?.id;
    if (!isPictureId(id)) throw new Error(PICTURE_NOT_CONFIRMED);
    return id;
  },

  async deletePicture(kind: PictureKind, signal?: AbortSignal | null): Promise<void> {
    await apiRequest("/profiles/assets/" + pictureKind(kind), { method: "DELETE", signal });
  },
};
