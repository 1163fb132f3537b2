import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { control, flush, installFakeHost, type FakeHost } from "../shell/testing/fakeHost.ts";
import { reminderStorageKey } from "./centre.ts";
import { channelScope, preferencesStorageKey, spaceScope, type NotificationPreferences } from "./preferences.ts";
import { AUTHOR, CHANNEL, CONVERSATION, makeCentre, ROOT, SPACE, THREAD, USER, uuid, type CentreKit } from "./testing.ts";

const NOW = Date.parse("2026-12-19T12:00:00Z");

let host: FakeHost;
let kits: CentreKit[] = [];
let focused = false;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  host = installFakeHost();
  focused = false;
  vi.spyOn(document, "hasFocus").mockImplementation(() => focused);
});

afterEach(() => {
  for (const kit of kits) kit.centre.unmount();
  kits = [];
  host.uninstall();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

function mount(options: Parameters<typeof makeCentre>[0] = {}, shared: Parameters<typeof makeCentre>[1] = {}, upcoming: unknown = []): CentreKit {
  const kit = makeCentre(options, shared);
  kit.upcoming = upcoming;
  kits.push(kit);
  kit.centre.mount();
  return kit;
}

function prefer(kit: CentreKit, patch: Partial<NotificationPreferences>) {
  kit.centre.change({ ...kit.centre.preferences, ...patch });
}

const frame = (n: number, over: Record<string, unknown> = {}) => ({
  type: "message_notification",
  message_id: uuid(n),
  author_id: AUTHOR,
  channel_id: CHANNEL,
  space_id: SPACE,
  conversation_id: null,
  thread_id: null,
  root_message_id: null,
  mentioned: false,
  title: "Мира · #общий",
  preview: "Кто сегодня в рейд?",
  ...over,
});

const shown = () => host.sent().filter(([cmd]) => cmd === "notify_chat").map(([, args]) => args!);
const sounds = (kit: CentreKit) => kit.sounds.map(([name]) => name);

describe("message notifications", () => {
  it("announces the same message once, even when two sockets deliver it", async () => {
    const kit = mount();
    kit.centre.notify(frame(1));
    kit.centre.notify(frame(1));
    await flush();
    expect(kit.sounds).toEqual([["message", 0.65]]);
    expect(shown()).toEqual([{ title: "Мира · #общий", body: "Новое сообщение в Zanvo", ticket: 1000 }]);
  });

  it("keeps a second message within 1.2 s silent and without a notification, but remembers it", async () => {
    const kit = mount();
    kit.centre.notify(frame(1));
    vi.advanceTimersByTime(1_000);
    kit.centre.notify(frame(2));
    await flush();
    expect(sounds(kit)).toEqual(["message"]);
    expect(shown()).toHaveLength(1);
    vi.advanceTimersByTime(5_000);
    kit.centre.notify(frame(2));
    kit.centre.notify(frame(3));
    await flush();
    expect(sounds(kit)).toEqual(["message", "message"]);
    expect(shown()).toHaveLength(2);
  });

  it.each([
    ["a channel set to Тишина in a community set to all", { [spaceScope(SPACE)]: "all", [channelScope(CHANNEL)]: "muted" }, {}, false],
    ["a channel following a muted community", { [spaceScope(SPACE)]: "muted" }, {}, false],
    ["a channel following a community that wants mentions, not mentioned", { [spaceScope(SPACE)]: "mentions" }, {}, false],
    ["a channel following a community that wants mentions, mentioned", { [spaceScope(SPACE)]: "mentions" }, { mentioned: true }, true],
    ["a channel set to all in a muted community", { [spaceScope(SPACE)]: "muted", [channelScope(CHANNEL)]: "all" }, {}, true],
    ["a channel set to mentions, not mentioned", { [channelScope(CHANNEL)]: "mentions" }, {}, false],
    ["a personal message has no level", { [spaceScope(SPACE)]: "muted" }, { channel_id: null, conversation_id: CONVERSATION }, true],
    ["the user's own message", {}, { author_id: USER }, false],
    ["a frame without a message id", {}, { message_id: undefined }, false],
    ["a frame with a malformed id", {}, { channel_id: "general" }, false],
  ] as [string, Record<string, string>, Record<string, unknown>, boolean][])("%s", async (_name, scopes, over, announced) => {
    const kit = mount();
    prefer(kit, { scopes: scopes as NotificationPreferences["scopes"] });
    kit.centre.notify(frame(1, over));
    await flush();
    expect(kit.sounds.length > 0).toBe(announced);
    expect(shown().length > 0).toBe(announced);
  });

  it.each([
    // [name, focused, context, frame, sound, system notification]
    ["focused on the message's channel", true, { visibleChannel: CHANNEL }, {}, false, false],
    ["focused elsewhere: sound only", true, { visibleChannel: uuid(99) }, {}, true, false],
    ["the channel is shown but the window has no focus", false, { visibleChannel: CHANNEL }, {}, true, true],
    ["a thread reply while its channel is shown", true, { visibleChannel: CHANNEL }, { thread_id: THREAD }, true, false],
    ["a thread reply while its thread is shown", true, { visibleThread: THREAD }, { thread_id: THREAD }, false, false],
    ["focused on the conversation", true, { visibleConversation: CONVERSATION }, { channel_id: null, conversation_id: CONVERSATION }, false, false],
    ["do not disturb", false, { dnd: true }, {}, false, false],
  ] as [string, boolean, object, Record<string, unknown>, boolean, boolean][])("%s", async (_name, hasFocus, context, over, sound, system) => {
    const kit = mount();
    Object.assign(kit.context, context);
    focused = hasFocus;
    kit.centre.notify(frame(1, over));
    await flush();
    expect(kit.sounds.length > 0).toBe(sound);
    expect(shown().length > 0).toBe(system);
  });

  it("shows the text only with previews on, and nothing with system notifications off", async () => {
    const kit = mount();
    prefer(kit, { previews: true, messages: false });
    kit.centre.notify(frame(1));
    vi.advanceTimersByTime(2_000);
    kit.centre.notify(frame(2, { preview: "" }));
    vi.advanceTimersByTime(2_000);
    prefer(kit, { desktop: false });
    kit.centre.notify(frame(3));
    await flush();
    expect(kit.sounds).toEqual([]);
    expect(shown().map((n) => n.body)).toEqual(["Кто сегодня в рейд?", "Новое сообщение"]);
  });

  it("announces calls unless the user is busy or looking, with the caller only in previews", async () => {
    const kit = mount();
    kit.centre.notifyCall(CONVERSATION, "Мира");
    prefer(kit, { previews: true });
    kit.centre.notifyCall(CONVERSATION, "Мира");
    focused = true;
    kit.centre.notifyCall(CONVERSATION, "Мира");
    focused = false;
    kit.context.dnd = true;
    kit.centre.notifyCall(CONVERSATION, "Мира");
    await flush();
    expect(shown()).toEqual([
      { title: "Входящий звонок · Zanvo", body: "Откройте приложение, чтобы ответить", ticket: 1000 },
      { title: "Входящий звонок · Zanvo", body: "Мира звонит вам", ticket: 1001 },
    ]);
    control("notification/1001");
    await flush();
    expect(kit.navigations).toEqual([{ conversation_id: CONVERSATION }]);
  });

  it("leaves messages and calls to a registered background receiver, but still shows reminders", async () => {
    const kit = mount();
    kit.registered = true;
    kit.centre.notify(frame(1));
    kit.centre.notifyCall(CONVERSATION, "Мира");
    kit.upcoming = [{ id: uuid(50), starts_at: new Date(NOW + 600_000).toISOString(), title: "Рейд", channel_id: CHANNEL, space_id: SPACE, message_id: uuid(51) }];
    await vi.advanceTimersByTimeAsync(60_000);
    expect(sounds(kit)).toEqual(["message", "message"]);
    expect(shown().map((n) => n.title)).toEqual(["Рейд"]);
  });

  it("announces nothing once unmounted or after the token changed", async () => {
    const kit = mount();
    kit.tokens.write("token-2");
    kit.centre.notify(frame(1));
    kit.centre.unmount();
    kit.centre.notify(frame(2));
    await flush();
    expect(kit.sounds).toEqual([]);
    expect(shown()).toEqual([]);
  });
});

describe("opening a notification", () => {
  it("opens a thread reply inside its thread, around the reply", async () => {
    const kit = mount();
    kit.centre.notify(frame(1, { thread_id: THREAD }));
    await flush();
    control("notification/1000");
    expect(kit.resolutions.map((r) => [r.channelId, r.messageId])).toEqual([[CHANNEL, uuid(1)]]);
    kit.resolutions[0].resolve({ thread_id: THREAD, root_message_id: ROOT });
    await flush();
    expect(kit.navigations).toEqual([
      { channel_id: CHANNEL, space_id: SPACE, message_id: uuid(1), thread_id: THREAD, root_message_id: ROOT },
    ]);
    // The ticket is used up.
    control("notification/1000");
    expect(kit.resolutions).toHaveLength(1);
  });

  it("drops thread fields the server does not confirm, and drops the navigation when the lookup fails", async () => {
    const kit = mount();
    const opened = kit.centre.open({ channel_id: CHANNEL, message_id: uuid(1), thread_id: THREAD, root_message_id: ROOT });
    kit.resolutions[0].resolve({ thread_id: null, root_message_id: null });
    await opened;
    const failed = kit.centre.open({ channel_id: CHANNEL, message_id: uuid(2) });
    kit.resolutions[1].reject(new Error("Сервер не отвечает"));
    await failed;
    const odd = kit.centre.open({ channel_id: CHANNEL, message_id: uuid(3) });
    kit.resolutions[2].resolve({ thread_id: THREAD, root_message_id: null });
    await odd;
    expect(kit.navigations).toEqual([{ channel_id: CHANNEL, message_id: uuid(1) }]);
  });

  it("carries out only the latest request", async () => {
    const kit = mount();
    const first = kit.centre.open({ channel_id: CHANNEL, message_id: uuid(1) });
    const second = kit.centre.open({ channel_id: CHANNEL, message_id: uuid(2) });
    expect(kit.resolutions[0].signal?.aborted).toBe(true);
    kit.resolutions[1].resolve({ thread_id: null, root_message_id: null });
    kit.resolutions[0].resolve({ thread_id: null, root_message_id: null });
    await Promise.all([first, second]);
    const third = kit.centre.open({ channel_id: CHANNEL, message_id: uuid(3) });
    await kit.centre.open({ conversation_id: CONVERSATION });
    kit.resolutions[2].resolve({ thread_id: THREAD, root_message_id: ROOT });
    await third;
    expect(kit.navigations).toEqual([{ channel_id: CHANNEL, message_id: uuid(2) }, { conversation_id: CONVERSATION }]);
  });

  it("forgets its tickets and pending lookups when unmounted", async () => {
    const kit = mount();
    kit.centre.notify(frame(1));
    await flush();
    const pending = kit.centre.open({ channel_id: CHANNEL, message_id: uuid(2) });
    kit.centre.unmount();
    kit.resolutions[0].resolve({ thread_id: null, root_message_id: null });
    await pending;
    control("notification/1000");
    await flush();
    expect(kit.resolutions).toHaveLength(1);
    expect(kit.navigations).toEqual([]);
  });
});

describe("meet-up reminders", () => {
  const meetup = (n: number, startsIn: number, title = "Рейд " + n) => ({
    id: uuid(n),
    starts_at: new Date(NOW + startsIn).toISOString(),
    title,
    channel_id: CHANNEL,
    space_id: SPACE,
    message_id: uuid(n + 100),
    game: "ignored",
  });

  it("reminds within 15 minutes ahead to 60 s late, once, and remembers it in storage", async () => {
    const kit = mount({}, {}, [meetup(1, 16 * 60_000), meetup(2, -61_000), meetup(3, 10 * 60_000), meetup(4, -30_000)]);
    await vi.advanceTimersByTimeAsync(0);
    expect(shown().map((n) => [n.title, n.body])).toEqual([
      ["Рейд 3", "Игровая встреча начнётся меньше чем через 15 минут"],
      ["Рейд 4", "Игровая встреча начинается"],
    ]);
    expect(sounds(kit)).toEqual(["message", "message"]);
    expect(kit.storage.getItem(reminderStorageKey(USER, uuid(3)))).toBe(meetup(3, 10 * 60_000).starts_at);

    // A minute later the first one is within 15 minutes; nothing is repeated.
    await vi.advanceTimersByTimeAsync(60_000);
    expect(kit.fetches).toHaveLength(2);
    expect(shown().map((n) => n.title)).toEqual(["Рейд 3", "Рейд 4", "Рейд 1"]);
    control("notification/1002");
    await flush();
    kit.resolutions[0].resolve({ thread_id: null, root_message_id: null });
    await flush();
    expect(kit.navigations).toEqual([{ channel_id: CHANNEL, space_id: SPACE, message_id: uuid(101) }]);
  });

  it("does not repeat a reminder after a restart, but reminds a meet-up that moved", async () => {
    const first = mount({}, {}, [meetup(1, 5 * 60_000)]);
    await vi.advanceTimersByTimeAsync(0);
    first.centre.unmount();
    const again = mount({}, { storage: first.storage, tokens: first.tokens }, [meetup(1, 5 * 60_000)]);
    await vi.advanceTimersByTimeAsync(0);
    expect(shown()).toHaveLength(1);
    again.upcoming = [meetup(1, 7 * 60_000)];
    await vi.advanceTimersByTimeAsync(60_000);
    expect(shown()).toHaveLength(2);
  });

  it("keeps quiet in do not disturb without using the reminder up", async () => {
    const kit = makeCentre({}, {});
    kits.push(kit);
    kit.context.dnd = true;
    kit.upcoming = [meetup(1, 5 * 60_000)];
    kit.centre.mount();
    await vi.advanceTimersByTimeAsync(0);
    expect(shown()).toEqual([]);
    kit.context.dnd = false;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(shown()).toHaveLength(1);
  });

  it("ignores an answer with one bad record and runs one request at a time", async () => {
    const kit = mount({}, {}, [meetup(1, 5 * 60_000), { ...meetup(2, 5 * 60_000), id: "../../secret" }]);
    await vi.advanceTimersByTimeAsync(0);
    expect(shown()).toEqual([]);
    kit.upcoming = () => new Promise(() => {});
    await vi.advanceTimersByTimeAsync(120_000);
    expect(kit.fetches).toHaveLength(2);
    kit.tokens.write("token-2");
    expect(kit.fetches[1].aborted).toBe(true);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(kit.fetches).toHaveLength(2);
  });
});

describe("sounds", () => {
  it("plays member sounds at the chosen volume unless turned off or busy, and unlocks audio on a gesture", async () => {
    const kit = mount();
    prefer(kit, { volume: 0.3 });
    const member = (detail: unknown) => window.dispatchEvent(new CustomEvent("zanvo:voice-member", { detail }));
    member({ kind: "join" });
    member({ kind: "leave" });
    member({ kind: "wave" });
    member("join");
    kit.context.dnd = true;
    member({ kind: "join" });
    kit.context.dnd = false;
    prefer(kit, { voice: false });
    member({ kind: "join" });
    expect(kit.sounds).toEqual([
      ["member-join", 0.3],
      ["member-leave", 0.3],
    ]);
    window.dispatchEvent(new Event("pointerdown"));
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "a" }));
    expect(kit.unlocks).toBe(2);
  });

  it("plays the ring and the call's sounds at the chosen volume, whatever the flags, with a scene's style", () => {
    const kit = mount();
    prefer(kit, { volume: 0.4, messages: false, voice: false });
    kit.centre.playSound("incoming-call");
    kit.centre.playSound("connect", "bells");
    expect(kit.sounds).toEqual([
      ["incoming-call", 0.4],
      ["connect", 0.4, "bells"],
    ]);
  });

  it("survives a sound player and a storage that throw", async () => {
    const broken = () => {
      throw new Error("blocked");
    };
    const kit = mount({ playSound: broken, storage: broken });
    prefer(kit, { volume: 0.5 });
    kit.centre.notify(frame(1));
    await flush();
    expect(kit.centre.preferences.volume).toBe(0.5);
    expect(shown()).toHaveLength(1);
    expect(kit.storage.getItem(preferencesStorageKey(USER))).toBeNull();
  });
});
