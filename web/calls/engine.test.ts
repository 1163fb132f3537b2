import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { claimRecording, PREVIOUS_NOT_FINISHED, recordingOwner, releaseRecording } from "../media/voice/lock.ts";
import { MEDIA_ROUTE_ORIGINS, unexpectedAnswerText } from "../net/index.ts";
import { CallEngine } from "./engine.ts";
import { STORAGE_KEYS } from "./settings.ts";
import { deferred, TestConference, TestTrack } from "./testConference.ts";
import * as T from "./texts.ts";
import { INITIAL_CALL_STATE } from "./types.ts";

const URL_OK = MEDIA_ROUTE_ORIGINS.global.replace(/^http/, "ws");
const TOKEN = { url: URL_OK, token: "tok" };

function domError(name: string): Error {
  return Object.assign(new Error(name), { name });
}

function setup(stored: Record<string, string> = {}) {
  localStorage.clear();
  for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
  const conference = new TestConference();
  let revision = 1;
  const account = {
    snapshot: () => ({ revision, token: "t" }),
    isCurrent: (s: { revision: number }) => s.revision === revision,
    subscribe: () => () => undefined,
  };
  const voiceToken = vi.fn(async () => TOKEN);
  const events = new EventTarget();
  const seen: unknown[] = [];
  events.addEventListener("zanvo:media-playback", (e) => seen.push(["playback", (e as CustomEvent).detail]));
  events.addEventListener("zanvo:voice-member", (e) => seen.push(["member", (e as CustomEvent).detail]));
  const engine = new CallEngine({ loadConference: async () => conference, voiceToken, account, storage: localStorage, events });
  const root = document.createElement("div");
  engine.setAudioRoot(root);
  return { engine, conference, voiceToken, seen, root, signOut: () => (revision += 1) };
}

afterEach(() => {
  vi.useRealTimers();
  const owner = recordingOwner();
  if (owner !== null) releaseRecording("held-by-test");
});

describe("joining and leaving", () => {
  it("joins with the channel's token, holds the capture lock and leaves it on disconnect", async () => {
    const { engine, conference, voiceToken, seen } = setup();
    await engine.connect("chan-1", "Голосовой");
    expect(voiceToken).toHaveBeenCalledWith("chan-1");
    expect(conference.last.connects).toEqual([{ url: URL_OK, token: "tok" }]);
    expect(engine.state).toMatchObject({ channelId: "chan-1", channelName: "Голосовой", connected: true, connecting: false, muted: false, error: null });
    expect(engine.state.participants).toEqual([expect.objectContaining({ identity: "me", name: "Вы", isLocal: true, muted: false, volume: 1 })]);
    expect(recordingOwner()).toBe("call");
    expect(seen[0]).toEqual(["playback", { identity: expect.stringMatching(/^call:[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/) }]);
    await engine.disconnect();
    expect(engine.state).toEqual(INITIAL_CALL_STATE);
    expect(recordingOwner()).toBeNull();
    expect(conference.last.disconnects).toBe(1);
  });

  it("a second join while the first fetches its token ends the first quietly", async () => {
    const { engine, conference, voiceToken } = setup();
    const first = deferred<typeof TOKEN>();
    voiceToken.mockImplementationOnce(() => first.promise);
    const joining = engine.connect("chan-1", "Первый");
    await vi.waitFor(() => expect(voiceToken).toHaveBeenCalledTimes(1));
    await engine.connect("chan-2", "Второй");
    first.resolve(TOKEN);
    await expect(joining).resolves.toBeUndefined();
    expect(conference.rooms).toHaveLength(1);
    expect(engine.state).toMatchObject({ channelId: "chan-2", connected: true });
    expect(recordingOwner()).toBe("call");
    await engine.disconnect();
    expect(recordingOwner()).toBeNull();
  });

  it("a join superseded while its room connects disconnects that room and frees the lock", async () => {
    const { engine, conference } = setup();
    const gate = deferred();
    conference.prepare = (room) => (room.connectGate = gate.promise);
    const joining = engine.connect("chan-1", "A");
    await vi.waitFor(() => expect(conference.rooms).toHaveLength(1));
    const leaving = engine.disconnect();
    gate.resolve();
    await joining;
    await leaving;
    expect(conference.last.disconnects).toBeGreaterThanOrEqual(1);
    expect(engine.state).toEqual(INITIAL_CALL_STATE);
    expect(recordingOwner()).toBeNull();
  });

  it("signing out during a join ends it without a call", async () => {
    const { engine, conference, signOut } = setup();
    const gate = deferred();
    conference.prepare = (room) => (room.connectGate = gate.promise);
    const joining = engine.connect("chan-1", "A");
    await vi.waitFor(() => expect(conference.rooms).toHaveLength(1));
    signOut();
    gate.resolve();
    await joining;
    expect(engine.state).toEqual(INITIAL_CALL_STATE);
    expect(conference.last.disconnects).toBe(1);
    expect(recordingOwner()).toBeNull();
  });

  it("a media server that drops the join ends it with the failure text, never connected", async () => {
    const { engine, conference } = setup();
    const gate = deferred();
    conference.prepare = (room) => (room.connectGate = gate.promise);
    const states: boolean[] = [];
    engine.subscribe((s) => states.push(s.connected));
    const joining = engine.connect("chan-1", "A");
    await vi.waitFor(() => expect(conference.rooms).toHaveLength(1));
    conference.last.emit({ type: "disconnected" });
    gate.resolve();
    await expect(joining).rejects.toThrow(T.JOIN_FAILED);
    expect(states).not.toContain(true);
    expect(engine.state).toEqual({ ...INITIAL_CALL_STATE, error: T.JOIN_FAILED });
    expect(recordingOwner()).toBeNull();
  });

  it.each([
    ["a foreign media server", { url: "wss://media.evil.example", token: "t" }],
    ["an empty token", { url: URL_OK, token: "" }],
    ["no url", { token: "t" }],
  ])("a personal call token with %s fails with its text", async (_name, token) => {
    const { engine, conference } = setup();
    await expect(engine.connect("direct:c1", "Мира", token as never)).rejects.toThrow(unexpectedAnswerText());
    expect(engine.state).toEqual({ ...INITIAL_CALL_STATE, error: unexpectedAnswerText() });
    expect(conference.rooms).toHaveLength(0);
    expect(recordingOwner()).toBeNull();
  });

  it("a room dropped after the join returns to idle and frees the lock", async () => {
    const { engine, conference } = setup();
    await engine.connect("chan-1", "A");
    conference.last.emit({ type: "disconnected" });
    expect(engine.state).toEqual(INITIAL_CALL_STATE);
    expect(recordingOwner()).toBeNull();
  });
});

describe("capture lock", () => {
  it("asks a voice note to stop and joins once it released", async () => {
    const { engine } = setup();
    const cancel = vi.fn(() => releaseRecording("held-by-test"));
    expect(claimRecording("voice", "held-by-test", cancel)).toBe(true);
    await engine.connect("chan-1", "A");
    expect(cancel).toHaveBeenCalledTimes(1);
    expect(engine.state.connected).toBe(true);
    expect(recordingOwner()).toBe("call");
    await engine.disconnect();
  });

  it("fails after 5 s when the owner does not let go", async () => {
    vi.useFakeTimers();
    const { engine } = setup();
    claimRecording("voice", "held-by-test", () => undefined);
    const joining = engine.connect("chan-1", "A");
    const failed = expect(joining).rejects.toThrow(PREVIOUS_NOT_FINISHED);
    await vi.advanceTimersByTimeAsync(5_000);
    await failed;
    expect(engine.state.error).toBe(PREVIOUS_NOT_FINISHED);
    expect(recordingOwner()).toBe("voice");
  });

  it("a recorder that needs the devices ends the call", async () => {
    const { engine } = setup();
    await engine.connect("chan-1", "A");
    const { waitForRecordingRelease } = await import("../media/voice/lock.ts");
    await waitForRecordingRelease();
    expect(engine.state).toEqual(INITIAL_CALL_STATE);
    expect(recordingOwner()).toBeNull();
  });
});

describe("microphone at join", () => {
  it.each([
    ["NotAllowedError", T.MIC_REFUSED],
    ["NotFoundError", T.MIC_UNAVAILABLE],
    ["NotReadableError", T.MIC_UNAVAILABLE],
    ["OverconstrainedError", T.MIC_UNAVAILABLE],
  ])("%s keeps the call with its warning, and others are heard", async (name, warning) => {
    const { engine, conference, root } = setup();
    conference.prepare = (room) => (room.micFailure = domError(name));
    await engine.connect("chan-1", "A");
    expect(engine.state).toMatchObject({ connected: true, muted: true, error: warning });
    expect(recordingOwner()).toBe("call");
    conference.last.addRemote("mira", "Мира");
    conference.last.emit({ type: "trackSubscribed", identity: "mira", track: new TestTrack("audio", "microphone") });
    expect(root.querySelectorAll("audio")).toHaveLength(1);
    await engine.disconnect();
  });

  it("any other microphone failure fails the join", async () => {
    const { engine, conference } = setup();
    conference.prepare = (room) => (room.micFailure = new Error("Сбой"));
    await expect(engine.connect("chan-1", "A")).rejects.toThrow("Сбой");
    expect(engine.state).toEqual({ ...INITIAL_CALL_STATE, error: "Сбой" });
    expect(recordingOwner()).toBeNull();
  });

  it.each([
    ["push-to-talk mode", { [STORAGE_KEYS.inputMode]: "push-to-talk" }, {}],
    ["publishMicrophone false", {}, { publishMicrophone: false }],
  ])("%s joins muted without a microphone", async (_n, stored, options) => {
    const { engine, conference } = setup(stored);
    await engine.connect("chan-1", "A", null, options);
    expect(engine.state).toMatchObject({ connected: true, muted: true });
    expect(conference.last.microphone).toBeNull();
  });

  it("push-to-talk opens and closes the microphone in order", async () => {
    const { engine, conference } = setup({ [STORAGE_KEYS.inputMode]: "push-to-talk" });
    await engine.connect("chan-1", "A");
    const talk = engine.setPushToTalkActive(true);
    const release = engine.setPushToTalkActive(false);
    await talk;
    await release;
    expect(engine.state.muted).toBe(true);
    expect(conference.last.localParticipant.isMicrophoneEnabled).toBe(false);
    await engine.setPushToTalkActive(true);
    expect(engine.state.muted).toBe(false);
  });
});

describe("mute, deafen and volumes", () => {
  it("mute and unmute switch the microphone; deafen silences every remote voice", async () => {
    const { engine, conference, root } = setup({ [STORAGE_KEYS.participantVolumes]: JSON.stringify({ mira: 2 }), [STORAGE_KEYS.outputGain]: "2" });
    await engine.connect("chan-1", "A");
    const room = conference.last;
    await engine.toggleMute();
    expect(engine.state.muted).toBe(true);
    expect(room.localParticipant.isMicrophoneEnabled).toBe(false);
    await engine.toggleMute();
    expect(engine.state.muted).toBe(false);

    const mira = room.addRemote("mira", "Мира");
    const track = new TestTrack("audio", "microphone");
    track.maxVolume = 1;
    mira.audioTracks.push(track);
    room.emit({ type: "trackSubscribed", identity: "mira", track });
    expect(root.querySelectorAll("audio")).toHaveLength(1);
    // 2 x 2 clamps to 2; this track refuses more than 1.
    expect(track.volumes.at(-1)).toBe(1);
    expect(engine.effectiveVolume("mira")).toBe(2);
    engine.toggleDeafen();
    expect(engine.state.deafened).toBe(true);
    expect(track.volumes.at(-1)).toBe(0);
    engine.toggleDeafen();
    expect(track.volumes.at(-1)).toBe(1);
    expect(engine.state.participants[1]).toMatchObject({ identity: "mira", name: "Мира", volume: 2 });
    room.emit({ type: "trackUnsubscribed", identity: "mira", track });
    expect(root.querySelectorAll("audio")).toHaveLength(0);
  });

  it("stores volumes per identity, \"__proto__\" included, keeping the latest 200", () => {
    const { engine } = setup({ [STORAGE_KEYS.participantVolumes]: '{"__proto__": 0.5, "bad": "x", "big": 9}' });
    expect(engine.participantVolume("__proto__")).toBe(0.5);
    expect(engine.participantVolume("big")).toBe(2);
    expect(engine.participantVolume("bad")).toBe(1);
    engine.setParticipantVolume("__proto__", 1.5);
    const stored = JSON.parse(localStorage.getItem(STORAGE_KEYS.participantVolumes)!);
    expect(Object.getOwnPropertyDescriptor(stored, "__proto__")?.value).toBe(1.5);
    expect(({} as Record<string, unknown>).constructor).toBe(Object);
    for (let i = 0; i < 201; i += 1) engine.setParticipantVolume(`p${i}`, 0.1);
    const kept = Object.keys(JSON.parse(localStorage.getItem(STORAGE_KEYS.participantVolumes)!));
    expect(kept).toHaveLength(200);
    expect(kept[0]).toBe("p1");
    expect(kept).not.toContain("__proto__");
  });

  it("names from the media server are cleaned or fall back", async () => {
    const { engine, conference } = setup();
    await engine.connect("chan-1", "A");
    const room = conference.last;
    room.localParticipant.name = "  \u202e ";
    room.addRemote("u-7", "");
    room.addRemote("u-8", 42 as unknown as string);
    room.addRemote("u-9", "Ли\u0000са\u202e");
    room.addRemote("u-10", "Я".repeat(300));
    expect(engine.state.participants.map((p) => p.name)).toEqual(["Вы", "u-7", "u-8", "Лиса", "Я".repeat(120)]);
  });
});

describe("busy toggles", () => {
  it("pressing the camera twice quickly starts one change; leaving during it turns the camera off again", async () => {
    const { engine, conference } = setup();
    await engine.connect("chan-1", "A");
    const room = conference.last;
    const gate = deferred();
    room.cameraGate = gate.promise;
    const first = engine.toggleCamera();
    expect(await engine.toggleCamera()).toBe(false);
    expect(engine.state.cameraBusy).toBe(true);
    const leaving = engine.disconnect();
    gate.resolve();
    expect(await first).toBe(false);
    await leaving;
    expect(room.cameraCalls).toEqual([true, false]);
    expect(engine.state).toEqual(INITIAL_CALL_STATE);
  });

  it("a camera started in a call shows the local share", async () => {
    const { engine } = setup();
    await engine.connect("chan-1", "A");
    expect(await engine.toggleCamera()).toBe(true);
    expect(engine.state).toMatchObject({ cameraEnabled: true, cameraBusy: false });
    expect(engine.state.screenShares).toEqual([expect.objectContaining({ isLocal: true, source: "camera", name: "Вы" })]);
    expect(await engine.toggleCamera()).toBe(true);
    expect(engine.state.screenShares).toEqual([]);
  });

  it("a screen share with a preset publishes its limits; a stale generation is refused", async () => {
    const { engine, conference } = setup();
    await engine.connect("chan-1", "A");
    const { SCREEN_QUALITY_PRESETS } = await import("./settings.ts");
    expect(await engine.toggleScreenShare({ includeAudio: true, quality: SCREEN_QUALITY_PRESETS[2] }, engine.getConnectionGeneration() - 1)).toBe(false);
    expect(await engine.toggleScreenShare({ includeAudio: true, quality: SCREEN_QUALITY_PRESETS[2] })).toBe(true);
    expect(conference.last.screenCalls[0]).toEqual([
      true,
      { audio: true, width: 1920, height: 1080, frameRate: 60, contentHint: "motion" },
      { maxBitrate: 12_000_000, maxFrameRate: 60, simulcast: false, codec: "vp9", backupCodec: true, degradationPreference: "maintain-framerate" },
    ]);
    expect(engine.state.screenSharing).toBe(true);
  });

  it("a screen share under the shell without display capture is refused with its text", async () => {
    const { engine } = setup();
    await engine.connect("chan-1", "A");
    (window as { zanvoShell?: unknown }).zanvoShell = "desktop";
    try {
      expect(await engine.toggleScreenShare()).toBe(false);
      expect(engine.state.error).toBe(T.SCREEN_UNSUPPORTED);
    } finally {
      delete (window as { zanvoShell?: unknown }).zanvoShell;
    }
  });

  it("remote shares arrive at preview quality and one id appears once", async () => {
    const { engine, conference } = setup();
    await engine.connect("chan-1", "A");
    const room = conference.last;
    room.addRemote("mira", "Мира");
    const screen = new TestTrack("video", "screen");
    room.emit({ type: "trackSubscribed", identity: "mira", track: screen });
    room.emit({ type: "trackSubscribed", identity: "mira", track: screen });
    expect(engine.state.screenShares).toEqual([expect.objectContaining({ id: screen.sid, name: "Мира", requestQuality: "preview", isLocal: false })]);
    expect(screen.quality[0]).toEqual({ layer: "medium", width: 1280, height: 720, frameRate: 30 });
    room.emit({ type: "participantDisconnected", identity: "mira" });
    expect(engine.state.screenShares).toEqual([]);
  });
});

describe("connection state", () => {
  it("reconnecting, quality values and member events", async () => {
    const { engine, conference, seen } = setup();
    await engine.connect("chan-1", "A");
    const room = conference.last;
    for (const [value, expected] of [
      ["EXCELLENT", "excellent"],
      ["poor", "poor"],
      ["Lost", "lost"],
      ["weird", "unknown"],
      [42, "unknown"],
    ] as const) {
      room.emit({ type: "connectionQualityChanged", identity: "me", isLocal: true, quality: value as string });
      expect(engine.state.connectionQuality).toBe(expected);
    }
    room.emit({ type: "connectionQualityChanged", identity: "x", isLocal: false, quality: "good" });
    expect(engine.state.connectionQuality).toBe("unknown");
    room.addRemote("a", "A");
    room.emit({ type: "reconnecting" });
    expect(engine.state.reconnecting).toBe(true);
    room.addRemote("b", "B");
    room.emit({ type: "reconnected" });
    expect(engine.state.reconnecting).toBe(false);
    room.emit({ type: "participantDisconnected", identity: "a" });
    expect(seen.filter((e) => (e as unknown[])[0] === "member")).toEqual([
      ["member", { kind: "join" }],
      ["member", { kind: "leave" }],
    ]);
  });

  it("events of an old room change nothing", async () => {
    const { engine, conference } = setup();
    await engine.connect("chan-1", "A");
    const old = conference.last;
    await engine.connect("chan-2", "B");
    old.emit({ type: "reconnecting" });
    old.emit({ type: "disconnected" });
    expect(engine.state).toMatchObject({ channelId: "chan-2", connected: true, reconnecting: false });
  });
});

describe("gain stage", () => {
  const contexts: FakeContext[] = [];
  class FakeParam {
    value = 1;
    targets: number[] = [];
    cancelAndHoldAtTime() {}
    setTargetAtTime(v: number) {
      this.targets.push(v);
      this.value = v;
    }
  }
  class FakeNode {
    gain = new FakeParam();
    threshold = new FakeParam();
    knee = new FakeParam();
    ratio = new FakeParam();
    attack = new FakeParam();
    release = new FakeParam();
    channelCount = 2;
    channelCountMode = "max";
    channelInterpretation = "discrete";
    stream = { getAudioTracks: () => [{ stop() {}, kind: "audio" }] };
    connect() {}
    disconnect() {}
  }
  class FakeContext {
    state = "running";
    currentTime = 0;
    closed = false;
    destination = new FakeNode();
    constructor() {
      contexts.push(this);
    }
    createMediaStreamSource = () => new FakeNode();
    createGain = () => new FakeNode();
    createDynamicsCompressor = () => new FakeNode();
    createMediaStreamDestination = () => new FakeNode();
    async resume() {}
    async close() {
      this.closed = true;
    }
  }
  beforeEach(() => {
    contexts.length = 0;
    vi.stubGlobal("AudioContext", FakeContext);
    vi.stubGlobal("MediaStream", class {});
  });
  afterEach(() => vi.unstubAllGlobals());

  it("gain 1 never inserts the processor; 1.5 sends the processed mono track; back to 1 removes it", async () => {
    const plain = setup();
    await plain.engine.connect("chan-1", "A");
    expect(plain.conference.last.microphone?.processor).toBeNull();
    await plain.engine.disconnect();

    const { engine, conference } = setup({ [STORAGE_KEYS.inputGain]: "1.5" });
    await engine.connect("chan-1", "A");
    const mic = conference.last.microphone!;
    expect(mic.processor?.name).toBe("zanvo-microphone-gain");
    expect(mic.processor?.gain).toBe(1.5);
    await engine.setInputGain(1.8);
    expect(mic.processor?.gain).toBe(1.8);
    await engine.setInputGain(1);
    expect(mic.processor).toBeNull();
    expect(engine.audio.error).toBeNull();
  });

  it("without a running audio context the raw microphone is sent with the gain warning", async () => {
    vi.stubGlobal("AudioContext", class extends FakeContext {
      override state = "suspended";
    });
    const { engine, conference } = setup({ [STORAGE_KEYS.inputGain]: "1.5" });
    await engine.connect("chan-1", "A");
    expect(engine.state.connected).toBe(true);
    expect(conference.last.microphone?.processor).toBeNull();
    expect(engine.audio.error).toBe(T.GAIN_UNAVAILABLE);
  });
});

describe("audio settings operations", () => {
  it("a processing change that fails restores the old flags with its text", async () => {
    const { engine, conference } = setup();
    await engine.connect("chan-1", "A");
    const mic = conference.last.microphone!;
    mic.failRestart = new Error("");
    await engine.updateAudioProcessing({ noiseSuppression: false, echoCancellation: true, autoGainControl: true });
    expect(engine.audio.processing.noiseSuppression).toBe(true);
    expect(engine.audio.error).toBe(T.PROCESSING_FAILED);
    expect(mic.restarts.map((r) => r.noiseSuppression)).toEqual([false, true]);
    mic.failRestart = null;
    await engine.updateAudioProcessing({ noiseSuppression: false, echoCancellation: true, autoGainControl: true });
    expect(JSON.parse(localStorage.getItem(STORAGE_KEYS.processing)!)).toEqual({ noiseSuppression: false, echoCancellation: true, autoGainControl: true });
  });

  it("switching devices stores the choice and names unlabeled devices", async () => {
    vi.stubGlobal("navigator", {
      mediaDevices: {
        enumerateDevices: async () => [
          { kind: "audioinput", deviceId: "m1", label: "" },
          { kind: "audioinput", deviceId: "m2", label: "USB" },
          { kind: "audiooutput", deviceId: "s1", label: "" },
        ],
      },
    });
    try {
      const { engine, conference } = setup({ [STORAGE_KEYS.input]: "gone" });
      await engine.connect("chan-1", "A");
      expect(engine.audio.inputs).toEqual([
        { deviceId: "m1", label: "Микрофон 1" },
        { deviceId: "m2", label: "USB" },
      ]);
      expect(engine.audio.outputs).toEqual([{ deviceId: "s1", label: "Динамики 1" }]);
      expect(engine.audio.inputId).toBe("m1");
      await engine.switchAudioDevice("audioinput", "m2");
      expect(localStorage.getItem(STORAGE_KEYS.input)).toBe("m2");
      // The user's own choice is taken exactly: a preferred device may quietly stay the default.
      expect(conference.last.devices.at(-1)).toEqual(["audioinput", "m2", true]);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
