// The workspace's call wiring on screen, over a stand-in engine.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { UserRecord } from "../../net";
import { installFetch, json, resetAccount } from "../../net/testKit";
import { fakeOpener } from "../../net/testSockets";
import { TokenStore } from "../../net/tokens";
import { channelRecord, workspaceApi } from "../../workspace/testing";
import { Workspace } from "../../workspace/Workspace";
import { FakeEngine } from "./testEngine";

const USER: UserRecord = { id: "66666666-6666-4666-8666-666666666666", username: "tester", display_name: "Тестер", avatar_color: null, is_admin: false };
const SPACE = { id: "77777777-7777-4777-8777-777777777777", name: "Лаборатория", owner_id: null, invite_code: "LAB" };
const TEXT = channelRecord({ id: "88888888-8888-4888-8888-888888888801", space_id: SPACE.id, name: "общий" });
const VOICE = channelRecord({ id: "88888888-8888-4888-8888-888888888802", space_id: SPACE.id, name: "Голосовой", kind: "voice" });
const MIRA = "99999999-9999-4999-8999-999999999999";

let root: HTMLElement;
let engine: FakeEngine;
let social: ReturnType<typeof fakeOpener>;
let channels = [TEXT, VOICE];
const noWatch = () => () => {};
const sounds = vi.fn();
const presence = vi.fn(async (_id: string) => ({ participants: [{ identity: MIRA, name: "Мира" }] as unknown[] }));

function mount() {
  const api = workspaceApi({
    spaces: async () => [SPACE],
    community: async (spaceId) => ({ spaceId, channels, members: [], categories: [], roles: [] }),
  });
  const options = { api, openSocial: social.opener, socketEnv: { watch: noWatch }, readEnv: { watch: noWatch }, watch: noWatch };
  act(() =>
    render(
      <Workspace
        user={USER}
        theme="system"
        onTheme={() => {}}
        onUserUpdated={() => {}}
        onLogout={() => {}}
        features={{ home: null, saved: null }}
        controllerOptions={options}
        notificationOptions={{ fetchUpcoming: async () => [], playSound: sounds }}
        callOptions={{ engine, readPresence: presence, ping: async () => 42, readCommunity: async () => ({ channels }), sendDiagnostics: async () => undefined }}
      />,
      root,
    ),
  );
}

const flush = () =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
const byText = (text: string) => [...root.querySelectorAll("button")].find((b) => b.textContent?.trim() === text) as HTMLButtonElement | undefined;
const byLabel = (label: string) => root.querySelector(`[aria-label="${label}"]`) as HTMLElement | null;

beforeEach(() => {
  vi.useFakeTimers();
  resetAccount();
  TokenStore.write("tok");
  // Views that read on their own (scene, island, transfer) must not reach the network.
  installFetch(() => json(404, { detail: "Не найдено" }));
  root = document.createElement("div");
  document.body.append(root);
  engine = new FakeEngine();
  social = fakeOpener();
  channels = [TEXT, VOICE];
  presence.mockClear();
  sounds.mockClear();
});
afterEach(() => {
  act(() => render(null, root));
  root.remove();
  vi.useRealTimers();
});

async function openSpace() {
  mount();
  await flush();
  act(() => (root.querySelector(`[aria-label="${SPACE.name}"]`) as HTMLElement | null)?.click() ?? byText("ЛА")?.click());
  await flush();
  act(() => social.sockets[0].open());
}

describe("calls in the workspace", () => {
  it("a voice channel from the list joins its call; the dock, the members and the user panel follow the call", async () => {
    await openSpace();
    // Others' voice channels are read at once: Мира is in the voice channel.
    expect(presence).toHaveBeenCalledWith(VOICE.id);
    expect(root.querySelector(".voice-members")?.textContent).toContain("Мира");
    act(() => byText("Голосовой")!.click());
    expect(engine.named("connect")).toEqual([["connect", VOICE.id, "Голосовой", null, { publishMicrophone: true }]]);
    act(() => engine.set({ channelId: VOICE.id, channelName: "Голосовой", connecting: true }));
    expect(root.querySelector(".call-connection-text")?.textContent).toContain("Подключение…");
    act(() =>
      engine.set({
        connecting: false,
        connected: true,
        participants: [
          { identity: USER.id, name: "Тестер", isLocal: true, isSpeaking: true, muted: false, volume: 1 },
          { identity: MIRA, name: "Мира", isLocal: false, isSpeaking: false, muted: true, volume: 1 },
        ],
      }),
    );
    expect(root.querySelector(".call-connection-text")?.textContent).toBe("Голосовая связьГолосовой");
    expect(root.querySelector(".zv-user-detail")?.textContent).toBe("В голосовом · Голосовой");
    expect([...root.querySelectorAll(".voice-member")].map((m) => [m.textContent, m.hasAttribute("data-speaking")])).toEqual([
      ["ТЕТестер", true],
      ["МИМира", false],
    ]);
    // A remote member's volume, 0..200 % in steps of 5, and "Заглушить" (volume 0 <-> 1).
    act(() => root.querySelector<HTMLElement>("button.voice-member-name")!.click());
    const slider = byLabel("Громкость Мира") as HTMLInputElement;
    expect([slider.min, slider.max, slider.step, slider.value]).toEqual(["0", "200", "5", "100"]);
    act(() => {
      slider.value = "150";
      slider.dispatchEvent(new Event("input", { bubbles: true }));
    });
    act(() => byText("Заглушить")!.click());
    expect(engine.named("setParticipantVolume")).toEqual([
      ["setParticipantVolume", MIRA, 1.5],
      ["setParticipantVolume", MIRA, 0],
    ]);
        // Selecting the channel again does not join again.
    act(() => byText("Голосовой")!.click());
    expect(engine.named("connect")).toHaveLength(1);
    act(() => byLabel("Микрофон")!.click());
    expect(engine.named("toggleMute")).toHaveLength(1);
    act(() => engine.setAudio({ inputMode: "push-to-talk", pushToTalkKey: "KeyV" }));
    act(() => byLabel("Рация: удерживайте V")!.click());
    expect(engine.named("setInputMode")).toEqual([["setInputMode", "voice-activity"]]);
    act(() => engine.set({ audioPlaybackBlocked: true }));
    act(() => root.querySelector<HTMLElement>(".call-unlock")!.click());
    expect(engine.named("startAudioPlayback")).toHaveLength(1);
    act(() => byLabel("Завершить голосовое соединение")!.click());
    expect(engine.named("disconnect")).toHaveLength(1);
  });

  it("LIVE under a voice channel joins it without microphone and shows that member's stream once listed", async () => {
    presence.mockImplementation(async () => ({ participants: [{ identity: MIRA, name: "Мира", screen_sharing: true }] as unknown[] }));
    await openSpace();
    act(() => byLabel("Смотреть трансляцию: Мира")!.click());
    await flush();
    expect(engine.named("connect")).toEqual([["connect", VOICE.id, "Голосовой", null, { publishMicrophone: false }]]);
    const track = { attach: () => document.createElement("video"), detach: () => {} };
    const screen = (id: string, identity: string, name: string, isLocal: boolean) => ({ id, participantIdentity: identity, name, isLocal, source: "screen" as const, track });
    act(() =>
      engine.set({
        channelId: VOICE.id,
        channelName: "Голосовой",
        connected: true,
        screenShares: [screen("mine", USER.id, "Тестер", true), screen("hers", MIRA, "Мира", false)],
      } as never),
    );
    await flush();
    expect(root.querySelector(".sv-stage")?.textContent).toContain("Мира показывает экран");
  });

  it("the connect sound of a voice channel of the open community takes its scene's sound", async () => {
    installFetch((url) => (String(url).includes("/scene") ? json(200, { landscape: "orbit", sound: "bells" }) : json(404, { detail: "Не найдено" })));
    await openSpace();
    await flush();
    expect(root.querySelector(".zv-scene-orbit")).not.toBeNull();
    act(() => byText("Голосовой")!.click());
    act(() => engine.set({ channelId: VOICE.id, channelName: "Голосовой", connected: true }));
    expect(sounds.mock.calls.filter((c) => c[0] === "connect").map((c) => c[2])).toEqual(["bells"]);
  });

  it("an invitation shows its banner and joins; one for a channel gone shows its text", async () => {
    await openSpace();
    const invite = (channelId: string) =>
      act(() =>
        social.sockets[0].receive(
          JSON.stringify({ type: "voice_invite", channel_id: channelId, space_id: SPACE.id, caller: { id: MIRA, username: "mira", display_name: "Мира" }, channel_name: "Голосовой" }),
        ),
      );
    invite(VOICE.id);
    expect(root.querySelector(".call-invite-text")?.textContent).toBe("Мира зовёт в Голосовой");
    act(() => byText("Не сейчас")!.click());
    expect(root.querySelector(".call-invite")).toBeNull();
    invite(VOICE.id);
    act(() => byText("Присоединиться")!.click());
    await flush();
    expect(engine.named("connect")).toEqual([["connect", VOICE.id, "Голосовой", null, { publishMicrophone: true }]]);
    channels = [TEXT];
    invite(VOICE.id);
    act(() => byText("Присоединиться")!.click());
    await flush();
    expect(root.textContent).toContain("Приглашение больше недоступно");
    expect(engine.named("connect")).toHaveLength(1);
    // A malformed invitation shows nothing.
    act(() => social.sockets[0].receive(JSON.stringify({ type: "voice_invite", channel_id: "x", space_id: SPACE.id, caller: {}, channel_name: 5 })));
    expect(root.querySelector(".call-invite")).toBeNull();
  });
});
