// The named calls of the core views. Each is one apiRequest with a fixed
// method, path and body; identifiers are checked and encoded by pathId, and
// every answer is checked before it is returned.
import { apiRequest } from "./api.ts";
import { NetworkError } from "./errors.ts";
import { isUuid, pathId, INVALID_IDENTIFIER } from "./ids.ts";
import { chatOrigin } from "./origin.ts";
import {
  readCallToken,
  readCount,
  readMemberList,
  readObject,
  readRecord,
  readRecordList,
  readSignIn,
  readSocialOverview,
  readTicket,
  readUnreadList,
  readUser,
  readUserList,
  readVoicePresence,
  type CallTokenAnswer,
  type JsonObject,
  type MemberRecord,
  type ServerRecord,
  type SignInAnswer,
  type SocialOverview,
  type TicketAnswer,
  type UserRecord,
} from "./records.ts";
import { AUTH_LOGIN_PATH, AUTH_ME_PATH, AUTH_REGISTER_PATH, HEALTH_PATH, REALTIME_SCOPES, WS_TICKET_PATH, type RealtimeScope } from "./server.ts";
import { transportFetch } from "./transport.ts";

export const PING_DEADLINE_MS = 8000;
export const SERVER_NOT_RESPONDING = "Сервер не отвечает";

const get = (path: string, signal?: AbortSignal | null) => apiRequest(path, { method: "GET", signal });
const send = (method: string, path: string, body?: unknown, signal?: AbortSignal | null) =>
  apiRequest(path, { method, body: body === undefined ? undefined : JSON.stringify(body), signal });

// Identifiers in JSON bodies are checked like those in paths.
function bodyId(value: unknown): string {
  if (!isUuid(value)) throw new TypeError(INVALID_IDENTIFIER);
  return value;
}

function optionalId(value: string | null | undefined): string | null {
  return value === null || value === undefined ? null : bodyId(value);
}

export const ApiClient = {
  /** Round trip of the health endpoint in whole milliseconds, at least 1. */
  async ping(): Promise<number> {
    const started = performance.now();
    const response = await transportFetch(chatOrigin + HEALTH_PATH, { method: "GET", cache: "no-store" }, PING_DEADLINE_MS);
    if (response.status < 200 || response.status > 299) throw new NetworkError(SERVER_NOT_RESPONDING);
    return Math.max(1, Math.round(performance.now() - started));
  },

  async register(email: string, username: string, displayName: string, password: string): Promise<SignInAnswer> {
    return readSignIn(await send("POST", AUTH_REGISTER_PATH, { email, username, display_name: displayName, password }));
  },

  async login(email: string, password: string): Promise<SignInAnswer> {
    return readSignIn(await send("POST", AUTH_LOGIN_PATH, { email, password }));
  },

  async me(signal?: AbortSignal | null): Promise<UserRecord> {
    return readUser(await get(AUTH_ME_PATH, signal));
  },

  async updateProfile(fields: JsonObject): Promise<UserRecord> {
    return readUser(await send("PATCH", AUTH_ME_PATH, fields));
  },

  async spaces(signal?: AbortSignal | null): Promise<ServerRecord[]> {
    return readRecordList(await get("/spaces", signal));
  },

  async createSpace(name: string): Promise<ServerRecord> {
    return readRecord(await send("POST", "/spaces", { name }));
  },

  async joinSpace(inviteCode: string): Promise<ServerRecord> {
    return readRecord(await send("POST", "/spaces/join", { invite_code: inviteCode }));
  },

  async channels(spaceId: string, signal?: AbortSignal | null): Promise<ServerRecord[]> {
    return readRecordList(await get(`/spaces/${pathId(spaceId)}/channels`, signal));
  },

  async createChannel(
    spaceId: string,
    name: string,
    kind: string,
    categoryId: string | null = null,
    isForum = false,
  ): Promise<ServerRecord> {
    const path = `/spaces/${pathId(spaceId)}/channels`;
    return readRecord(await send("POST", path, { name, kind, category_id: optionalId(categoryId), is_forum: isForum }));
  },

  async members(spaceId: string, signal?: AbortSignal | null): Promise<MemberRecord[]> {
    return readMemberList(await get(`/spaces/${pathId(spaceId)}/members`, signal));
  },

  async messages(channelId: string, before?: string | null, around?: string | null, signal?: AbortSignal | null): Promise<ServerRecord[]> {
    let path = `/channels/${pathId(channelId)}/messages?limit=50`;
    if (before != null) path += "&before=" + pathId(before);
    if (around != null) path += "&around=" + pathId(around);
    return readRecordList(await get(path, signal));
  },

  async categories(spaceId: string, signal?: AbortSignal | null): Promise<ServerRecord[]> {
    return readRecordList(await get(`/spaces/${pathId(spaceId)}/categories`, signal));
  },

  async roles(spaceId: string, signal?: AbortSignal | null): Promise<ServerRecord[]> {
    return readRecordList(await get(`/spaces/${pathId(spaceId)}/roles`, signal));
  },

  async unread(signal?: AbortSignal | null): Promise<JsonObject[]> {
    return readUnreadList(await get("/community/unread", signal));
  },

  async markChannelRead(channelId: string, messageId: string): Promise<void> {
    const path = `/channels/${pathId(channelId)}/read`;
    await send("POST", path, { message_id: bodyId(messageId) });
  },

  async voiceToken(channelId: string): Promise<CallTokenAnswer> {
    return readCallToken(await send("POST", `/channels/${pathId(channelId)}/livekit-token`));
  },

  async voicePresence(channelId: string): Promise<{ participants: unknown[] }> {
    return readVoicePresence(await get(`/channels/${pathId(channelId)}/voice-presence`));
  },

  async socialOverview(): Promise<SocialOverview> {
    return readSocialOverview(await get("/social/overview"));
  },

  async presence(signal?: AbortSignal | null): Promise<JsonObject> {
    return readObject(await get("/social/presence", signal));
  },

  async updatePresence(record: JsonObject): Promise<JsonObject> {
    return readObject(await send("PATCH", "/social/presence", record));
  },

  async searchUsers(query: string): Promise<UserRecord[]> {
    return readUserList(await get("/social/search?q=" + encodeURIComponent(query)));
  },

  async sendFriendRequest(userId: string): Promise<void> {
    await send("POST", `/social/requests/${pathId(userId)}`);
  },

  async acceptFriendRequest(requestId: string): Promise<void> {
    await send("POST", `/social/requests/${pathId(requestId)}/accept`);
  },

  async deleteFriendship(id: string): Promise<void> {
    await send("DELETE", `/social/friendships/${pathId(id)}`);
  },

  async createConversation(userId: string): Promise<ServerRecord> {
    return readRecord(await send("POST", `/social/conversations/with/${pathId(userId)}`));
  },

  async directMessages(conversationId: string, before?: string | null, around?: string | null, signal?: AbortSignal | null): Promise<ServerRecord[]> {
    let path = `/social/conversations/${pathId(conversationId)}/messages?limit=100`;
    if (before != null) path += "&before=" + pathId(before);
    if (around != null) path += "&around=" + pathId(around);
    return readRecordList(await get(path, signal));
  },

  async markDirectRead(conversationId: string, messageId: string): Promise<{ unread_count: number }> {
    const path = `/social/conversations/${pathId(conversationId)}/read`;
    const answer = readObject(await send("POST", path, { message_id: bodyId(messageId) }));
    return { unread_count: readCount(answer.unread_count) };
  },

  async directCallToken(conversationId: string, notify = true): Promise<CallTokenAnswer> {
    const path = `/social/conversations/${pathId(conversationId)}/call-token?notify=${notify ? "true" : "false"}`;
    return readCallToken(await send("POST", path));
  },

  async wsTicket(scope: RealtimeScope, resourceId: string | null, signal?: AbortSignal | null): Promise<TicketAnswer> {
    if (!REALTIME_SCOPES.includes(scope)) throw new TypeError("Unknown socket scope");
    return readTicket(await send("POST", WS_TICKET_PATH, { scope, resource_id: optionalId(resourceId) }, signal));
  },
};
