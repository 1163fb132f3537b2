// The centre as the workspace runs it: frames of the social socket, what the
// workspace shows, the own presence, and clicks that navigate the workspace.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import type { UserRecord } from "../net";
import { resetAccount } from "../net/testKit";
import { fakeOpener } from "../net/testSockets";
import { TokenStore } from "../net/tokens";
import { control, flush, installFakeHost, type FakeHost } from "../shell/testing/fakeHost.ts";
import type { HomeViewProps } from "../workspace/slots";
import { Workspace } from "../workspace/Workspace";
import { channelRecord, workspaceApi } from "../workspace/testing";
import type { NotificationCentreOptions } from "./centre.ts";
import { preferencesStorageKey } from "./preferences.ts";
import { AUTHOR, CONVERSATION, SPACE, USER, uuid } from "./testing.ts";

const ME: UserRecord = { id: USER, username: "tester", display_name: "Тестер", avatar_color: null, is_admin: false };
const VOICE = uuid(40);
const api = workspaceApi({
  spaces: async () => [{ id: SPACE, name: "Лаборатория", owner_id: null, invite_code: null }],
  community: async (spaceId) => ({ spaceId, channels: [channelRecord({ id: VOICE, space_id: SPACE, name: "голос", kind: "voice" })], members: [], categories: [], roles: [] }),
});

let root: HTMLElement;
let host: FakeHost;
let focused = false;
const noWatch = () => () => {};

beforeEach(() => {
  vi.useFakeTimers();
  resetAccount();
  TokenStore.write("tok");
  host = installFakeHost();
  focused = false;
  vi.spyOn(document, "hasFocus").mockImplementation(() => focused);
  root = document.createElement("div");
  document.body.append(root);
});

afterEach(() => {
  act(() => render(null, root));
  localStorage.removeItem(preferencesStorageKey(USER));
  root.remove();
  host.uninstall();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

/** A home that shows the conversation it is told to open, and reports it as shown. */
let homeProps: HomeViewProps | null = null;
function FakeHome(props: HomeViewProps) {
  homeProps = props;
  return <p class="fake-home">{props.target ? "открыт " + props.target.id : "дом"}</p>;
}

async function mount(seams = {}) {
  const social = fakeOpener();
  const sounds: string[] = [];
  const volumes: number[] = [];
  let ticket = 7;
  const notificationOptions: NotificationCentreOptions = {
    playSound: (name, volume) => {
      sounds.push(name);
      volumes.push(volume!);
    },
    unlockSounds: () => {},
    resolveThread: async () => ({ thread_id: null, root_message_id: null }),
    random: () => ticket++,
    receiverRegistered: () => false,
    fetchUpcoming: async () => [],
  };
  const controllerOptions = { api, openSocial: social.opener, socketEnv: { watch: noWatch }, readEnv: { watch: noWatch }, watch: noWatch };
  act(() =>
    render(
      <Workspace
        user={ME}
        theme="system"
        onTheme={() => {}}
        onUserUpdated={() => {}}
        onLogout={() => {}}
        seams={seams}
        features={{ home: FakeHome }}
        controllerOptions={controllerOptions}
        notificationOptions={notificationOptions}
        callOptions={{ ping: async () => 1 }}
      />,
      root,
    ),
  );
  await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
  act(() => social.last.open());
  const receive = (frame: object) => act(() => social.last.receive(frame));
  return { sounds, volumes, receive };
}

const message = (n: number, over: object = {}) => ({
  type: "message_notification",
  message_id: uuid(n),
  author_id: AUTHOR,
  channel_id: VOICE,
  space_id: SPACE,
  title: "Мира · #голос",
  ...over,
});
const shown = () => host.sent().filter(([cmd]) => cmd === "notify_chat").map(([, args]) => args!.title);

it("announces socket frames, opens the clicked channel, then keeps quiet about what is shown and in do not disturb", async () => {
  const { sounds, receive } = await mount();
  receive(message(1));
  await act(() => flush());
  expect(sounds).toEqual(["message"]);
  expect(shown()).toEqual(["Мира · #голос"]);

  control("notification/7");
  await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
  expect(root.querySelector(".zv-content h2")?.textContent).toBe("голос");
  expect(root.querySelector(".zv-workspace")!.hasAttribute("data-home")).toBe(false);

  // The channel is on screen and the window has focus.
  focused = true;
  act(() => void vi.advanceTimersByTime(2_000));
  receive(message(2));
  expect(sounds).toEqual(["message"]);

  receive({ type: "presence_changed", user_id: USER, presence: { status: "dnd", mode: "dnd" } });
  focused = false;
  receive(message(3, { channel_id: uuid(41) }));
  receive({ type: "incoming_call", conversation_id: CONVERSATION, caller: { id: AUTHOR, username: "mira", display_name: "Мира" } });
  await act(() => flush());
  expect(sounds).toEqual(["message"]);
  expect(shown()).toEqual(["Мира · #голос"]);
});

it("rings at the notification volume from the settings, also with message sounds off", async () => {
  localStorage.setItem(preferencesStorageKey(USER), JSON.stringify({ volume: 0.3, messages: false }));
  const { sounds, volumes, receive } = await mount();
  receive({ type: "incoming_call", conversation_id: CONVERSATION, caller: { id: AUTHOR, username: "mira", display_name: "Мира" } });
  expect(sounds).toEqual(["incoming-call"]);
  expect(volumes).toEqual([0.3]);
});

it("keeps a test's own seams and opens the settings with the spaces", async () => {
  const notifyMessage = vi.fn();
  const { sounds, receive } = await mount({ notifyMessage });
  receive(message(1));
  expect(notifyMessage).toHaveBeenCalledTimes(1);
  expect(sounds).toEqual([]);

  act(() => root.querySelector<HTMLElement>('[aria-label="Уведомления и звуки"]')!.click());
  expect(root.querySelector('[role="dialog"] h2')!.textContent).toBe("Уведомления и звуки");
  act(() => [...root.querySelectorAll<HTMLElement>('[role="tab"]')].find((t) => t.textContent === "Серверы")!.click());
  expect(root.querySelector('select[aria-label="Уведомления Лаборатория"]')).not.toBeNull();
});

it("opens a clicked personal message's conversation at home and keeps quiet about the conversation shown", async () => {
  const { sounds, receive } = await mount();
  act(() => (root.querySelector('button[aria-label^="Лаборатория"]') as HTMLElement).click());
  const personal = (n: number, over: object = {}) => message(n, { channel_id: null, space_id: null, conversation_id: CONVERSATION, title: "Мира", ...over });
  receive(personal(1));
  await act(() => flush());
  expect(shown()).toEqual(["Мира"]);

  control("notification/7");
  await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
  expect(root.querySelector(".zv-workspace")!.hasAttribute("data-home")).toBe(true);
  expect(root.querySelector(".fake-home")?.textContent).toBe("открыт " + CONVERSATION);
  const first = homeProps!.target!.sequence;

  // Home shows it and the window has focus: no sound, no notification.
  act(() => homeProps!.onOpenConversation(CONVERSATION));
  focused = true;
  receive(personal(2));
  await act(() => flush());
  expect(sounds).toEqual(["message"]);
  expect(shown()).toEqual(["Мира"]);

  // Clicked again later: a new target even for the same conversation.
  focused = false;
  act(() => void vi.advanceTimersByTime(10_000));
  receive(personal(3, { conversation_id: uuid(60) }));
  await act(() => flush());
  control("notification/8");
  await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
  expect(homeProps!.target).toEqual({ id: uuid(60), sequence: first + 1 });
});
