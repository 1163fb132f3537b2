import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from "vitest";
import type { ChatMessage } from "../../net";
import { resetAccount } from "../../net/testKit";
import { fakeOpener, type FakeSocket } from "../../net/testSockets";
import { TokenStore } from "../../net/tokens";
import { setHidden, setOnline } from "../../shell/testing/fakeHost";
import type { HomeApi } from "./directApi";
import { ACCESS_REVOKED, DirectSession, SEND_FAILED, type DirectSessionEvents } from "./directSession";

const CONV = "11111111-1111-4111-8111-111111111111";
const ME = { id: "22222222-2222-4222-8222-222222222222" };
const MIRA = { id: "33333333-3333-4333-8333-333333333333", username: "mira", display_name: "Мира", avatar_color: null };
const id = (n: number) => `44444444-4444-4444-8444-${String(n).padStart(12, "0")}`;
const msg = (n: number, over: Partial<ChatMessage> = {}): ChatMessage => ({
  id: id(n),
  conversation_id: CONV,
  content: "сообщение " + n,
  created_at: new Date(Date.UTC(2025, 0, 1, 10, 0, 0, n)).toISOString(),
  author: MIRA,
  reactions: [],
  attachments: [],
  is_pinned: false,
  ...over,
});
const mine = (n: number, content: string) => msg(n, { content, author: { id: ME.id, username: "tester", display_name: "Тестер", avatar_color: null } });

let history: ChatMessage[];
let queries: { before?: string | null; around?: string | null }[];
let opener: ReturnType<typeof fakeOpener>;
let events: { [K in keyof DirectSessionEvents]: Mock<DirectSessionEvents[K]> };
let session: DirectSession;
const noWatch = () => () => {};
const tick = (ms = 0) => vi.advanceTimersByTimeAsync(ms);

const api: HomeApi = {
  socialOverview: async () => ({ friends: [], incoming: [], outgoing: [], conversations: [] }),
  directPage: async (_id, query) => {
    queries.push(query);
    const list = history.map((m) => ({ ...m }));
    let slice: ChatMessage[];
    if (query.around) {
      const at = list.findIndex((m) => m.id === query.around);
      slice = list.slice(Math.max(0, at - 50), at + 50);
    } else {
      const end = query.before ? list.findIndex((m) => m.id === query.before) : list.length;
      slice = list.slice(Math.max(0, end - 100), end);
    }
    return { messages: slice, received: slice.length };
  },
  markDirectRead: async () => ({ unread_count: 0 }),
  createConversation: async () => ({ id: CONV }),
};

async function start(): Promise<FakeSocket> {
  session = new DirectSession({
    conversationId: CONV,
    displayName: "Мира Соколова",
    user: ME,
    events,
    api,
    openSocket: opener.opener,
    socketEnv: { watch: noWatch, random: () => 0.5 },
    readEnv: { watch: noWatch },
    watch: noWatch,
  });
  session.start();
  await tick();
  opener.last.open();
  await tick();
  return opener.last;
}

const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => msg(from + i));

beforeEach(() => {
  vi.useFakeTimers();
  resetAccount();
  TokenStore.write("tok");
  setHidden(false);
  setOnline(true);
  history = range(1, 3);
  queries = [];
  opener = fakeOpener();
  events = { onError: vi.fn(), onClearError: vi.fn(), onNotice: vi.fn(), onOverviewStale: vi.fn(), onAccessRevoked: vi.fn() };
});
afterEach(() => {
  session?.dispose();
  vi.useRealTimers();
});

describe("a conversation's history", () => {
  it.each([
    [100, true],
    [99, false],
  ])("a latest page of %i messages offers older ones: %s", async (count, offered) => {
    history = range(1, count);
    await start();
    expect(session.state.messages).toHaveLength(count);
    expect(session.state.olderAvailable).toBe(offered);
  });

  it("pages back to the start and puts older pages in front", async () => {
    history = range(1, 230);
    await start();
    await session.loadOlder();
    expect(session.state.messages).toHaveLength(200);
    await session.loadOlder();
    expect(session.state.messages.map((m) => m.id)).toEqual(history.map((m) => m.id));
    expect(session.state.olderAvailable).toBe(false);
    expect(queries.filter((q) => q.before).map((q) => q.before)).toEqual([id(131), id(31)]);
  });

  it("keeps socket messages out of a fragment and only asks for the overview; the way back shows them", async () => {
    history = range(1, 300);
    const socket = await start();
    await session.jump(id(40));
    expect(session.state.fragment).toBe(true);
    expect(session.state.messages.some((m) => m.id === id(40))).toBe(true);
    history.push(msg(301));
    socket.receive({ type: "message", message: msg(301) });
    expect(session.state.messages.some((m) => m.id === id(301))).toBe(false);
    expect(events.onOverviewStale).toHaveBeenCalledTimes(1);
    await session.backToLatest();
    expect(session.state.fragment).toBe(false);
    expect(session.state.messages.at(-1)!.id).toBe(id(301));
  });

  it("drops a frame for another conversation and merges one for this one", async () => {
    const socket = await start();
    socket.receive({ type: "message", message: { ...msg(9), conversation_id: "55555555-5555-4555-8555-555555555555" } });
    socket.receive({ type: "message", message: { ...msg(10), author: { id: "bad" } } });
    socket.receive("not json");
    expect(session.state.messages).toHaveLength(3);
    socket.receive({ type: "message", message: msg(4) });
    expect(session.state.messages.at(-1)!.id).toBe(id(4));
  });
});

describe("writing in a conversation", () => {
  it("sends the trimmed text, blocks a second one until the echo, which may come with the history", async () => {
    const socket = await start();
    session.setDraft("  привет  ");
    session.sendText();
    expect(socket.frames().filter((f) => (f as { type: string }).type === "message")).toEqual([{ type: "message", content: "привет" }]);
    expect(session.state.echoPending).toBe(true);
    session.setDraft("второе");
    session.sendText();
    expect(socket.frames().filter((f) => (f as { type: string }).type === "message")).toHaveLength(1);
    // The echo comes back through a history read after a reconnect, not as a frame.
    history.push(mine(4, "привет"));
    socket.drop(1006);
    await tick(600);
    opener.last.open();
    await tick();
    expect(session.state.echoPending).toBe(false);
    expect(session.state.draft).toBe("второе");
  });

  it("gives the text back on an error frame, and keeps it when the socket is not open", async () => {
    const socket = await start();
    session.setDraft("текст");
    session.sendText();
    socket.receive({ type: "error" });
    expect(session.state.draft).toBe("текст");
    expect(events.onNotice).toHaveBeenLastCalledWith(SEND_FAILED);
    socket.drop(4403);
    session.sendText();
    expect(session.state.draft).toBe("текст");
    expect(events.onNotice).toHaveBeenLastCalledWith("Соединение восстанавливается — сообщение осталось в поле ввода");
  });

  it("shows the peer typing with its name or the conversation's, hidden after 2.5 s or when the socket drops", async () => {
    const socket = await start();
    socket.receive({ type: "typing", user_id: MIRA.id, active: true, display_name: "Мира" });
    expect(session.state.typing).toBe("Мира");
    socket.receive({ type: "typing", user_id: ME.id, active: true, display_name: "Я" });
    expect(session.state.typing).toBe("Мира");
    await tick(2_499);
    expect(session.state.typing).toBe("Мира");
    await tick(1);
    expect(session.state.typing).toBe("");
    socket.receive({ type: "typing", user_id: MIRA.id, active: true });
    expect(session.state.typing).toBe("Мира Соколова");
    socket.drop(1006);
    expect(session.state.typing).toBe("");
  });

  it("says typing off before the socket closes for another conversation", async () => {
    const socket = await start();
    session.setDraft("пишу");
    session.dispose();
    expect(socket.frames()).toEqual([
      { type: "typing", active: true },
      { type: "typing", active: false },
    ]);
    expect(socket.closedWith?.code).toBe(1000);
  });

  it("an access_revoked frame tells the text and closes the conversation", async () => {
    const socket = await start();
    socket.receive({ type: "access_revoked" });
    expect(events.onNotice).toHaveBeenCalledWith(ACCESS_REVOKED);
    expect(events.onAccessRevoked).toHaveBeenCalledTimes(1);
  });
});
