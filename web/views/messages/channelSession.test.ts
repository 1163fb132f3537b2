import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from "vitest";
import type { ChannelRecord, ChatMessage } from "../../net";
import { ApiError, CommunityApi } from "../../net";
import { installFetch, json, resetAccount } from "../../net/testKit";
import { fakeOpener, type FakeSocket } from "../../net/testSockets";
import { TokenStore } from "../../net/tokens";
import { setHidden, setOnline } from "../../shell/testing/fakeHost";
import { ChannelSession, type ChannelSessionEvents } from "./channelSession";

const CH = "11111111-1111-4111-8111-111111111111";
const ME = { id: "22222222-2222-4222-8222-222222222222", username: "tester" };
const MIRA = { id: "33333333-3333-4333-8333-333333333333", username: "mira", display_name: "Мира", avatar_color: null };
const id = (n: number) => `44444444-4444-4444-8444-${String(n).padStart(12, "0")}`;
const channel: ChannelRecord = {
  id: CH,
  space_id: CH,
  name: "общий",
  kind: "text",
  is_forum: false,
  category_id: null,
  position: 0,
  topic: null,
  slowmode_seconds: 0,
  is_private: false,
};

const msg = (n: number, over: Partial<ChatMessage> = {}): ChatMessage => ({
  id: id(n),
  channel_id: CH,
  content: "сообщение " + n,
  created_at: new Date(Date.UTC(2025, 0, 1, 10, 0, n)).toISOString(),
  author: { id: MIRA.id, username: "mira", display_name: "Мира", avatar_color: null },
  reactions: [],
  attachments: [],
  is_pinned: false,
  ...over,
});
const mine = (n: number, content: string) => msg(n, { content, author: { ...ME, display_name: "Тестер", avatar_color: null } });
const wire = (m: ChatMessage) => ({ ...m, author: { ...m.author } });

let history: ChatMessage[];
let pageCalls: { before?: string | null; around?: string | null }[];
let pageFailure: Error | null;
let opener: ReturnType<typeof fakeOpener>;
let events: { [K in keyof ChannelSessionEvents]: Mock<ChannelSessionEvents[K]> };
let session: ChannelSession;

function page(query: { before?: string | null; around?: string | null }): ChatMessage[] {
  const list = history.map(wire);
  if (query.around) {
    const at = list.findIndex((m) => m.id === query.around);
    return list.slice(Math.max(0, at - 25), at + 25);
  }
  const end = query.before ? list.findIndex((m) => m.id === query.before) : list.length;
  return list.slice(Math.max(0, end - 50), end);
}

const noWatch = () => () => {};
const tick = (ms = 0) => vi.advanceTimersByTimeAsync(ms);

function start(options: { jumpTo?: string; firstUnreadId?: string | null } = {}) {
  session = new ChannelSession({
    channel,
    user: ME,
    firstUnreadId: options.firstUnreadId ?? null,
    jumpTo: options.jumpTo ?? null,
    events,
    api: {
      channelPage: async (_c, query = {}) => {
        pageCalls.push(query);
        if (pageFailure) throw pageFailure;
        const messages = page(query);
        return { messages, received: messages.length };
      },
      setPinned: async (_c, mid, pinned) => ({ ...history.find((m) => m.id === mid)!, is_pinned: pinned }),
    },
    openSocket: opener.opener,
    socketEnv: { watch: noWatch, random: () => 0.5 },
    readEnv: { watch: noWatch },
    watch: noWatch,
  });
  session.start();
  return session;
}

async function openSocket(): Promise<FakeSocket> {
  await tick();
  opener.last.open();
  await tick();
  return opener.last;
}

const ids = () => session.state.messages.map((m) => m.id);

beforeEach(() => {
  vi.useFakeTimers();
  resetAccount();
  TokenStore.write("tok");
  setHidden(false);
  setOnline(true);
  history = [1, 2, 3].map((n) => msg(n));
  pageCalls = [];
  pageFailure = null;
  opener = fakeOpener();
  events = {
    onError: vi.fn(),
    onClearError: vi.fn(),
    onMention: vi.fn(),
    onChannelSettings: vi.fn(),
    onThreadFrame: vi.fn(),
    onRootDeleted: vi.fn(),
    onAccessRevoked: vi.fn(),
  };
});
afterEach(() => {
  session?.dispose();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("sending a text", () => {
  it("goes out over the socket, empties the composer and ends when its echo arrives", async () => {
    start();
    const socket = await openSocket();
    session.setDraft("  привет  ");
    session.sendText();
    expect(socket.frames().filter((f) => (f as { type: string }).type === "message")).toEqual([{ type: "message", content: "привет" }]);
    expect([session.state.draft, session.state.echoPending]).toEqual(["", true]);

    // A second text can be typed but not sent while the echo is pending.
    session.setDraft("второе");
    session.sendText();
    expect(socket.frames().filter((f) => (f as { type: string }).type === "message")).toHaveLength(1);

    // Someone else's identical text is not the echo; the user's own is.
    socket.receive({ type: "message", message: wire(msg(4, { content: "привет" })) });
    expect(session.state.echoPending).toBe(true);
    socket.receive({ type: "message", message: wire(mine(5, "привет")) });
    expect(session.state.echoPending).toBe(false);
    expect(ids()).toEqual([id(1), id(2), id(3), id(4), id(5)]);
    await tick(20_000);
    expect(session.state.draft).toBe("второе");
  });

  it("an echo that comes back through the history reload still ends the wait", async () => {
    start();
    const socket = await openSocket();
    session.setDraft("через историю");
    session.sendText();
    history.push(mine(4, "через историю"));
    socket.drop(1006);
    await tick(500);
    opener.last.open();
    await tick();
    expect(session.state.echoPending).toBe(false);
    expect(ids()).toContain(id(4));
  });

  it("without an echo for 12 s the text and reply come back, unless new text was typed", async () => {
    start();
    await openSocket();
    const target = session.state.messages[0];
    session.setReply(target);
    session.setDraft("ответ");
    session.sendText();
    expect(session.state.reply).toBeNull();
    await tick(12_000);
    expect(session.state).toMatchObject({ draft: "ответ", reply: target, echoPending: false, notice: "Сервер не подтвердил сообщение — текст восстановлен" });

    session.setReply(null);
    session.sendText();
    session.setDraft("новый текст");
    await tick(12_000);
    expect(session.state).toMatchObject({ draft: "новый текст", notice: "Сервер не подтвердил сообщение — текст восстановлен" });
  });

  it.each([
    [{ type: "error", message: "Слишком часто" }, "Слишком часто"],
    [{ type: "error" }, "Не удалось выполнить действие"],
  ])("an error frame gives the text back at once with its message", async (frame, notice) => {
    start();
    const socket = await openSocket();
    session.setDraft("текст");
    session.sendText();
    socket.receive(frame);
    expect(session.state).toMatchObject({ draft: "текст", echoPending: false, notice });
  });

  it("a socket that is not open keeps the text in the composer", async () => {
    start();
    await tick();
    session.setDraft("подожди");
    session.sendText();
    expect(session.state).toMatchObject({ draft: "подожди", echoPending: false, notice: "Соединение восстанавливается — сообщение осталось в поле ввода" });
  });

  it("an answer carries the reply prefix and the composer's room shrinks by it", async () => {
    start();
    const socket = await openSocket();
    session.setReply(session.state.messages[1]);
    expect(session.maxLength).toBe(4000 - "↪ @mira: сообщение 2\n".length);
    session.setDraft("да");
    session.sendText();
    expect(socket.frames().filter((f) => (f as { type: string }).type === "message")).toEqual([{ type: "message", content: "↪ @mira: сообщение 2\nда" }]);
  });

  it("leaving the channel drops a pending text without giving it back", async () => {
    start();
    await openSocket();
    session.setDraft("уходим");
    session.sendText();
    session.dispose();
    await tick(20_000);
    expect(session.state.draft).toBe("");
  });
});

describe("incoming frames", () => {
  it("merges messages by time, tells about mentions by others, and drops what fails its check", async () => {
    start();
    const socket = await openSocket();
    socket.receive({ type: "message", message: wire(msg(9, { content: "эй (@Tester)!", created_at: "2025-01-01T09:00:00Z" })) });
    socket.receive({ type: "message", message: wire(mine(10, "я @tester")) });
    socket.receive("not json");
    socket.receive({ type: "message", message: { ...wire(msg(11)), id: "broken" } });
    socket.receive({ type: "message", message: wire(msg(12, { channel_id: id(99) })) });
    expect(ids()).toEqual([id(9), id(1), id(2), id(3), id(10)]);
    expect(events.onMention.mock.calls).toEqual([["Мира упомянул вас в #общий"]]);
  });

  it("edits replace, deletions stay deleted when the next page still has them", async () => {
    start();
    const socket = await openSocket();
    socket.receive({ type: "message_updated", message: wire(msg(2, { content: "исправлено" })) });
    expect(session.state.messages[1].content).toBe("исправлено");
    socket.receive({ type: "message_deleted", message_id: id(1) });
    expect(ids()).toEqual([id(2), id(3)]);
    expect(events.onRootDeleted).toHaveBeenCalledWith(id(1));
    socket.drop(1006);
    await tick(500);
    opener.last.open();
    await tick();
    expect(ids()).toEqual([id(2), id(3)]);
  });

  it("shows who types until 2.2 s after their last signal; the user's own signals are ignored", async () => {
    start();
    const socket = await openSocket();
    const typing = (user_id: string, active: boolean, display_name?: string) => socket.receive({ type: "typing", user_id, active, display_name });
    typing(MIRA.id, true, "Мира");
    typing(id(77), true);
    typing(ME.id, true, "Я");
    expect(session.state.typing).toEqual(["Мира", "Пользователь"]);
    await tick(2_000);
    typing(MIRA.id, true, "Мира");
    await tick(200);
    expect(session.state.typing).toEqual(["Мира"]);
    typing(MIRA.id, false);
    expect(session.state.typing).toEqual([]);
  });

  it("hands thread events, settings and revoked access to the workspace", async () => {
    start();
    const socket = await openSocket();
    socket.receive({ type: "thread_activity", thread_id: "x" });
    socket.receive({ type: "channel_settings", channel: { ...channel, name: "переименован" } });
    socket.receive({ type: "access_revoked" });
    expect(events.onThreadFrame).toHaveBeenCalledWith({ type: "thread_activity", thread_id: "x" });
    expect(events.onChannelSettings.mock.calls[0][0]).toMatchObject({ name: "переименован" });
    expect(events.onAccessRevoked).toHaveBeenCalledOnce();
  });

  it("keeps the thread area's signals: the last root deleted and a count of revoked access", async () => {
    start();
    const socket = await openSocket();
    expect(session.state.threadSignals).toEqual({ deletedRootId: null, reset: 0 });
    socket.receive({ type: "message_deleted", message_id: id(2) });
    socket.receive({ type: "access_revoked" });
    socket.receive({ type: "access_revoked" });
    expect(session.state.threadSignals).toEqual({ deletedRootId: id(2), reset: 2 });
    socket.receive({ type: "message_deleted", message_id: id(3) });
    expect(session.state.threadSignals).toEqual({ deletedRootId: id(3), reset: 2 });
  });
});

describe("history", () => {
  it("pages back in order until the start of history; a page that arrives after a reset is dropped", async () => {
    history = Array.from({ length: 120 }, (_, i) => msg(i + 1));
    start();
    await openSocket();
    expect([ids().length, session.state.olderAvailable]).toEqual([50, true]);
    await session.loadOlder();
    await session.loadOlder();
    expect(ids()).toEqual(history.map((m) => m.id));
    expect(session.state.olderAvailable).toBe(false);
    expect(pageCalls.filter((q) => q.before).map((q) => q.before)).toEqual([id(71), id(21)]);

    // A reopen while an older page is read: that page is dropped.
    session.reopen();
    await tick();
    opener.last.open();
    await tick();
    const older = session.loadOlder();
    session.reopen();
    await older;
    await tick();
    expect(ids()).toEqual(history.slice(70).map((m) => m.id));
  });

  it("a failed older page says so and keeps the list", async () => {
    history = Array.from({ length: 60 }, (_, i) => msg(i + 1));
    start();
    await openSocket();
    pageFailure = new ApiError("Сервер занят", 400);
    await session.loadOlder();
    expect(session.state).toMatchObject({ notice: "Не удалось загрузить старые сообщения", loadingOlder: false });
    expect(ids()).toHaveLength(50);
  });

  it("a jump shows a fragment: socket messages stay out, the composer waits, and the way back reloads the latest page", async () => {
    history = Array.from({ length: 200 }, (_, i) => msg(i + 1));
    start({ firstUnreadId: id(40) });
    const socket = await openSocket();
    await session.jumpToFirstUnread();
    expect(session.state.fragment).toBe(true);
    expect(ids()).toContain(id(40));
    expect(session.state.scroll).toMatchObject({ kind: "message", id: id(40) });
    socket.receive({ type: "message", message: wire(msg(201)) });
    expect(ids()).not.toContain(id(201));
    history.push(msg(201));
    await session.backToLatest();
    expect(session.state).toMatchObject({ fragment: false, firstUnreadId: null, scroll: { kind: "end" } });
    expect(ids().at(-1)).toBe(id(201));
  });

  it("a jump that fails leaves fragment mode, shows the error and reads the latest page", async () => {
    start();
    await openSocket();
    pageFailure = new ApiError("Сообщение не найдено", 404);
    const jump = session.jump(id(2));
    expect(session.state.fragment).toBe(true);
    await jump;
    expect(session.state).toMatchObject({ fragment: false, notice: "Сообщение не найдено" });
    pageFailure = null;
    await tick();
    expect(pageCalls.at(-1)).toEqual({});
  });

  it("a pending jump opens the channel at the message instead of its latest page", async () => {
    history = Array.from({ length: 200 }, (_, i) => msg(i + 1));
    start({ jumpTo: id(10) });
    await tick();
    expect(session.state.fragment).toBe(true);
    expect(pageCalls[0]).toEqual({ around: id(10) });
    // The socket opening does not replace the fragment.
    opener.last.open();
    await tick();
    expect(ids()).toContain(id(10));
    expect(ids()).not.toContain(id(200));
  });

  it("a full page with a bad record is still full: paging goes on and nothing loaded vanishes", async () => {
    // The server's pages, through the real reader; the record named in `bad` fails its check.
    history = Array.from({ length: 150 }, (_, i) => msg(i + 1));
    let bad = id(120);
    installFetch((url) => {
      const query = new URL(url).searchParams;
      const list = page({ before: query.get("before") }).map((m) => (m.id === bad ? { ...m, created_at: "вчера" } : m));
      return json(200, list);
    });
    session = new ChannelSession({
      channel,
      user: ME,
      firstUnreadId: null,
      events,
      api: CommunityApi,
      openSocket: opener.opener,
      socketEnv: { watch: noWatch, random: () => 0.5 },
      readEnv: { watch: noWatch },
      watch: noWatch,
    });
    session.start();
    await tick();
    expect([ids().length, session.state.olderAvailable]).toEqual([49, true]);

    await session.loadOlder();
    expect([ids().length, ids()[0], session.state.olderAvailable]).toEqual([99, id(51), true]);

    // The latest page read again (the socket opened) with a bad record: the older rows stay.
    bad = id(140);
    opener.last.open();
    await tick();
    expect([ids().length, ids()[0], session.state.olderAvailable]).toEqual([99, id(51), true]);
    await session.loadOlder();
    expect([ids()[0], session.state.olderAvailable]).toEqual([id(1), true]);
    await session.loadOlder();
    expect([ids().length, session.state.olderAvailable]).toEqual([149, false]);
  });

  it("a reopen during a history fragment goes back to the latest page at the live end", async () => {
    history = Array.from({ length: 200 }, (_, i) => msg(i + 1));
    start({ firstUnreadId: id(40) });
    await openSocket();
    await session.jumpToFirstUnread();
    expect(session.state.fragment).toBe(true);

    session.reopen();
    expect(session.state).toMatchObject({ fragment: false, jumping: false, scroll: { kind: "end" } });
    opener.last.open();
    await tick();
    expect([session.state.fragment, ids().length, ids().at(-1)]).toEqual([false, 50, id(200)]);

    // A jump still under way when the channel is reopened lands nowhere.
    const jump = session.jump(id(10));
    session.reopen();
    await jump;
    await tick();
    expect([session.state.fragment, ids().at(-1)]).toEqual([false, id(200)]);
  });

  it("a transient failure of the latest page goes to the banner under its source after the retries", async () => {
    pageFailure = new ApiError("Сервер перегружен", 503);
    start();
    await tick(6_000);
    expect(events.onError).toHaveBeenCalledWith("channel-history", expect.objectContaining({ name: "TransientReadError", status: 503 }));
    pageFailure = null;
    opener.last.open();
    await tick();
    expect(events.onClearError).toHaveBeenCalledWith("channel-history");
    expect(events.onClearError).toHaveBeenCalledWith("channel-socket");
  });
});

describe("message actions", () => {
  it("edits, deletions and reactions go over the socket; a closed socket says so", async () => {
    start();
    const socket = await openSocket();
    session.edit(id(1), "новый");
    session.remove(id(2));
    session.react(id(3), "🔥");
    expect(socket.frames().slice(-3)).toEqual([
      { type: "edit_message", message_id: id(1), content: "новый" },
      { type: "delete_message", message_id: id(2) },
      { type: "toggle_reaction", message_id: id(3), emoji: "🔥" },
    ]);
    socket.drop(1006);
    session.react(id(3), "🔥");
    expect(session.state.notice).toBe("Соединение с чатом восстанавливается");
  });

  it("a pin replaces the message with the server's answer", async () => {
    start();
    await openSocket();
    await session.togglePin(session.state.messages[0]);
    expect(session.state.messages[0].is_pinned).toBe(true);
  });

  it("a mention from the member list goes after the text with a space between", async () => {
    start();
    session.setDraft("привет");
    session.appendMention("lev.k");
    expect(session.state.draft).toBe("привет @lev.k ");
  });
});
