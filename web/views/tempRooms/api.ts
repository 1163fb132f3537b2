// Requests of the temporary-room panel. Answers are read no further than an
// `id`, and a malformed one is refused with its text.
import { apiRequest, isObject, isUuid, pathId, readUser, type UserRecord } from "../../net";

export const QUICK_ROOM = Object.freeze({ name: "Быстрая комната", user_limit: 6 });
export const ROOM_NAME_LIMIT = 60;
export const ROOM_MIN_PLACES = 2;
export const ROOM_MAX_PLACES = 20;
export const ACTION_FAILED = "Не удалось выполнить действие";
export const BAD_ROOM = "Некорректные данные комнаты";
export const BAD_FRIENDS = "Некорректный список друзей";
export const BAD_ROOM_FORM = "Название до 60 символов, мест от 2 до 20";

export interface RoomRequest {
  name: string;
  user_limit: number;
}

/** The request the form sends, or null when its fields do not make one. */
export function roomRequest(name: string, places: number): RoomRequest | null {
  const trimmed = name.trim();
  if (!trimmed || Array.from(trimmed).length > ROOM_NAME_LIMIT) return null;
  if (!Number.isInteger(places) || places < ROOM_MIN_PLACES || places > ROOM_MAX_PLACES) return null;
  return { name: trimmed, user_limit: places };
}

/** The created room's id; null when the answer names none. */
export function readCreatedId(value: unknown): string | null {
  if (value === null || value === undefined) return null;
  if (!isObject(value)) throw new Error(BAD_ROOM);
  if (value.id === undefined || value.id === null) return null;
  if (!isUuid(value.id)) throw new Error(BAD_ROOM);
  return value.id;
}

export async function createTemporaryRoom(spaceId: string, room: RoomRequest): Promise<string | null> {
  const answer = await apiRequest(`/spaces/${pathId(spaceId)}/temporary-rooms`, {
    method: "POST",
    body: JSON.stringify({ name: room.name, user_limit: room.user_limit }),
  });
  return readCreatedId(answer);
}

export async function inviteToVoice(channelId: string, userId: string): Promise<void> {
  await apiRequest(`/channels/${pathId(channelId)}/invite`, { method: "POST", body: JSON.stringify({ user_id: userId }) });
}

export async function setRoomLocked(channelId: string, locked: boolean): Promise<void> {
  await apiRequest(`/channels/${pathId(channelId)}/temporary-lock`, { method: "PUT", body: JSON.stringify({ locked }) });
}

/** The friends of the social overview; one bad entry refuses the list. */
export function readFriendUsers(value: unknown): UserRecord[] {
  if (!isObject(value) || !Array.isArray(value.friends)) throw new Error(BAD_FRIENDS);
  try {
    return value.friends.map((entry) => {
      if (!isObject(entry)) throw new Error(BAD_FRIENDS);
      return readUser(entry.user);
    });
  } catch {
    throw new Error(BAD_FRIENDS);
  }
}

export async function loadFriends(signal?: AbortSignal): Promise<UserRecord[]> {
  return readFriendUsers(await apiRequest("/social/overview", { signal }));
}
