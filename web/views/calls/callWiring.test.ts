import { afterEach, describe, expect, it, vi } from "vitest";
import { control, flush, installFakeHost, type FakeHost } from "../../shell/testing/fakeHost";
import { CallsUnsupportedError, CallWiring, SHARE_FORBIDDEN, UNAVAILABLE } from "./callWiring";
import { DEFAULT_SCREEN_PRESET, type CallParticipant } from "./engine";
import { FakeEngine } from "./testEngine";

let host: FakeHost | null = null;
let wiring: CallWiring | null = null;
afterEach(() => {
  wiring?.dispose();
  wiring = null;
  host?.uninstall();
  host = null;
});

const CONV = "5b0e7d3a-1111-4222-8333-444455556666";
const TOKEN = { url: "ws://127.0.0.1:47812", token: "t" };
const person = (name: string, isSpeaking = false, isLocal = false): CallParticipant => ({ identity: name, name, isLocal, isSpeaking, muted: false, volume: 1 });

function setup(options: { shell?: boolean; token?: (id: string, notify: boolean) => Promise<typeof TOKEN> } = {}) {
  if (options.shell !== false) host = installFakeHost(() => null);
  (window as unknown as { RTCPeerConnection?: unknown }).RTCPeerConnection ??= function RTCPeerConnection() {};
  const engine = new FakeEngine();
  const sounds: string[] = [];
  const tokens: [string, boolean][] = [];
  wiring = new CallWiring({
    engine,
    playSound: (n) => sounds.push(n),
    directCallToken: options.token ?? ((id, notify) => (tokens.push([id, notify]), Promise.resolve(TOKEN))),
    voiceToken: () => Promise.resolve(TOKEN),
  });
  wiring.start();
  return { engine, sounds, tokens, wiring };
}

describe("starting and ending calls", () => {
  it("a personal call fetches its call token with the notify flag, then joins direct:<id>", async () => {
    const { engine, tokens, wiring } = setup();
    await wiring.startPersonal(CONV, "Мира", true);
    expect(tokens).toEqual([[CONV, true]]);
    expect(engine.named("connect")).toEqual([["connect", "direct:" + CONV, "Мира", TOKEN]]);
  });

  it("of two quick starts only the last connects", async () => {
    let release!: () => void;
    const first = new Promise<typeof TOKEN>((r) => (release = () => r(TOKEN)));
    let n = 0;
    const { engine, wiring } = setup({ token: () => (n++ === 0 ? first : Promise.resolve(TOKEN)) });
    const a = wiring.startPersonal(CONV, "Первый", true);
    const b = wiring.joinChannel("7a1d3f20-0000-4000-8000-000000000104", "Голосовой");
    release();
    await expect(a).rejects.toMatchObject({ name: "AbortError" });
    await b;
    expect(engine.named("connect").map((c) => c[2])).toEqual(["Голосовой"]);
  });

  it("joins a voice channel publishing the microphone unless told otherwise", async () => {
    const { engine, wiring } = setup();
    await wiring.joinChannel("c1", "Голосовой");
    await wiring.joinChannel("c1", "Голосовой", false);
    expect(engine.named("connect")).toEqual([
      ["connect", "c1", "Голосовой", null, { publishMicrophone: true }],
      ["connect", "c1", "Голосовой", null, { publishMicrophone: false }],
    ]);
  });

  it("under the shell without WebRTC every start fails with the web-version text", async () => {
    const { engine, wiring } = setup();
    const saved = (window as unknown as { RTCPeerConnection?: unknown }).RTCPeerConnection;
    delete (window as unknown as { RTCPeerConnection?: unknown }).RTCPeerConnection;
    try {
      await expect(wiring.joinChannel("c1", "Голосовой")).rejects.toBeInstanceOf(CallsUnsupportedError);
      await expect(wiring.startPersonal(CONV, "Мира", true)).rejects.toThrow("Встроенный браузер не поддерживает звонки.");
      expect(engine.named("connect")).toEqual([]);
    } finally {
      (window as unknown as { RTCPeerConnection?: unknown }).RTCPeerConnection = saved;
    }
  });

  it("resume is refused during a call and for a target that is no id", async () => {
    const { engine, wiring } = setup();
    const clear = vi.fn();
    await expect(wiring.resume("direct", "not-an-id", null, clear)).rejects.toThrow(UNAVAILABLE);
    engine.set({ connecting: true, channelId: "c1" });
    await expect(wiring.resume("direct", CONV, null, clear)).rejects.toThrow(UNAVAILABLE);
    engine.set({ connecting: false });
    await wiring.resume("direct", CONV, null, clear);
    await wiring.resume("channel", CONV, null, clear);
    expect(clear).toHaveBeenCalledTimes(1);
    expect(engine.named("connect")).toEqual([
      ["connect", "direct:" + CONV, "Личный звонок", TOKEN, { publishMicrophone: false }],
      ["connect", CONV, "Голосовая комната", TOKEN, { publishMicrophone: false }],
    ]);
  });

  it("the screen-share entry: the standard preset, stop while sharing, refusal without the right", async () => {
    const { engine, wiring } = setup();
    expect(await wiring.screenShare(true)).toBeNull();
    expect(engine.named("toggleScreenShare")).toEqual([]);
    engine.set({ connected: true });
    expect(await wiring.screenShare(false)).toBe(SHARE_FORBIDDEN);
    await wiring.screenShare(true);
    engine.set({ screenSharing: true });
    await wiring.screenShare(false);
    expect(engine.named("toggleScreenShare")).toEqual([
      ["toggleScreenShare", { includeAudio: false, quality: DEFAULT_SCREEN_PRESET }, 0],
      ["toggleScreenShare", undefined, 0],
    ]);
  });
});

describe("what the call tells the page and the shell", () => {
  it("plays the call sounds on the transitions", () => {
    const { engine, sounds } = setup();
    engine.set({ connecting: true });
    engine.set({ connecting: false, connected: true });
    engine.set({ screenSharing: true });
    engine.set({ screenSharing: false });
    engine.set({ connected: false });
    expect(sounds).toEqual(["connect", "share-start", "share-stop", "disconnect"]);
  });

  it("dispatches zanvo:call-active under the shell only, once per change", () => {
    const seen: unknown[] = [];
    const on = (e: Event) => seen.push((e as CustomEvent).detail);
    window.addEventListener("zanvo:call-active", on);
    try {
      const { engine } = setup();
      engine.set({ connecting: true });
      engine.set({ connecting: false, connected: true });
      engine.set({ reconnecting: true });
      engine.set({ connected: false, reconnecting: false });
      wiring!.dispose();
      wiring = null;
      host!.uninstall();
      host = null;
      const browser = setup({ shell: false });
      browser.engine.set({ connecting: true });
      expect(seen).toEqual([true, false]);
    } finally {
      window.removeEventListener("zanvo:call-active", on);
    }
  });

  it("feeds the mini window on changes only, null once after the call, and handles its buttons", async () => {
    const { engine } = setup();
    engine.set({ connecting: true, channelName: "Голосовой" });
    engine.set({ connecting: false, connected: true, participants: [person("Я", false, true), person("Мира", true)] });
    engine.set({ micLevel: 0.5 });
    engine.set({ muted: true });
    await flush();
    const updates = () => host!.sent().filter(([c]) => c === "mini_update").map(([, a]) => a!.value);
    expect(updates()).toEqual([
      { name: "Голосовой", muted: false, speaking: "Мира", count: 2 },
      { name: "Голосовой", muted: true, speaking: "Мира", count: 2 },
    ]);
    control("mute");
    expect(engine.named("toggleMute")).toHaveLength(1);
    control("hangup");
    expect(engine.named("disconnect")).toHaveLength(1);
    engine.set({ connected: false, participants: [] });
    engine.set({ error: "x" });
    await flush();
    expect(updates().slice(2)).toEqual([null]);
    control("mute");
    expect(engine.named("toggleMute")).toHaveLength(1);
  });

  it("a nameless call is sent as Звонок; going away sends null and leaves the call", async () => {
    const { engine } = setup();
    engine.set({ connected: true, channelName: null, participants: [person("Я", false, true)] });
    wiring!.dispose();
    wiring = null;
    await flush();
    expect(host!.sent().filter(([c]) => c === "mini_update").map(([, a]) => a!.value)).toEqual([{ name: "Звонок", muted: false, speaking: "", count: 1 }, null]);
    expect(engine.named("disconnect")).toHaveLength(1);
  });
});
