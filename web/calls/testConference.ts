// An in-memory conference for the engine's unit tests: rooms record what the engine
// asked for, and the test drives their answers and events.
import type {
  ConferenceClient,
  ConferenceEvent,
  ConferenceParticipant,
  ConferenceRoom,
  ConferenceTrack,
  LocalCamera,
  LocalMicrophone,
  MicrophoneCapture,
  RoomOptions,
  ScreenCapture,
  TrackStatistics,
  VideoPublish,
} from "./port.ts";
import type { MicrophoneGainProcessor } from "./gain.ts";

let nextSid = 1;

export class TestTrack implements ConferenceTrack {
  readonly sid: string;
  volumes: number[] = [];
  maxVolume = 2;
  quality: unknown[] = [];
  constructor(
    readonly kind: "audio" | "video",
    readonly source: ConferenceTrack["source"],
    readonly mediaStreamTrack: MediaStreamTrack | null = null,
  ) {
    this.sid = `TR_${nextSid++}`;
  }
  attach(element?: HTMLMediaElement): HTMLMediaElement {
    return element ?? document.createElement(this.kind === "audio" ? "audio" : "video");
  }
  detach(): void {}
  setVolume(volume: number): void {
    if (volume > this.maxVolume) throw new RangeError("volume");
    this.volumes.push(volume);
  }
  setVideoQuality(request: unknown): void {
    this.quality.push(request);
  }
}

class TestMicrophone extends TestTrack implements LocalMicrophone {
  processor: MicrophoneGainProcessor | null = null;
  restarts: MicrophoneCapture[] = [];
  failRestart: Error | null = null;
  constructor(track: MediaStreamTrack | null) {
    super("audio", "microphone", track);
  }
  async setProcessor(processor: MicrophoneGainProcessor): Promise<void> {
    this.processor = processor;
  }
  async removeProcessor(): Promise<void> {
    this.processor?.destroy();
    this.processor = null;
  }
  async restart(capture: MicrophoneCapture): Promise<void> {
    this.restarts.push(capture);
    if (this.failRestart) throw this.failRestart;
  }
}

class TestCamera extends TestTrack implements LocalCamera {
  facingMode: "user" | "environment" | null = "user";
  constructor() {
    super("video", "camera");
  }
  async restart(options: { facingMode: "user" | "environment" }): Promise<void> {
    this.facingMode = options.facingMode;
  }
}

export class TestParticipant implements ConferenceParticipant {
  isSpeaking = false;
  audioLevel = 0;
  isMicrophoneEnabled = false;
  audioTracks: TestTrack[] = [];
  constructor(
    readonly identity: string,
    public name: string,
    readonly isLocal = false,
  ) {}
}

/** A promise the test settles by hand. */
export function deferred<T = void>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export class TestRoom implements ConferenceRoom {
  readonly listeners = new Set<(event: ConferenceEvent) => void>();
  connects: { url: string; token: string }[] = [];
  disconnects = 0;
  canPlaybackAudio = true;
  localParticipant = new TestParticipant("me", "", true);
  remoteParticipants: TestParticipant[] = [];
  microphone: TestMicrophone | null = null;
  camera: TestCamera | null = null;
  screen: TestTrack | null = null;
  devices: [string, string, boolean][] = [];
  screenCalls: [boolean, ScreenCapture | undefined, VideoPublish | undefined][] = [];
  cameraCalls: boolean[] = [];
  /** Set by the test to hold or fail steps. */
  connectGate: Promise<void> | null = null;
  micFailure: Error | null = null;
  cameraGate: Promise<void> | null = null;
  stats: TrackStatistics[] = [];

  constructor(readonly options: RoomOptions) {}

  on(listener: (event: ConferenceEvent) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
  emit(event: ConferenceEvent): void {
    for (const l of [...this.listeners]) l(event);
  }
  async connect(url: string, token: string): Promise<void> {
    this.connects.push({ url, token });
    if (this.connectGate) await this.connectGate;
  }
  async disconnect(): Promise<void> {
    this.disconnects += 1;
  }
  async startAudio(): Promise<void> {}
  async switchActiveDevice(kind: string, id: string, exact: boolean): Promise<void> {
    this.devices.push([kind, id, exact]);
  }
  async setMicrophoneEnabled(enabled: boolean, _capture?: MicrophoneCapture): Promise<LocalMicrophone | null> {
    if (enabled && this.micFailure) throw this.micFailure;
    if (enabled && this.microphone === null) this.microphone = new TestMicrophone(null);
    this.localParticipant.isMicrophoneEnabled = enabled;
    return this.microphone;
  }
  async createMicrophoneTrack(): Promise<MediaStreamTrack | null> {
    if (this.micFailure) throw this.micFailure;
    return { stop() {}, kind: "audio" } as unknown as MediaStreamTrack;
  }
  async publishMicrophone(track: MediaStreamTrack): Promise<LocalMicrophone> {
    this.microphone = new TestMicrophone(track);
    this.localParticipant.isMicrophoneEnabled = true;
    return this.microphone;
  }
  async setScreenShareEnabled(enabled: boolean, capture?: ScreenCapture, publish?: VideoPublish): Promise<void> {
    this.screenCalls.push([enabled, capture, publish]);
    this.screen = enabled ? new TestTrack("video", "screen") : null;
  }
  async setCameraEnabled(enabled: boolean): Promise<void> {
    this.cameraCalls.push(enabled);
    if (this.cameraGate) await this.cameraGate;
    this.camera = enabled ? new TestCamera() : null;
  }
  async statistics(): Promise<TrackStatistics[]> {
    return this.stats;
  }
  addRemote(identity: string, name: string): TestParticipant {
    const p = new TestParticipant(identity, name);
    this.remoteParticipants.push(p);
    this.emit({ type: "participantConnected", identity });
    return p;
  }
}

export class TestConference implements ConferenceClient {
  rooms: TestRoom[] = [];
  /** Applied to each new room before the engine sees it. */
  prepare: (room: TestRoom) => void = () => undefined;
  createRoom(options: RoomOptions): ConferenceRoom {
    const room = new TestRoom(options);
    this.prepare(room);
    this.rooms.push(room);
    return room;
  }
  get last(): TestRoom {
    return this.rooms[this.rooms.length - 1];
  }
}
