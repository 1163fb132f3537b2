import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { chatOrigin } from "./origin.ts";
import { socketOrigin } from "./server.ts";
import { openChannelSocket, openDirectSocket, openRealtimeSocket, openSocialSocket } from "./sockets.ts";
import { installFetch, json, outcome, resetAccount } from "./testKit.ts";
import { TokenStore } from "./tokens.ts";

const ID = "0b8f6c2e-1d2a-4c3b-9e4f-5a6b7c8d9e0f";
const TICKET = "t+k/=?&é";

class FakeWebSocket {
  static made: FakeWebSocket[] = [];
  readonly url: string;
  constructor(url: string) {
    this.url = url;
    FakeWebSocket.made.push(this);
  }
}

beforeEach(() => {
  resetAccount();
  TokenStore.write("tok");
  FakeWebSocket.made = [];
  vi.stubGlobal("WebSocket", FakeWebSocket);
});
afterEach(() => {
  vi.unstubAllGlobals();
});

describe("openRealtimeSocket", () => {
  const wsOrigin = socketOrigin(chatOrigin);
  it.each([
    ["channel", () => openChannelSocket(ID), { scope: "channel", resource_id: ID }, `/api/channels/${ID}/ws`],
    ["direct", () => openDirectSocket(ID), { scope: "direct", resource_id: ID }, `/api/social/conversations/${ID}/ws`],
    ["social", () => openSocialSocket(), { scope: "social", resource_id: null }, "/api/social/ws"],
    ["social ignoring a stray id", () => openRealtimeSocket("social", ID), { scope: "social", resource_id: null }, "/api/social/ws"],
  ])("%s: a ticket first, then the socket at the ws form of the chat origin", async (_, open, ticketBody, path) => {
    const fake = installFetch(() => json(200, { ticket: TICKET }));
    const socket = await open();
    expect(fake.calls.map((c) => [c.init.method, c.url, JSON.parse(c.init.body as string)])).toEqual([
      ["POST", `${chatOrigin}/api/auth/ws-ticket`, ticketBody],
    ]);
    expect(socket).toBe(FakeWebSocket.made[0]);
    expect(FakeWebSocket.made.map((s) => s.url)).toEqual([`${wsOrigin}${path}?ticket=${encodeURIComponent(TICKET)}`]);
    const at = new URL(FakeWebSocket.made[0].url);
    const chat = new URL(chatOrigin);
    expect([at.protocol, at.host]).toEqual([chat.protocol === "https:" ? "wss:" : "ws:", chat.host]);
  });

  it.each([
    ["https://chat.example.test", "wss://chat.example.test"],
    ["http://127.0.0.1:47810", "ws://127.0.0.1:47810"],
  ])("the socket form of %s is %s", (origin, ws) => {
    expect(socketOrigin(origin)).toBe(ws);
  });

  it("every opening asks for a new ticket", async () => {
    let n = 0;
    const fake = installFetch(() => json(200, { ticket: `t${++n}` }));
    await openSocialSocket();
    await openSocialSocket();
    expect(fake.calls).toHaveLength(2);
    expect(FakeWebSocket.made.map((s) => s.url.split("?")[1])).toEqual(["ticket=t1", "ticket=t2"]);
  });

  it.each([
    ["the user signed out and in again with the same token", () => {
      TokenStore.write(null);
      TokenStore.write("tok");
    }],
    ["the caller gave up", (c: AbortController) => c.abort()],
  ])("a ticket that arrives after %s never opens a socket", async (_, change) => {
    const controller = new AbortController();
    installFetch(async () => {
      change(controller);
      return json(200, { ticket: "late" });
    });
    expect(await outcome(openChannelSocket(ID, controller.signal))).toMatchObject({ ok: false, name: "AbortError" });
    expect(FakeWebSocket.made).toEqual([]);
  });

  it("the account-changed error names the change", async () => {
    installFetch(async () => {
      TokenStore.write("someone-else");
      return json(200, { ticket: "late" });
    });
    expect(await outcome(openSocialSocket())).toEqual({ ok: false, name: "AbortError", message: "Учётная запись изменилась" });
  });

  it("refuses a bad identifier or scope before asking for a ticket", async () => {
    const fake = installFetch(() => json(200, { ticket: "t" }));
    expect(await outcome(openChannelSocket("../social"))).toMatchObject({ ok: false, name: "TypeError" });
    expect(await outcome(openDirectSocket(null as unknown as string))).toMatchObject({ ok: false, name: "TypeError" });
    expect(await outcome(openRealtimeSocket("admin" as "social", null))).toMatchObject({ ok: false, name: "TypeError" });
    expect(fake.calls).toEqual([]);
  });
});
