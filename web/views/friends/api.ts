// The friends and group calls. Ids are checked before they enter a path; a
// search answer keeps the well-formed users and drops the rest.
import { ApiClient, apiRequest, INVALID_IDENTIFIER, isObject, isUuid, pathId, unexpectedAnswer } from "../../net";
import { readPerson, type PersonRecord } from "../home/overview";

export interface FriendsApi {
  searchUsers(query: string): Promise<PersonRecord[]>;
  sendFriendRequest(userId: string): Promise<void>;
  acceptFriendRequest(requestId: string): Promise<void>;
  deleteFriendship(id: string): Promise<void>;
  /** The new group's id. */
  createGroup(title: string, userIds: readonly string[]): Promise<string>;
  renameGroup(groupId: string, title: string): Promise<void>;
  /** Removes a member; with the user's own id, leaves. */
  removeGroupMember(groupId: string, userId: string): Promise<void>;
}

const send = (method: string, path: string, body?: unknown) => apiRequest(path, { method, body: body === undefined ? undefined : JSON.stringify(body) });

export function readSearchResults(value: unknown): PersonRecord[] {
  if (!Array.isArray(value)) throw unexpectedAnswer();
  const seen = new Set<string>();
  const out: PersonRecord[] = [];
  for (const entry of value) {
    const person = readPerson(entry);
    if (!person || seen.has(person.id.toLowerCase())) continue;
    seen.add(person.id.toLowerCase());
    out.push(person);
  }
  return out;
}

export const friendsApi: FriendsApi = {
  async searchUsers(query) {
    return readSearchResults(await apiRequest("/social/search?q=" + encodeURIComponent(query), { method: "GET" }));
  },
  sendFriendRequest: (userId) => ApiClient.sendFriendRequest(userId),
  acceptFriendRequest: (requestId) => ApiClient.acceptFriendRequest(requestId),
  deleteFriendship: (id) => ApiClient.deleteFriendship(id),
  async createGroup(title, userIds) {
    const ids = userIds.map((id) => {
      if (!isUuid(id)) throw new TypeError(INVALID_IDENTIFIER);
      return id;
    });
    const answer = await send("POST", "/social/groups", { title, user_ids: ids });
    if (!isObject(answer) || !isUuid(answer.id)) throw unexpectedAnswer();
    return answer.id;
  },
  async renameGroup(groupId, title) {
    await send("PATCH", `/social/groups/${pathId(groupId)}`, { title });
  },
  async removeGroupMember(groupId, userId) {
    await send("DELETE", `/social/groups/${pathId(groupId)}/members/${pathId(userId)}`);
  },
};
