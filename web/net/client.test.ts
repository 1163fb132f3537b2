import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiClient } from "./client.ts";
import { chatOrigin } from "./origin.ts";
import { MEDIA_ROUTE_ORIGINS, socketOrigin } from "./server.ts";
import { installFetch, json, outcome, resetAccount, text } from "./testKit.ts";
import { TokenStore } from "./tokens.ts";

const ID = "0b8f6c2e-1d2a-4c3b-9e4f-5a6b7c8d9e0f";
const ID2 = "11111111-2222-4333-8444-555555555555";
const USER = { id: ID2, username: "nika", display_name: "Ника", avatar_color: "#5ae1c2", is_admin: false };
const RECORD = { id: ID, name: "x" };
const CALL = { url: socketOrigin(MEDIA_ROUTE_ORIGINS.ru), token: "lk-token" };
const SIGN_IN = { access_token: "eyJhbGciOi.J9.x-y_z", user: USER };
const OVERVIEW = { friends: [RECORD], incoming: [], outgoing: [], conversations: [{ ...RECORD, is_group: false }] };

type Call = [name: string, run: () => Promise<unknown>, method: string, path: string, body: unknown, answer: unknown, result: unknown];

// Every named call: what goes over the wire and what comes back.
const CALLS: Call[] = [
  ["register", () => ApiClient.register("a@b.c", "nika", "Ника", "pw"), "POST", "/auth/register", { email: "a@b.c", username: "nika", display_name: "Ника", password: "pw" }, SIGN_IN, SIGN_IN],
  ["login", () => ApiClient.login("a@b.c", "pw"), "POST", "/auth/login", { email: "a@b.c", password: "pw" }, SIGN_IN, SIGN_IN],
  ["me", () => ApiClient.me(), "GET", "/auth/me", undefined, USER, USER],
  ["updateProfile", () => ApiClient.updateProfile({ bio: "hi" }), "PATCH", "/auth/me", { bio: "hi" }, { ...USER, bio: "hi" }, { ...USER, bio: "hi" }],
  ["spaces", () => ApiClient.spaces(), "GET", "/spaces", undefined, [RECORD], [RECORD]],
  ["createSpace", () => ApiClient.createSpace("Клуб"), "POST", "/spaces", { name: "Клуб" }, RECORD, RECORD],
  ["joinSpace", () => ApiClient.joinSpace("AbC-12"), "POST", "/spaces/join", { invite_code: "AbC-12" }, RECORD, RECORD],
  ["channels", () => ApiClient.channels(ID), "GET", `/spaces/${ID}/channels`, undefined, [RECORD], [RECORD]],
  ["createChannel", () => ApiClient.createChannel(ID, "general", "text"), "POST", `/spaces/${ID}/channels`, { name: "general", kind: "text", category_id: null, is_forum: false }, RECORD, RECORD],
  ["createChannel in a category", () => ApiClient.createChannel(ID, "forum", "text", ID2, true), "POST", `/spaces/${ID}/channels`, { name: "forum", kind: "text", category_id: ID2, is_forum: true }, RECORD, RECORD],
  ["members", () => ApiClient.members(ID), "GET", `/spaces/${ID}/members`, undefined, [{ role: "owner", user: USER }], [{ role: "owner", user: USER }]],
  ["messages", () => ApiClient.messages(ID), "GET", `/channels/${ID}/messages?limit=50`, undefined, [RECORD], [RECORD]],
  ["messages before and around", () => ApiClient.messages(ID, ID2, ID), "GET", `/channels/${ID}/messages?limit=50&before=${ID2}&around=${ID}`, undefined, [], []],
  ["messages around", () => ApiClient.messages(ID, null, ID2), "GET", `/channels/${ID}/messages?limit=50&around=${ID2}`, undefined, [], []],
  ["categories", () => ApiClient.categories(ID), "GET", `/spaces/${ID}/categories`, undefined, [RECORD], [RECORD]],
  ["roles", () => ApiClient.roles(ID), "GET", `/spaces/${ID}/roles`, undefined, [RECORD], [RECORD]],
  ["unread", () => ApiClient.unread(), "GET", "/community/unread", undefined, [{ channel_id: ID, unread_count: 2 }], [{ channel_id: ID, unread_count: 2 }]],
  ["markChannelRead", () => ApiClient.markChannelRead(ID, ID2), "POST", `/channels/${ID}/read`, { message_id: ID2 }, { ok: true }, undefined],
  ["voiceToken", () => ApiClient.voiceToken(ID), "POST", `/channels/${ID}/livekit-token`, undefined, CALL, CALL],
  ["voicePresence", () => ApiClient.voicePresence(ID), "GET", `/channels/${ID}/voice-presence`, undefined, { participants: [USER] }, { participants: [USER] }],
  ["socialOverview", () => ApiClient.socialOverview(), "GET", "/social/overview", undefined, OVERVIEW, OVERVIEW],
  ["presence", () => ApiClient.presence(), "GET", "/social/presence", undefined, { self: null, users: {} }, { self: null, users: {} }],
  ["updatePresence", () => ApiClient.updatePresence({ mode: "dnd" }), "PATCH", "/social/presence", { mode: "dnd" }, { mode: "dnd" }, { mode: "dnd" }],
  ["searchUsers", () => ApiClient.searchUsers("ник & co/?"), "GET", "/social/search?q=%D0%BD%D0%B8%D0%BA%20%26%20co%2F%3F", undefined, [USER], [USER]],
  ["sendFriendRequest", () => ApiClient.sendFriendRequest(ID), "POST", `/social/requests/${ID}`, undefined, {}, undefined],
  ["acceptFriendRequest", () => ApiClient.acceptFriendRequest(ID), "POST", `/social/requests/${ID}/accept`, undefined, {}, undefined],
  ["deleteFriendship", () => ApiClient.deleteFriendship(ID), "DELETE", `/social/friendships/${ID}`, undefined, null, undefined],
  ["createConversation", () => ApiClient.createConversation(ID), "POST", `/social/conversations/with/${ID}`, undefined, RECORD, RECORD],
  ["directMessages", () => ApiClient.directMessages(ID), "GET", `/social/conversations/${ID}/messages?limit=100`, undefined, [RECORD], [RECORD]],
  ["directMessages before", () => ApiClient.directMessages(ID, ID2), "GET", `/social/conversations/${ID}/messages?limit=100&before=${ID2}`, undefined, [], []],
  ["markDirectRead", () => ApiClient.markDirectRead(ID, ID2), "POST", `/social/conversations/${ID}/read`, { message_id: ID2 }, { unread_count: 2.7 }, { unread_count: 2 }],
  ["directCallToken", () => ApiClient.directCallToken(ID), "POST", `/social/conversations/${ID}/call-token?notify=true`, undefined, CALL, CALL],
  ["directCallToken without ringing", () => ApiClient.directCallToken(ID, false), "POST", `/social/conversations/${ID}/call-token?notify=false`, undefined, CALL, CALL],
  ["wsTicket", () => ApiClient.wsTicket("channel", ID), "POST", "/auth/ws-ticket", { scope: "channel", resource_id: ID }, { ticket: "t" }, { ticket: "t" }],
  ["wsTicket social", () => ApiClient.wsTicket("social", null), "POST", "/auth/ws-ticket", { scope: "social", resource_id: null }, { ticket: "t" }, { ticket: "t" }],
];

beforeEach(() => {
  resetAccount();
  TokenStore.write("tok");
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("ApiClient calls", () => {
  it.each(CALLS)("%s", async (_, run, method, path, body, answer, result) => {
    const fake = installFetch(() => json(200, answer));
    expect(await run()).toEqual(result);
    expect(fake.calls).toHaveLength(1);
    const { url, init } = fake.calls[0];
    expect([init.method, url]).toEqual([method, chatOrigin + "/api" + path]);
    expect(init.body === undefined ? undefined : JSON.parse(init.body as string)).toEqual(body);
    expect(new Headers(init.headers).get("Authorization")).toBe("Bearer tok");
  });

  it("accepts upper-case identifiers", async () => {
    const fake = installFetch(() => json(200, []));
    await ApiClient.channels(ID.toUpperCase());
    expect(fake.calls[0].url).toBe(`${chatOrigin}/api/spaces/${ID.toUpperCase()}/channels`);
  });

  // Each call that puts an identifier into a path, query or body, with one that is not a UUID.
  const BAD = ["../../admin/users", "a/b", `${ID}?x=1`, "", " " + ID, `${ID}%2F`];
  const takesId: [string, (bad: string) => Promise<unknown>][] = [
    ["channels", (b) => ApiClient.channels(b)],
    ["createChannel", (b) => ApiClient.createChannel(b, "n", "text")],
    ["createChannel category", (b) => ApiClient.createChannel(ID, "n", "text", b)],
    ["members", (b) => ApiClient.members(b)],
    ["messages", (b) => ApiClient.messages(b)],
    ["messages before", (b) => ApiClient.messages(ID, b)],
    ["messages around", (b) => ApiClient.messages(ID, null, b)],
    ["categories", (b) => ApiClient.categories(b)],
    ["roles", (b) => ApiClient.roles(b)],
    ["markChannelRead", (b) => ApiClient.markChannelRead(b, ID)],
    ["markChannelRead message", (b) => ApiClient.markChannelRead(ID, b)],
    ["voiceToken", (b) => ApiClient.voiceToken(b)],
    ["voicePresence", (b) => ApiClient.voicePresence(b)],
    ["sendFriendRequest", (b) => ApiClient.sendFriendRequest(b)],
    ["acceptFriendRequest", (b) => ApiClient.acceptFriendRequest(b)],
    ["deleteFriendship", (b) => ApiClient.deleteFriendship(b)],
    ["createConversation", (b) => ApiClient.createConversation(b)],
    ["directMessages", (b) => ApiClient.directMessages(b)],
    ["directMessages before", (b) => ApiClient.directMessages(ID, b)],
    ["markDirectRead", (b) => ApiClient.markDirectRead(b, ID)],
    ["directCallToken", (b) => ApiClient.directCallToken(b)],
    ["wsTicket", (b) => ApiClient.wsTicket("direct", b)],
  ];
  it.each(takesId)("%s refuses identifiers that are not UUIDs, before sending anything", async (_, call) => {
    const fake = installFetch(() => json(200, {}));
    for (const bad of BAD) {
      expect(await outcome(call(bad))).toEqual({ ok: false, name: "TypeError", message: "Некорректный идентификатор" });
    }
    expect(fake.calls).toEqual([]);
  });
});

describe("ApiClient answers are checked before use", () => {
  it.each([
    ["a sign-in token with a blank", () => ApiClient.login("a", "b"), { ...SIGN_IN, access_token: "two words" }],
    ["an empty sign-in token", () => ApiClient.login("a", "b"), { ...SIGN_IN, access_token: "" }],
    ["a sign-in without a user", () => ApiClient.login("a", "b"), { access_token: "t" }],
    ["a user without a UUID", () => ApiClient.me(), { ...USER, id: "42" }],
    ["a user without a username", () => ApiClient.me(), { ...USER, username: "" }],
    ["a user with a mistyped flag", () => ApiClient.me(), { ...USER, is_admin: "yes" }],
    ["a list that is an object", () => ApiClient.spaces(), { items: [] }],
    ["a list entry without an id", () => ApiClient.messages(ID), [RECORD, { name: "no id" }]],
    ["a member without a user", () => ApiClient.members(ID), [{ role: "owner" }]],
    ["an unread entry without a channel", () => ApiClient.unread(), [{ unread_count: 1 }]],
    ["a call token for a foreign media server", () => ApiClient.voiceToken(ID), { url: "wss://media.evil.example", token: "t" }],
    ["a call token without a token", () => ApiClient.directCallToken(ID), { url: CALL.url }],
    ["a ticket that is not a text", () => ApiClient.wsTicket("social", null), { ticket: 5 }],
    ["an overview without conversations", () => ApiClient.socialOverview(), { friends: [], incoming: [], outgoing: [] }],
    ["voice presence without participants", () => ApiClient.voicePresence(ID), {}],
  ])("%s is an unexpected answer", async (_, call, answer) => {
    installFetch(() => json(200, answer));
    expect(await outcome(call())).toMatchObject({ ok: false, name: "NetworkError", message: expect.stringContaining("неожиданный ответ") });
  });

  it("passes on only the known fields of a user", async () => {
    const body = JSON.stringify({ ...USER, email: "n@z.test", password_hash: "x" }).replace("{", '{"__proto__":{"is_admin":true},');
    installFetch(() => text(200, body, "application/json"));
    const me = await ApiClient.me();
    expect(me).toEqual({ ...USER, email: "n@z.test" });
    expect(Object.getPrototypeOf(me)).toBe(Object.prototype);
  });
});

describe("ping", () => {
  it("measures the health round trip in whole milliseconds, at least 1, without the account", async () => {
    TokenStore.write(null);
    vi.useFakeTimers();
    const fake = installFetch(() => new Promise((r) => setTimeout(() => r(json(200, { status: "ok" })), 42)));
    const pending = ApiClient.ping();
    await vi.advanceTimersByTimeAsync(42);
    expect(await pending).toBe(42);
    expect(fake.calls[0].url).toBe(chatOrigin + "/api/health");
    expect(fake.calls[0].init).toMatchObject({ cache: "no-store", credentials: "omit" });

    installFetch(() => json(200, {}));
    expect(await ApiClient.ping()).toBe(1);
  });

  it("fails with its own text on an error status and gives up after 8 seconds", async () => {
    installFetch(() => text(503, "down"));
    expect(await outcome(ApiClient.ping())).toEqual({ ok: false, name: "NetworkError", message: "Сервер не отвечает" });

    vi.useFakeTimers();
    installFetch(() => "hang");
    const pending = outcome(ApiClient.ping());
    await vi.advanceTimersByTimeAsync(8000);
    expect(await pending).toMatchObject({ ok: false, name: "NetworkError", message: expect.stringContaining("вовремя") });
  });
});
