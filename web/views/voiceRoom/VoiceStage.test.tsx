// The stage over a stand-in of the workspace's calls: the welcome, the join
// right, the cards and the toolbar's actions.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { INITIAL_CALL_STATE, type CallEngineState } from "../../calls";
import type { ChannelRecord, UserRecord } from "../../net";
import { channelRecord } from "../../workspace/testing";
import { WorkspaceCallsContext, type WorkspaceCalls } from "../calls";
import { initials, memberColour, VoiceStage } from "./VoiceStage";

vi.mock("./activity", async (importOriginal) => ({
  ...(await importOriginal<typeof import("./activity")>()),
  readRoom: vi.fn(async () => null),
}));

const USER: UserRecord = { id: "66666666-6666-4666-8666-666666666666", username: "tester", display_name: "Тестер", avatar_color: null, is_admin: false };
const VOICE = channelRecord({ id: "88888888-8888-4888-8888-888888888802", space_id: "77777777-7777-4777-8777-777777777777", name: "Голосовой", kind: "voice" });

let root: HTMLElement;
beforeEach(() => {
  root = document.createElement("div");
  document.body.append(root);
});
afterEach(() => {
  render(null, root);
  root.remove();
});

function stub(state: Partial<CallEngineState>, presence: { identity: string; name: string }[] = []) {
  const engine = { toggleMute: vi.fn(), toggleDeafen: vi.fn(), setParticipantVolume: vi.fn() };
  const calls = {
    engine,
    state: { ...INITIAL_CALL_STATE, ...state },
    audio: { outputGain: 1 },
    voicePresence: new Map([[VOICE.id, presence.map((p) => ({ ...p, muted: false, screen_sharing: false }))]]),
    joinChannel: vi.fn(async () => {}),
    hangUp: vi.fn(),
    screenShare: vi.fn(),
  } as unknown as WorkspaceCalls;
  return { calls, engine };
}

function show(calls: WorkspaceCalls, channel: ChannelRecord = VOICE, onToggleChat?: () => void) {
  act(() => {
    render(
      <WorkspaceCallsContext.Provider value={calls}>
        <VoiceStage channel={channel} user={USER} chatOpen={false} onToggleChat={onToggleChat} />
      </WorkspaceCallsContext.Provider>,
      root,
    );
  });
}

const button = (text: string) => [...root.querySelectorAll("button")].find((b) => b.textContent?.trim() === text) as HTMLButtonElement | undefined;

describe("voice stage", () => {
  it("welcomes with who is inside and joins on the button", () => {
    const { calls } = stub({}, [{ identity: "a", name: "Мира" }, { identity: "b", name: "Лев" }]);
    show(calls);
    expect(root.textContent).toContain("ВСТРЕЧАЕМСЯ В ZANVO");
    expect(root.textContent).toContain("В комнате: Мира, Лев");
    expect(root.textContent).toContain("Голосовая комната");
    act(() => button("Присоединиться к голосовому каналу")!.click());
    expect(calls.joinChannel).toHaveBeenCalledWith(VOICE);
  });

  it("tells an empty room, a join under way and a role that may not connect", () => {
    show(stub({ channelId: VOICE.id, connecting: true }).calls);
    expect(root.textContent).toContain("Сейчас здесь тихо. Заходите — друзья смогут присоединиться.");
    expect(button("Подключаемся…")!.disabled).toBe(true);
    show(stub({}).calls, { ...VOICE, permissions: { connect: false } });
    expect(button("Присоединиться к голосовому каналу")!.disabled).toBe(true);
    expect(root.textContent).toContain("Ваша роль не разрешает подключение к голосу");
  });

  it("shows a card per participant and acts through the toolbar", () => {
    const participants = [
      { identity: USER.id, name: "тестер", isLocal: true, isSpeaking: false, muted: true, volume: 1 },
      { identity: "mira", name: "Мира Соколова", isLocal: false, isSpeaking: true, muted: false, volume: 1.5 },
    ];
    const { calls, engine } = stub({ channelId: VOICE.id, connected: true, participants, muted: true });
    show(calls);
    expect(root.textContent).toContain("В голосовом");
    const cards = [...root.querySelectorAll(".room-card")];
    expect(cards.map((c) => c.querySelector(".room-avatar")!.textContent)).toEqual(["ТЕ", "МИ"]);
    expect(cards[0].textContent).toContain("вы");
    expect(cards[0].querySelector('[aria-label="Микрофон выключен"]')).not.toBeNull();
    const slider = root.querySelector<HTMLInputElement>('input[aria-label="Громкость Мира Соколова"]')!;
    expect([slider.min, slider.max, slider.step, slider.value]).toEqual(["0", "200", "5", "150"]);
    expect(root.querySelector('input[aria-label="Громкость тестер"]')).toBeNull();
    act(() => button("Заглушить звук")!.click());
    expect(engine.toggleDeafen).toHaveBeenCalled();
    act(() => button("Отключиться от голоса")!.click());
    expect(calls.hangUp).toHaveBeenCalled();
    expect(button("Саундборд")).toBeDefined();
  });

  it("toggles the channel's text chat without a call", () => {
    const toggle = vi.fn();
    show(stub({}).calls, VOICE, toggle);
    act(() => button("Чат голосового канала")!.click());
    expect(toggle).toHaveBeenCalledTimes(1);
  });

  it("gives initials and a stable colour", () => {
    expect([initials("лев котов"), initials(" a"), initials("")]).toEqual(["ЛЕ", "A", "?"]);
    expect(memberColour("x")).toBe(memberColour("x"));
  });
});
