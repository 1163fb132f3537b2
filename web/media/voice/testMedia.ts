// A fake microphone and media recorder for the recorder tests.
export class FakeTrack {
  stopped = false;
  stop() {
    this.stopped = true;
  }
}

export class FakeRecorder {
  static supported = new Set(["audio/webm;codecs=opus", "audio/mp4"]);
  static last: FakeRecorder | null = null;
  static throwOnCreate = false;
  static isTypeSupported(type: string) {
    return FakeRecorder.supported.has(type);
  }
  state: "inactive" | "recording" = "inactive";
  slice = 0;
  /** Bytes handed over with the final piece when stopped. */
  tail = 1;
  ondataavailable: ((event: { data: Blob }) => void) | null = null;
  onerror: (() => void) | null = null;
  onstop: (() => void) | null = null;
  constructor(
    readonly stream: { getTracks(): FakeTrack[] },
    readonly options: { mimeType: string; audioBitsPerSecond: number },
  ) {
    if (FakeRecorder.throwOnCreate) throw new Error("NotSupportedError");
    FakeRecorder.last = this;
  }
  start(slice: number) {
    this.state = "recording";
    this.slice = slice;
  }
  emit(size: number) {
    this.ondataavailable?.({ data: new Blob([new Uint8Array(size)]) });
  }
  stop() {
    if (this.state === "inactive") return;
    this.state = "inactive";
    queueMicrotask(() => {
      if (this.tail > 0) this.emit(this.tail);
      this.onstop?.();
    });
  }
}

export function fakeMicrophone() {
  const tracks: FakeTrack[] = [];
  let pending: { resolve(): void; reject(error: unknown): void } | null = null;
  const mic = {
    tracks,
    deny: false,
    hold: false,
    calls: 0,
    /** Lets a held request come up. */
    open() {
      pending?.resolve();
    },
    devices: {
      getUserMedia: async () => {
        mic.calls += 1;
        if (mic.deny) throw new DOMException("denied", "NotAllowedError");
        if (mic.hold) await new Promise<void>((resolve, reject) => (pending = { resolve, reject }));
        const track = new FakeTrack();
        tracks.push(track);
        return { getTracks: () => [track] };
      },
    } as unknown as MediaDevices,
  };
  return mic;
}
