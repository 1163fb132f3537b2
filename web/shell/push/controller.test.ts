// Scenarios of background notifications: the page against a fake shell that
// keeps the shell's rules and the fake chat server over HTTP.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { createTokenStore, type TokenStore } from "../../net/tokens.ts";
import { memoryStorage } from "../../net/testKit.ts";
import { installFakeHost, type FakeHost } from "../testing/fakeHost.ts";
import { DesktopPushController, type BindingHandle } from "./controller.ts";
import { PUSH_OPEN_EVENT, PUSH_REFRESH_EVENT } from "./desktopPush.ts";
import type { PushPreferences } from "./preferences.ts";
import type { PushTarget, TargetReads } from "./pushOpen.ts";
import { startFakeChat, type FakeChat } from "./testing/fakeChat.ts";
import { FakePushShell } from "./testing/fakePushShell.ts";
import {
  CHANGE_FAILED,
  CLEANUP_FAILED,
  CONNECTED,
  CONSENT_ON,
  DESKTOP_FIRST,
  REFRESH_FAILED,
  SERVER_NOT_CONFIGURED,
  TURNED_OFF,
} from "./texts.ts";

const STREAM_TOKEN = "pushTokenForTests_0123456789abcdefghijklmno";
const CONVERSATION = "c0ffee00-0000-4000-8000-000000000001";
const SPACE = "c0ffee00-0000-4000-8000-000000000002";
const CHANNEL = "c0ffee00-0000-4000-8000-000000000003";
const MESSAGE = "c0ffee00-0000-4000-8000-000000000004";
const SCOPE = `channel:${CHANNEL}`;

interface Devices {
  configured: boolean;
  devices: { installation: string; user_id: string; preferences: unknown }[];
  deletions: { installation: string; user_id: string; outcome: string }[];
}

let chat: FakeChat;
let shell: FakePushShell;
let host: FakeHost;
let tokens: TokenStore;
let controller: DesktopPushController;
let handles: BindingHandle[];
let opened: PushTarget[];
let reads: TargetReads;

const settle = (check: () => void | Promise<void>) => vi.waitFor(check, { timeout: 4000, interval: 10 });
/** Long enough for anything that would follow to have happened. */
const pause = () => new Promise((r) => setTimeout(r, 60));
const snapshot = () => controller.store.get();
const methods = () => shell.calls.map((c) => c.method);
/** The page's clock in these tests; the fake shell keeps the real one. */
let nowMs = 0;
const nowS = () => Math.floor(nowMs / 1000);
const devices = async () => (await chat.control("/__fake/push-devices")) as Devices;

function bind(user: string, preferences: PushPreferences = { desktop: true, scopes: {} }): BindingHandle {
  const handle = controller.bind({ user, preferences, navigate: (target) => opened.push(target) });
  handles.push(handle);
  return handle;
}

/** Signed in, started and bound; the first refresh has reported the consent. */
async function bound(preferences?: PushPreferences) {
  const account = await chat.signIn();
  tokens.write(account.token);
  controller.start();
  const handle = bind(account.userId, preferences);
  await settle(() => expect(snapshot()).toMatchObject({ configured: true, notice: TURNED_OFF }));
  return { ...account, handle };
}

/** …and turned on: the receiver runs for the account. */
async function enabled(preferences?: PushPreferences) {
  const account = await bound(preferences);
  await controller.toggle();
  await settle(() => expect(snapshot().notice).toBe(CONNECTED));
  return account;
}

function pushEvent(userId: string, extra: Record<string, unknown> = {}) {
  return {
    kind: "direct_message",
    event_id: crypto.randomUUID(),
    account_id: userId,
    installation_id: shell.consent!.installation,
    expires_at: String(nowS() + 600),
    conversation_id: CONVERSATION,
    message_id: MESSAGE,
    ...extra,
  };
}

function newController() {
  return new DesktopPushController({
    tokens,
    origin: () => chat.origin,
    reads: { socialOverview: () => reads.socialOverview(), spaces: () => reads.spaces(), channels: (id) => reads.channels(id) },
    now: () => nowMs,
    debounceMs: 0,
    pollMs: 40,
  });
}

beforeAll(async () => {
  chat = await startFakeChat();
});
afterAll(() => chat.stop());

beforeEach(async () => {
  await chat.reset();
  shell = new FakePushShell({ origins: [chat.origin] });
  host = installFakeHost((cmd, args) => shell.handle(cmd, args));
  const storage = memoryStorage();
  tokens = createTokenStore({ storage: () => storage });
  handles = [];
  opened = [];
  reads = {
    socialOverview: async () => ({ friends: [], incoming: [], outgoing: [], conversations: [{ id: CONVERSATION }] }),
    spaces: async () => [{ id: SPACE }],
    channels: async () => [{ id: CHANNEL }],
  };
  nowMs = Math.floor(Date.now() / 1000) * 1000;
  controller = newController();
});

afterEach(() => {
  for (const handle of handles) handle.dispose();
  host.uninstall();
});

describe("turning background notifications on and off", () => {
  it("binds the account, registers the device with the filtered preferences and starts the receiver", async () => {
    const { userId } = await enabled({ desktop: true, scopes: { [SCOPE]: "muted", "channel:nope": "all", [`space:${SPACE}`]: "loud" } });

    expect(shell.consent).toMatchObject({ account: userId, enabled: true });
    expect(shell.running).toBe(true);
    expect(shell.receiver!.binding).toEqual({
      accountId: userId,
      installationId: shell.consent!.installation,
      receiverToken: STREAM_TOKEN,
      apiOrigin: chat.origin,
    });
    const server = await devices();
    expect(server.devices).toEqual([
      expect.objectContaining({ installation: shell.consent!.installation, user_id: userId, preferences: { desktop: true, scopes: { [SCOPE]: "muted" } } }),
    ]);
    expect(snapshot()).toMatchObject({ registered: true, enabled: true, permissionGranted: true, needsResume: false, busy: false });
    expect(controller.isRegisteredFor(userId)).toBe(true);
    expect(controller.isRegisteredFor(CONVERSATION)).toBe(false);

    // The same record as the server sees it changes nothing; another level registers again.
    // (The state poll reads the state meanwhile; nothing else may happen.)
    const changes = () => methods().filter((m) => m !== "getPushState");
    const before = changes().length;
    handles[0].setPreferences({ desktop: true, scopes: { [SCOPE]: "muted" } });
    await pause();
    expect(changes()).toHaveLength(before);
    handles[0].setPreferences({ desktop: true, scopes: { [SCOPE]: "mentions" } });
    await settle(async () => expect((await devices()).devices[0].preferences).toEqual({ desktop: true, scopes: { [SCOPE]: "mentions" } }));
    await settle(() => expect(snapshot().notice).toBe(CONNECTED));
  });

  it("turning off disables the consent, stops the receiver and deletes the server registration", async () => {
    const { userId } = await enabled();
    const installation = shell.consent!.installation;

    await controller.toggle();

    await settle(() => expect(snapshot()).toMatchObject({ notice: TURNED_OFF, busy: false, enabled: false, registered: false }));
    expect(shell.consent).toMatchObject({ account: null, enabled: false });
    expect(shell.running).toBe(false);
    await settle(async () => expect((await devices()).deletions).toEqual([{ installation, user_id: userId, outcome: "deleted" }]));
    expect((await devices()).devices).toEqual([]);
    expect(controller.isRegisteredFor(userId)).toBe(false);
  });

  it("switching desktop notifications off turns the receiver off at the next refresh", async () => {
    const { userId, handle } = await enabled();

    handle.setPreferences({ desktop: false, scopes: {} });
    expect(controller.isRegisteredFor(userId)).toBe(false);

    await settle(() => expect(shell.consent).toMatchObject({ enabled: false }));
    await settle(async () => expect((await devices()).devices).toEqual([]));
    expect(shell.running).toBe(false);

    // Turning on again first wants the desktop preference.
    const calls = shell.calls.length;
    await controller.setEnabled(true);
    expect(snapshot().notice).toBe(DESKTOP_FIRST);
    expect(shell.calls).toHaveLength(calls);
  });

  it("a receiver that stopped is bound and started again by the state poll", async () => {
    await enabled();
    const installation = shell.consent!.installation;

    shell.receiverExited();

    await settle(() => expect(shell.started).toBe(2));
    await settle(() => expect(snapshot()).toMatchObject({ notice: CONNECTED, registered: true, needsResume: false }));
    expect(shell.consent!.installation).toBe(installation);
  });

  it("an answer of the shell that is not a push state during the poll is reported", async () => {
    const { userId } = await enabled();
    const real = shell.handle.bind(shell);
    host.uninstall();
    host = installFakeHost((cmd, args) => (args?.method === "getPushState" ? { enabled: "yes" } : real(cmd, args)));

    await settle(() => expect(snapshot()).toMatchObject({ supported: false, notice: "Фоновый получатель вернул некорректное состояние. Обновите приложение." }));
    expect(controller.isRegisteredFor(userId)).toBe(false);
  });
});

describe("failures", () => {
  it("a server that is not set up for desktop push leaves the consent as it is", async () => {
    await chat.control("/__fake/push-devices", { configured: false });
    const account = await chat.signIn();
    tokens.write(account.token);
    controller.start();
    bind(account.userId);
    await settle(() => expect(snapshot()).toMatchObject({ configured: false, notice: SERVER_NOT_CONFIGURED }));
  });

  it("a refused registration shows the general notice, and a later refresh recovers", async () => {
    await bound();
    const path = `/api/push/desktop/devices/${shell.consent?.installation}`;
    // bindPushAccount keeps the installation, so the path is known before the toggle.
    await chat.control("/__fake/fault", { path, method: "PUT", mode: "status", status: 503, times: 1 });

    await controller.toggle();

    await settle(() => expect(snapshot()).toMatchObject({ notice: REFRESH_FAILED, registered: false, busy: false }));
    expect(methods()).not.toContain("setPushBinding");
    expect(shell.running).toBe(false);

    controller.refreshNow();
    await settle(() => expect(snapshot().notice).toBe(CONNECTED));
  });

  it.each([
    ["a receiver token of 12 characters", { receiverToken: "short_token_" }, false],
    ["a long token that is not the receiver's form", { receiverToken: "x".repeat(44) }, true],
    ["a token with white space", { receiverToken: "abcdefgh ijklmnopqrstuvwxyz" }, false],
    ["a registration answered as not enabled", { enabled: false }, false],
  ])("%s fails the binding", async (_name, answer, reachesShell) => {
    await chat.control("/__fake/push-devices", answer);
    await bound();

    await controller.toggle();

    await settle(() => expect(snapshot()).toMatchObject({ notice: REFRESH_FAILED, registered: false }));
    expect(methods().includes("setPushBinding")).toBe(reachesShell);
    expect(shell.running).toBe(false);
  });

  it("a receiver the shell cannot start shows the general notice", async () => {
    shell.failStart = true;
    const { userId } = await bound();

    await controller.toggle();

    await settle(() => expect(snapshot()).toMatchObject({ notice: REFRESH_FAILED, registered: false }));
    expect(shell.running).toBe(false);
    expect(controller.isRegisteredFor(userId)).toBe(false);
  });

  it("a shell that refuses consent shows the change failure", async () => {
    const { userId } = await bound();
    const real = shell.handle.bind(shell);
    host.uninstall();
    host = installFakeHost((cmd, args) => {
      if (args?.method === "requestPushPermission") throw "Cannot save push settings";
      return real(cmd, args);
    });

    await controller.toggle();

    await settle(() => expect(snapshot()).toMatchObject({ notice: CHANGE_FAILED, busy: false }));
    expect(shell.consent).toMatchObject({ account: userId, enabled: false });
  });

  it("a registration for another account answered by the shell is refused", async () => {
    const account = await chat.signIn();
    tokens.write(account.token);
    controller.start();
    const real = shell.handle.bind(shell);
    host.uninstall();
    host = installFakeHost((cmd, args) => {
      const state = real(cmd, args) as Record<string, unknown>;
      return args?.method === "getPushState" ? { ...state, accountId: CONVERSATION } : state;
    });
    bind(account.userId);
    await settle(() => expect(snapshot().notice).toBe(REFRESH_FAILED));
  });
});

describe("following the account", () => {
  it("without a token at start the local consent is disabled", async () => {
    shell.consent = { installation: crypto.randomUUID(), account: CONVERSATION, enabled: true, generation: crypto.randomUUID() };
    controller.start();
    await settle(() => expect(methods()).toEqual(["disablePush"]));
    expect(shell.consent).toMatchObject({ account: null, enabled: false });
  });

  it("signing out deletes the registration with the old token and disables the local consent", async () => {
    const { userId } = await enabled();
    const installation = shell.consent!.installation;
    handles[0].dispose();

    tokens.write(null);

    await settle(async () => expect((await devices()).deletions).toEqual([{ installation, user_id: userId, outcome: "deleted" }]));
    await settle(() => expect(shell.consent).toMatchObject({ account: null, enabled: false }));
    expect(shell.running).toBe(false);
    expect(snapshot()).toMatchObject({ notice: TURNED_OFF, registered: false, enabled: false });
    expect(controller.isRegisteredFor(userId)).toBe(false);
  });

  it("a clean-up the server cannot finish is reported while signed out", async () => {
    await enabled();
    const installation = shell.consent!.installation;
    await chat.control("/__fake/fault", { path: `/api/push/devices/${installation}`, method: "DELETE", mode: "status", status: 500, times: 1 });

    tokens.write(null);

    await settle(() => expect(snapshot().notice).toBe(CLEANUP_FAILED));
  });

  it("another account gets a new installation and the old account's registration goes", async () => {
    const first = await enabled();
    const oldInstallation = shell.consent!.installation;
    const second = await chat.register("second.user");
    handles[0].dispose();

    tokens.write(second.token);
    bind(second.userId);

    await settle(() => expect(snapshot()).toMatchObject({ configured: true, notice: TURNED_OFF }));
    expect(shell.consent).toMatchObject({ account: second.userId, enabled: false });
    expect(shell.consent!.installation).not.toBe(oldInstallation);
    expect(shell.running).toBe(false);
    await settle(async () =>
      expect((await devices()).deletions).toContainEqual({ installation: oldInstallation, user_id: first.userId, outcome: "deleted" }),
    );
    expect((await devices()).devices).toEqual([]);
    expect(controller.isRegisteredFor(first.userId)).toBe(false);

    await controller.toggle();
    await settle(() => expect(snapshot().notice).toBe(CONNECTED));
    expect((await devices()).devices).toEqual([expect.objectContaining({ installation: shell.consent!.installation, user_id: second.userId })]);
  });

  it("a new token of the same account is a new context", async () => {
    const { userId } = await enabled();
    const again = await chat.signIn();
    tokens.write(again.token);
    expect(controller.hasLiveContext()).toBe(false);
    expect(controller.isRegisteredFor(userId)).toBe(false);

    bind(userId);
    await settle(() => expect(snapshot().notice).toBe(CONNECTED));
    expect(controller.isRegisteredFor(userId)).toBe(true);
  });
});

describe("clicked notifications", () => {
  it("opens the conversation of a clicked notification once, however often it arrives", async () => {
    const { userId } = await enabled();
    const event = pushEvent(userId);

    shell.click(event);
    window.dispatchEvent(new Event(PUSH_REFRESH_EVENT));
    await settle(() => expect(opened).toEqual([{ conversationId: CONVERSATION, messageId: MESSAGE }]));

    window.dispatchEvent(new CustomEvent(PUSH_OPEN_EVENT, { detail: event }));
    shell.click(event);
    window.dispatchEvent(new Event(PUSH_REFRESH_EVENT));
    await settle(() => expect(shell.openJson).toBeNull());
    await pause();
    expect(opened).toHaveLength(1);
  });

  it("opens a channel in the space that holds it", async () => {
    const { userId } = await enabled();
    const other = "c0ffee00-0000-4000-8000-0000000000aa";
    reads.spaces = async () => [{ id: other }, { id: SPACE }];
    reads.channels = async (space) => (space === SPACE ? [{ id: CHANNEL }] : [{ id: other }]);

    const { conversation_id: _, ...event } = pushEvent(userId, { kind: "channel_message", channel_id: CHANNEL });
    window.dispatchEvent(new CustomEvent(PUSH_OPEN_EVENT, { detail: event }));

    await settle(() => expect(opened).toEqual([{ channelId: CHANNEL, spaceId: SPACE, messageId: MESSAGE }]));
  });

  it("a conversation the user no longer has opens nothing; a failed lookup shows its notice", async () => {
    const { userId } = await enabled();
    reads.socialOverview = async () => ({ friends: [], incoming: [], outgoing: [], conversations: [] });
    window.dispatchEvent(new CustomEvent(PUSH_OPEN_EVENT, { detail: pushEvent(userId) }));
    await pause();
    expect(opened).toEqual([]);

    reads.socialOverview = async () => {
      throw new Error("offline");
    };
    window.dispatchEvent(new CustomEvent(PUSH_OPEN_EVENT, { detail: pushEvent(userId) }));
    await settle(() => expect(snapshot().notice).toBe("Не удалось открыть уведомление. Проверьте сеть и доступ к чату."));
    expect(opened).toEqual([]);
  });

  it.each([
    ["another account", () => ({ account_id: CONVERSATION })],
    ["another installation", () => ({ installation_id: CONVERSATION })],
    ["an expired event", () => ({ expires_at: String(nowS()) })],
    ["an extra key", () => ({ title: "x" })],
    ["an incoming call expiring 46 seconds ahead", () => ({ kind: "incoming_call", expires_at: String(nowS() + 46) })],
  ])("ignores %s", async (_name, change) => {
    const { userId } = await enabled();
    window.dispatchEvent(new CustomEvent(PUSH_OPEN_EVENT, { detail: pushEvent(userId, change()) }));
    await pause();
    expect(opened).toEqual([]);
    expect(snapshot().notice).toBe(CONNECTED);
  });

  it("ignores clicks while desktop notifications are off", async () => {
    const { userId, handle } = await enabled();
    const event = pushEvent(userId);
    handle.setPreferences({ desktop: false, scopes: {} });
    window.dispatchEvent(new CustomEvent(PUSH_OPEN_EVENT, { detail: event }));
    await settle(() => expect(shell.consent!.enabled).toBe(false));
    expect(opened).toEqual([]);
  });

  it("a start from a notification click opens the event once the page has started a receiver", async () => {
    const { userId } = await enabled();
    const event = pushEvent(userId);
    // The application ends; the receiver goes on and the user clicks its notification.
    handles[0].dispose();
    shell.restart();
    shell.click(event);
    controller = newController();
    controller.start();

    bind(userId);

    await settle(() => expect(opened).toEqual([{ conversationId: CONVERSATION, messageId: MESSAGE }]));
    const ready = shell.calls.findIndex((c) => c.method === "pushRendererReady");
    const binding = shell.calls.findIndex((c, i) => i > ready && c.method === "setPushBinding");
    expect(ready).toBeGreaterThan(-1);
    expect(binding).toBeGreaterThan(ready);
    expect(snapshot().notice).toBe(CONNECTED);
  });
});

describe("the store's first notices", () => {
  it("reports the consent once enabled but before the receiver is bound", async () => {
    await bound();
    const real = shell.handle.bind(shell);
    host.uninstall();
    let hold: (() => void) | null = null;
    host = installFakeHost((cmd, args) => {
      if (args?.method === "setPushBinding") {
        return new Promise<unknown>((resolve) => (hold = () => resolve(real(cmd, args))));
      }
      return real(cmd, args);
    });
    const toggled = controller.toggle();
    await settle(() => expect(snapshot().notice).toBe(CONSENT_ON));
    await toggled;
    await settle(() => expect(hold).not.toBeNull());
    hold!();
    await settle(() => expect(snapshot().notice).toBe(CONNECTED));
  });
});
