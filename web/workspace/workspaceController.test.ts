import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ChannelRecord, ChatMessage, Community, SpaceRecord, UnreadRecord, UserRecord } from "../net";
import { abortError, ApiError } from "../net";
import { resetAccount } from "../net/testKit";
import { fakeOpener } from "../net/testSockets";
import { TokenStore } from "../net/tokens";
import { setHidden, setOnline } from "../shell/testing/fakeHost";
import { channelRecord } from "./testing";
import { WorkspaceController, type WorkspaceApi } from "./workspaceController";

const uid = (n: number) => `55555555-5555-4555-8555-${String(n).padStart(12, "0")}`;
const USER: UserRecord = { id: uid(900), username: "tester", display_name: "Тестер", avatar_color: null, is_admin: false };

const space = (n: number, name = "Сервер " + n): SpaceRecord => ({ id: uid(n), name, owner_id: null, invite_code: "CODE" + n });
const channel = (n: number, spaceN: number, kind: "text" | "voice" = "text", position = n): ChannelRecord =>
  channelRecord({ id: uid(n), space_id: uid(spaceN), name: "канал-" + n, kind, position });
const unreadOf = (channelN: number, spaceN: number, count: number): UnreadRecord => ({
  channel_id: uid(channelN),
  space_id: uid(spaceN),
  unread_count: count,
  mention_count: 0,
  first_unread_id: null,
  thread_unread_count: 0,
  thread_mention_count: 0,
});

let spaces: SpaceRecord[];
let channels: Map<string, ChannelRecord[]>;
let unreadAnswers: (() => Promise<UnreadRecord[]>)[];
let unreadCalls: number;
let api: WorkspaceApi;
let social: ReturnType<typeof fakeOpener>;
let channelSockets: ReturnType<typeof fakeOpener>;
let sounds: string[];
let controller: WorkspaceController;

const tick = (ms = 0) => vi.advanceTimersByTimeAsync(ms);
const noWatch = () => () => {};

function create() {
  controller = new WorkspaceController({
    user: USER,
    api,
    openSocial: social.opener,
    socketEnv: { watch: noWatch, random: () => 0.5 },
    readEnv: { watch: noWatch },
    watch: noWatch,
    seams: { playSound: (name) => sounds.push(name) },
    sessionOptions: {
      api: { channelPage: async () => ({ messages: [] as ChatMessage[], received: 0 }), setPinned: async () => ({}) as ChatMessage },
      openSocket: channelSockets.opener,
      socketEnv: { watch: noWatch },
      readEnv: { watch: noWatch },
      watch: noWatch,
    },
  });
  controller.start();
  return controller;
}

beforeEach(() => {
  vi.useFakeTimers();
  resetAccount();
  TokenStore.write("tok");
  setHidden(false);
  setOnline(true);
  spaces = [space(1), space(2)];
  channels = new Map([
    [uid(1), [channel(11, 1, "voice", 0), channel(12, 1), channel(13, 1)]],
    [uid(2), [channel(21, 2, "voice")]],
  ]);
  unreadAnswers = [];
  unreadCalls = 0;
  sounds = [];
  social = fakeOpener();
  channelSockets = fakeOpener();
  api = {
    spaces: async () => spaces,
    community: async (spaceId): Promise<Community> => ({ spaceId, channels: channels.get(spaceId) ?? [], members: [], categories: [], roles: [] }),
    unread: async () => {
      unreadCalls++;
      return (unreadAnswers.shift() ?? (async () => []))();
    },
    markRead: async () => {},
    createSpace: async (name) => {
      const made = space(3, name);
      spaces = [...spaces, made];
      channels.set(made.id, [channel(32, 3, "voice", 0), channel(31, 3, "text", 1)]);
      return made;
    },
    joinSpace: async () => {
      throw new ApiError("Приглашение не найдено", 404);
    },
    createChannel: async () => channel(14, 1),
    presence: async () => ({ self: { status: "online", mode: "dnd" }, users: [] }),
  };
});
afterEach(() => {
  controller?.dispose();
  vi.useRealTimers();
});

describe("choosing what is shown", () => {
  it("shows the loading page until spaces are read, then home with the first space and its first text channel chosen", async () => {
    create();
    expect(controller.state.loaded).toBe(false);
    await tick();
    expect(controller.state).toMatchObject({ loaded: true, home: true, spaceId: uid(1), channelId: uid(12) });
    // Home starts no channel session; opening the space does.
    expect(controller.state.session).toBeNull();
    controller.selectSpace(uid(1));
    expect(controller.state.session?.channel.id).toBe(uid(12));
  });

  it("a voice channel's chat opens a session for it only on request, and only for the voice channel", async () => {
    create();
    await tick();
    controller.selectSpace(uid(1));
    controller.selectChannel(uid(11));
    expect(controller.state.session).toBeNull();
    controller.setVoiceChat(true);
    expect(controller.state.session?.channel.id).toBe(uid(11));
    controller.selectChannel(uid(12));
    expect(controller.state.session?.channel.id).toBe(uid(12));
    // A text channel has no voice chat to toggle: the request changes nothing.
    controller.setVoiceChat(true);
    expect(controller.state.session?.channel.id).toBe(uid(12));
    controller.selectChannel(uid(11));
    expect(controller.state.session).toBeNull();
    controller.setVoiceChat(true);
    controller.setVoiceChat(false);
    expect(controller.state.session).toBeNull();
  });

  it("a space whose only channel is a voice channel selects it; a user without spaces stays home", async () => {
    create();
    await tick();
    controller.selectSpace(uid(2));
    await tick();
    expect([controller.state.channelId, controller.state.session]).toEqual([uid(21), null]);

    controller.dispose();
    spaces = [];
    create();
    await tick();
    expect(controller.state).toMatchObject({ loaded: true, home: true, spaceId: null });
  });

  it("creating a space selects it and its first text channel, leaving home", async () => {
    create();
    await tick();
    controller.openPrompt("create-space");
    await controller.submitPrompt("Новая база");
    await tick();
    expect(controller.state).toMatchObject({ prompt: null, home: false, spaceId: uid(3), channelId: uid(31) });
  });

  it("a refused dialog keeps it open with the server's text; creating a channel needs a space", async () => {
    create();
    await tick();
    controller.openPrompt("join-space");
    await controller.submitPrompt("WRONG");
    expect(controller.state.prompt).toEqual({ kind: "join-space", busy: false, error: "Приглашение не найдено" });
    spaces = [];
    controller.dispose();
    create();
    await tick();
    controller.openPrompt("create-text");
    await controller.submitPrompt("чат");
    expect(controller.state.prompt?.error).toBe("Сначала выберите сервер");
  });

  it("a notification's channel in another space is selected once that space's channels are read, at the message", async () => {
    create();
    await tick();
    channels.set(uid(2), [channel(21, 2, "voice"), channel(22, 2)]);
    controller.navigate({ channelId: uid(22), spaceId: uid(2), messageId: uid(500) });
    await tick();
    expect(controller.state).toMatchObject({ home: false, spaceId: uid(2), channelId: uid(22) });
    expect(controller.state.session?.state.fragment).toBe(true);
  });
});

describe("channel layout", () => {
  it("saves the layout of the open space and reads the community again after a success and after a refusal", async () => {
    const saved: unknown[] = [];
    let refuse = false;
    api.saveLayout = async (spaceId, layout) => {
      saved.push([spaceId, layout]);
      if (refuse) throw new ApiError("Недостаточно прав", 403);
    };
    let reads = 0;
    const community = api.community;
    api.community = async (spaceId, signal) => (reads++, community(spaceId, signal));
    create();
    await tick();
    controller.selectSpace(uid(1));
    await tick();
    const layout = { channels: [{ id: uid(13), category_id: null }], categories: [] };
    const before = reads;
    await controller.saveLayout(layout);
    await tick();
    expect(reads).toBe(before + 1);
    refuse = true;
    await expect(controller.saveLayout(layout)).rejects.toThrow("Недостаточно прав");
    await tick();
    expect(reads).toBe(before + 2);
    expect(saved).toEqual([
      [uid(1), layout],
      [uid(1), layout],
    ]);
  });

  it("a channel added from a category's section goes into that category", async () => {
    const made: unknown[] = [];
    api.createChannel = async (...args) => (made.push(args), channel(14, 1));
    create();
    await tick();
    controller.selectSpace(uid(1));
    await tick();
    controller.openPrompt("create-voice", uid(77));
    await controller.submitPrompt("голос");
    expect(made).toEqual([[uid(1), "голос", "voice", false, uid(77)]]);
  });
});

describe("unread counts", () => {
  it("an answer that started before a read mark is dropped", async () => {
    let release!: (v: UnreadRecord[]) => void;
    let marked!: () => void;
    unreadAnswers.push(() => new Promise((r) => (release = r)));
    unreadAnswers.push(async () => [unreadOf(13, 1, 1)]);
    api.markRead = () => new Promise<void>((r) => (marked = r));
    create();
    await tick();
    controller.marker.mark(uid(12), uid(700));
    release([unreadOf(12, 1, 5)]);
    await tick();
    expect(controller.state.unread.size).toBe(0);
    // The mark's success reads again, and that answer counts.
    marked();
    await tick();
    expect([...controller.state.unread.keys()]).toEqual([uid(13)]);
  });

  it("channel activity on the social socket reads the counts again after a quiet moment", async () => {
    create();
    await tick();
    social.last.open();
    await tick();
    const before = unreadCalls;
    social.last.receive({ type: "channel_activity" });
    social.last.receive({ type: "channel_activity" });
    await tick(179);
    expect(unreadCalls).toBe(before);
    await tick(1);
    expect(unreadCalls).toBe(before + 1);
  });
});

describe("the social socket", () => {
  it("an incoming call shows home but keeps the open channel and what is written there; no sound in do-not-disturb", async () => {
    create();
    await tick();
    controller.selectSpace(uid(1));
    const session = controller.state.session!;
    session.setDraft("недописанное");
    social.last.open();
    await tick();
    const caller = { id: uid(800), username: "mira", display_name: "Мира" };
    social.last.receive({ type: "incoming_call", conversation_id: uid(600), caller });
    expect(controller.state).toMatchObject({ home: true, incomingCall: { conversationId: uid(600) } });
    expect(controller.state.session).toBe(session);
    expect(session.state.draft).toBe("недописанное");
    expect(sounds).toEqual([]); // the presence answer said "dnd"
    controller.selectSpace(uid(1));
    expect(controller.state.session).toBe(session);
  });

  it("errors go to the banner under their source; a cancellation never does; a success clears its own source", async () => {
    create();
    await tick();
    social.last.error();
    expect(controller.state.error).toMatchObject({ message: "Не удалось подключиться к чату", source: "social-socket" });
    await tick(500);
    social.last.open();
    expect(controller.state.error.message).toBe("");

    social.failWith(abortError("Учётная запись изменилась"));
    social.last.drop(1006);
    await tick(500);
    expect(controller.state.error.message).toBe("");
  });

  it("presence snapshots from the socket win over the presence answer that comes later", async () => {
    let answer!: (v: Record<string, unknown>) => void;
    api.presence = () => new Promise((r) => (answer = r));
    create();
    await tick();
    social.last.open();
    social.last.receive({ type: "presence_snapshot", self: { status: "idle" }, users: [{ user_id: uid(801), presence: { status: "dnd" } }] });
    answer({ self: { status: "online" }, users: [{ user_id: uid(801), status: "offline" }] });
    await tick();
    expect(controller.state.ownPresence?.status).toBe("idle");
    expect(controller.state.presence.get(uid(801))?.status).toBe("dnd");
  });
});

describe("members", () => {
  it("shift-click puts a mention into the open text channel, choosing the first text channel from a voice one", async () => {
    create();
    await tick();
    controller.selectSpace(uid(1));
    controller.selectChannel(uid(11));
    expect(controller.state.session).toBeNull();
    controller.mention("lev.k");
    expect(controller.state.channelId).toBe(uid(12));
    expect(controller.state.session?.state.draft).toBe("@lev.k ");
  });
});
