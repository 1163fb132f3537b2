import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SocialOverview } from "../../net";
import { resetAccount } from "../../net/testKit";
import { fakeOpener } from "../../net/testSockets";
import { TokenStore } from "../../net/tokens";
import { setHidden, setOnline } from "../../shell/testing/fakeHost";
import type { HomeApi } from "./directApi";
import { CALL_FAILED, HomeController, OPEN_FAILED } from "./homeController";
import { FolderStore } from "./folders";

const ME = "22222222-2222-4222-8222-222222222222";
const uuid = (n: number) => `cccccccc-0000-4000-8000-${String(n).padStart(12, "0")}`;
const person = (n: number) => ({ id: uuid(n), username: "user" + n, display_name: "Имя " + n, avatar_color: null });
const conv = (n: number, unread = 0) => ({ id: uuid(100 + n), user: person(n), is_group: false, participants: [person(n)], last_message: null, unread_count: unread });

let overview: SocialOverview;
let reads: number;
let controller: HomeController;
let events: { ring: unknown[]; inbox: unknown[] };
const noWatch = () => () => {};
const tick = (ms = 0) => vi.advanceTimersByTimeAsync(ms);
const onRing = (e: Event) => events.ring.push((e as CustomEvent).detail);
const onInbox = (e: Event) => events.inbox.push((e as CustomEvent).detail);

function start(api: Partial<HomeApi> = {}, startCall?: () => Promise<void>) {
  const opener = fakeOpener();
  controller = new HomeController({
    user: { id: ME },
    api: {
      socialOverview: async () => {
        reads += 1;
        return structuredClone(overview);
      },
      directPage: async () => ({ messages: [], received: 0 }),
      markDirectRead: async () => ({ unread_count: 0 }),
      createConversation: async () => conv(9),
      ...api,
    },
    startCall,
    folderStore: new FolderStore(ME, () => null),
    openSocket: () => opener.opener,
    socketEnv: { watch: noWatch },
    readEnv: { watch: noWatch },
    watch: noWatch,
  });
  controller.start();
}

beforeEach(() => {
  vi.useFakeTimers();
  resetAccount();
  TokenStore.write("tok");
  setHidden(false);
  setOnline(true);
  overview = { friends: [], incoming: [], outgoing: [], conversations: [conv(1), conv(2, 3)] } as unknown as SocialOverview;
  reads = 0;
  events = { ring: [], inbox: [] };
  window.addEventListener("zv:ring", onRing);
  window.addEventListener("zv:inbox", onInbox);
});
afterEach(() => {
  controller?.dispose();
  window.removeEventListener("zv:ring", onRing);
  window.removeEventListener("zv:inbox", onInbox);
  vi.useRealTimers();
});

describe("the home controller", () => {
  it("tells the unread counts, sets a signalled count at once and reads the overview again", async () => {
    start();
    await tick();
    expect(events.inbox).toEqual([{ account: ME, counts: { [uuid(102)]: 3 } }]);
    overview.conversations[0] = conv(1, 4) as never;
    controller.unreadSignal(uuid(101), 4);
    expect(controller.state.overview.conversations[0].unread_count).toBe(4);
    await tick();
    expect(reads).toBe(2);
    expect(events.inbox.at(-1)).toEqual({ account: ME, counts: { [uuid(101)]: 4, [uuid(102)]: 3 } });
  });

  it("an incoming call selects a placeholder, is acknowledged, rings until declined and keeps the draft", async () => {
    start();
    await tick();
    const taken = vi.fn();
    const caller = { id: uuid(7), username: "neo", display_name: "Нео", avatar_color: null };
    // The server lists the conversation by the time the overview is read again.
    overview.conversations.push(conv(7) as never);
    const done = controller.incomingCall({ conversationId: uuid(107), caller }, taken);
    expect(taken).toHaveBeenCalledTimes(1);
    expect(controller.state.selected?.user.username).toBe("neo");
    expect(events.ring).toEqual([true]);
    controller.state.session!.setDraft("недописанное");
    await done;
    expect(controller.state.selected?.id).toBe(uuid(107));
    expect(controller.state.selected?.user.username).toBe("user7");
    controller.declineCall();
    expect(events.ring).toEqual([true, false]);
    expect(controller.state.session!.state.draft).toBe("недописанное");

    // A call from someone else while writing here: the text waits for the way back.
    await controller.incomingCall({ conversationId: uuid(101), caller: person(1) }, () => {});
    expect(controller.state.session!.state.draft).toBe("");
    controller.select(uuid(107));
    expect(controller.state.session!.state.draft).toBe("недописанное");
  });

  it("accept keeps the banner when the call cannot start, clears it when it does", async () => {
    start();
    await tick();
    const caller = { id: uuid(1), username: "user1", display_name: "Имя 1", avatar_color: null };
    await controller.incomingCall({ conversationId: uuid(101), caller }, () => {});
    await controller.acceptCall();
    expect(controller.state.banner).not.toBeNull();
    expect(controller.state.error.message).toBe(CALL_FAILED);
    controller.dispose();

    const startCall = vi.fn(async () => {});
    start({}, startCall);
    await tick();
    await controller.incomingCall({ conversationId: uuid(101), caller }, () => {});
    await controller.acceptCall();
    expect(startCall).toHaveBeenCalledWith(uuid(101), "Имя 1", false);
    expect(controller.state.banner).toBeNull();
  });

  it("opens a notification's conversation, reading the overview when it is not listed yet", async () => {
    start();
    await tick();
    await controller.openTarget(uuid(102));
    expect(controller.state.selected?.id).toBe(uuid(102));
    overview.conversations.push(conv(5) as never);
    await controller.openTarget(uuid(105));
    expect(controller.state.selected?.id).toBe(uuid(105));
    await controller.openTarget("../../etc");
    expect(controller.state.selected?.id).toBe(uuid(105));
  });

  it("closes a selected conversation that left the overview", async () => {
    start();
    await tick();
    controller.select(uuid(101));
    overview.conversations.shift();
    await controller.refresh(true);
    expect(controller.state.selected).toBeNull();
    expect(controller.state.session).toBeNull();
  });

  it("opening a friend's conversation puts it first; a failure shows its text", async () => {
    start();
    await tick();
    await controller.openWithFriend(uuid(9));
    expect(controller.state.overview.conversations[0].id).toBe(uuid(109));
    expect(controller.state.selected?.id).toBe(uuid(109));
    controller.dispose();
    start({ createConversation: async () => Promise.reject(new Error("500")) });
    await tick();
    await controller.openWithFriend(uuid(9));
    expect(controller.state.error.message).toBe(OPEN_FAILED);
    expect(controller.state.busyFriend).toBeNull();
  });
});
