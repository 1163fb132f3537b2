// Fake camera, microphone and MediaRecorder for the recorder's tests.
import type { CaptureLock, CircleRecorderDeps } from "./recorder.ts";

export class FakeTrack {
  stopped = false;
  constructor(
    readonly kind: "video" | "audio",
    private readonly settings: MediaTrackSettings = {},
  ) {}
  getSettings() {
    return this.settings;
  }
  stop() {
    this.stopped = true;
  }
}

export class FakeStream {
  constructor(readonly tracks: FakeTrack[]) {}
  getTracks() {
    return this.tracks as unknown as MediaStreamTrack[];
  }
  getVideoTracks() {
    return this.tracks.filter((t) => t.kind === "video") as unknown as MediaStreamTrack[];
  }
  getAudioTracks() {
    return this.tracks.filter((t) => t.kind === "audio") as unknown as MediaStreamTrack[];
  }
}

export class FakeRecorder {
  static supported = new Set(["video/webm;codecs=vp8,opus"]);
  static last: FakeRecorder | null = null;
  static isTypeSupported(type: string) {
    return FakeRecorder.supported.has(type);
  }
  state: "inactive" | "recording" = "inactive";
  timeslice = 0;
  ondataavailable: ((e: { data: Blob }) => void) | null = null;
  onstop: (() => void) | null = null;
  onerror: (() => void) | null = null;
  constructor(
    readonly stream: FakeStream,
    readonly options: MediaRecorderOptions,
  ) {
    FakeRecorder.last = this;
  }
  start(timeslice: number) {
    this.state = "recording";
    this.timeslice = timeslice;
  }
  /** A slice of `size` bytes. */
  emit(size: number) {
    this.ondataavailable?.({ data: new Blob([new Uint8Array(size)]) });
  }
  stop() {
    if (this.state === "inactive") return;
    this.state = "inactive";
    this.emit(10);
    queueMicrotask(() => this.onstop?.());
  }
}

export interface FakeMedia {
  deps: CircleRecorderDeps;
  camera: FakeTrack[];
  microphone: FakeTrack[];
  owner: () => string | null;
  /** What getUserMedia gives for the camera and the microphone (a function may throw). */
  cameraSettings: MediaTrackSettings;
  microphoneFails: boolean;
  conformed: Blob[];
}

export function fakeMedia(overrides: Partial<CircleRecorderDeps> = {}): FakeMedia {
  let holder: string | null = null;
  const lock: CaptureLock = {
    claim: (_kind, id) => {
      if (holder !== null) return false;
      holder = id;
      return true;
    },
    release: (id) => {
      if (holder === id) holder = null;
    },
  };
  const fake: FakeMedia = {
    camera: [],
    microphone: [],
    owner: () => holder,
    cameraSettings: { width: 640, height: 480, frameRate: 30 },
    microphoneFails: false,
    conformed: [],
    deps: undefined as never,
  };
  fake.deps = {
    media: {
      getUserMedia: async (constraints?: MediaStreamConstraints) => {
        if (constraints?.video) {
          const track = new FakeTrack("video", fake.cameraSettings);
          fake.camera.push(track);
          return new FakeStream([track]) as unknown as MediaStream;
        }
        if (fake.microphoneFails) throw new DOMException("Permission denied", "NotAllowedError");
        const track = new FakeTrack("audio");
        fake.microphone.push(track);
        return new FakeStream([track]) as unknown as MediaStream;
      },
      enumerateDevices: async () => [{ kind: "videoinput" }, { kind: "videoinput" }, { kind: "audioinput" }] as MediaDeviceInfo[],
    },
    Recorder: FakeRecorder as never,
    makeStream: (tracks) => new FakeStream(tracks as unknown as FakeTrack[]) as unknown as MediaStream,
    lock,
    conform: async (blob) => {
      fake.conformed.push(blob);
      return blob;
    },
    probe: async () => ({ type: "video/webm", width: 640, height: 480, duration: 2.0004 }) as never,
    newId: () => "circle-1",
    ...overrides,
  };
  return fake;
}
