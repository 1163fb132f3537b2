// The voice recorder behind the hold-to-record button: microphone under the
// capture lock, bounded pieces, a 300 s ceiling, and a hand-over only of a
// recording within the limits. Anything that takes the user's attention away
// cancels it; nothing is ever sent from here.
import { isAbortError } from "../../net/abort";
import { TokenStore } from "../../net/tokens";
import { VOICE_NOTE_MAX_BYTES, VoiceChunks } from "./chunks";
import { VOICE_MAX_DURATION_MS } from "./record";
import { startVoiceRecording, type VoiceRecordingSession } from "./session";

export const RECORDING_UNAVAILABLE = "Запись аудио недоступна";
export const MICROPHONE_DENIED = "Нет доступа к микрофону";
export const FORMAT_UNSUPPORTED = "Формат записи не поддерживается";
export const MICROPHONE_FAILED = "Ошибка микрофона";
export const MICROPHONE_BUSY = "Микрофон уже занят";
export const RECORDING_LIMIT = "Превышен лимит записи";
export const CONNECTING_TEXT = "Подключаем микрофон…";

export const VOICE_TYPES = ["audio/webm;codecs=opus", "audio/mp4"] as const;
export const VOICE_BITS_PER_SECOND = 64_000;
export const VOICE_SLICE_MS = 500;
export const STATUS_TICK_MS = 250;
// How long a stopped recorder may take to hand over its last piece.
const STOP_WAIT_MS = 5_000;

export interface VoiceRecording {
  file: File;
  durationMs: number;
}

export type VoiceRecorderStatus = "idle" | "starting" | "recording";

export interface VoiceRecorderState {
  status: VoiceRecorderStatus;
  elapsedMs: number;
  locked: boolean;
  error: string;
}

export interface VoiceRecorderEnvironment {
  mediaDevices(): MediaDevices | undefined;
  MediaRecorder(): typeof MediaRecorder | undefined;
  now(): number;
}

const browser: VoiceRecorderEnvironment = {
  mediaDevices: () => (typeof navigator === "undefined" ? undefined : navigator.mediaDevices),
  MediaRecorder: () => (typeof MediaRecorder === "undefined" ? undefined : MediaRecorder),
  now: () => performance.now(),
};

interface Capture {
  stop(): void;
  finish(): Promise<Blob | null>;
  readonly startedAt: number;
}

class RecorderFailure extends Error {}

const stopTracks = (stream: MediaStream) => stream.getTracks().forEach((track) => track.stop());

export class VoiceRecorderController {
  #state: VoiceRecorderState = { status: "idle", elapsedMs: 0, locked: false, error: "" };
  #session: VoiceRecordingSession<Capture> | null = null;
  #capture: Capture | null = null;
  #tick: ReturnType<typeof setInterval> | null = null;
  #ceiling: ReturnType<typeof setTimeout> | null = null;
  #finishing = false;
  // Increases on every start and cancel, so a microphone that comes up late knows it is unwanted.
  #attempt = 0;
  #listeners = new Set<() => void>();
  #unwatch: (() => void) | null = null;
  readonly #onReady: (recording: VoiceRecording) => void;
  readonly #env: VoiceRecorderEnvironment;

  constructor(onReady: (recording: VoiceRecording) => void, env: VoiceRecorderEnvironment = browser) {
    this.#onReady = onReady;
    this.#env = env;
  }

  get state(): VoiceRecorderState {
    return this.#state;
  }

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  #set(change: Partial<VoiceRecorderState>): void {
    this.#state = { ...this.#state, ...change };
    for (const listener of this.#listeners) listener();
  }

  /** Starts recording; a refusal shows its text and leaves the recorder idle. */
  begin(): void {
    if (this.#state.status !== "idle") return;
    const devices = this.#env.mediaDevices();
    const Recorder = this.#env.MediaRecorder();
    if (!devices || typeof devices.getUserMedia !== "function" || !Recorder) return this.#set({ error: RECORDING_UNAVAILABLE });
    const type = VOICE_TYPES.find((t) => typeof Recorder.isTypeSupported === "function" && Recorder.isTypeSupported(t));
    if (type === undefined) return this.#set({ error: FORMAT_UNSUPPORTED });

    const attempt = ++this.#attempt;
    const session = startVoiceRecording<Capture>(() => this.#open(devices, Recorder, type, () => this.#attempt === attempt && !this.#finishing));
    if (session === null) return this.#set({ error: MICROPHONE_BUSY });
    this.#session = session;
    this.#finishing = false;
    this.#set({ status: "starting", elapsedMs: 0, locked: false, error: "" });
    this.#watch();
    session.ready.then(
      (capture) => {
        if (this.#session !== session) return;
        this.#capture = capture;
        this.#set({ status: "recording" });
        this.#tick = setInterval(() => this.#set({ elapsedMs: this.#elapsed() }), STATUS_TICK_MS);
        this.#ceiling = setTimeout(() => void this.release(), VOICE_MAX_DURATION_MS);
      },
      (error: unknown) => {
        if (this.#session !== session) return;
        this.#reset(isAbortError(error) ? "" : error instanceof RecorderFailure ? error.message : MICROPHONE_FAILED);
      },
    );
    // Whoever ended the recording (a circle asking for the devices, say), the view goes idle.
    void session.cancelled.then(() => {
      if (this.#session === session && !this.#finishing) this.#reset(this.#state.error);
    });
  }

  #elapsed(): number {
    const capture = this.#capture;
    return capture ? Math.min(VOICE_MAX_DURATION_MS, Math.max(0, Math.round(this.#env.now() - capture.startedAt))) : 0;
  }

  async #open(devices: MediaDevices, Recorder: typeof MediaRecorder, type: string, wanted: () => boolean): Promise<Capture> {
    let stream: MediaStream;
    try {
      stream = await devices.getUserMedia({ audio: true });
    } catch {
      throw new RecorderFailure(MICROPHONE_DENIED);
    }
    // Released before the microphone came up: nothing may keep it open.
    if (!wanted()) {
      stopTracks(stream);
      throw new DOMException("cancelled", "AbortError");
    }
    const chunks = new VoiceChunks();
    let overflow = false;
    let recorder: MediaRecorder;
    try {
      recorder = new Recorder(stream, { mimeType: type, audioBitsPerSecond: VOICE_BITS_PER_SECOND });
    } catch {
      stopTracks(stream);
      throw new RecorderFailure(MICROPHONE_FAILED);
    }
    let stopped!: () => void;
    const whenStopped = new Promise<void>((resolve) => (stopped = resolve));
    recorder.ondataavailable = (event: BlobEvent) => {
      if (overflow || !event.data || event.data.size === 0) return;
      try {
        chunks.push(event.data);
      } catch {
        overflow = true;
        this.#set({ error: RECORDING_LIMIT });
        void this.cancel(RECORDING_LIMIT);
      }
    };
    recorder.onerror = () => {
      this.#set({ error: MICROPHONE_FAILED });
      void this.cancel(MICROPHONE_FAILED);
    };
    recorder.onstop = () => stopped();
    let discarded = false;
    const halt = () => {
      try {
        if (recorder.state !== "inactive") recorder.stop();
      } finally {
        stopTracks(stream);
      }
    };
    try {
      recorder.start(VOICE_SLICE_MS);
    } catch {
      stopTracks(stream);
      throw new RecorderFailure(MICROPHONE_FAILED);
    }
    return {
      startedAt: this.#env.now(),
      stop: () => {
        discarded = true;
        halt();
      },
      finish: async () => {
        halt();
        await Promise.race([whenStopped, new Promise((resolve) => setTimeout(resolve, STOP_WAIT_MS))]);
        return discarded || overflow ? null : chunks.blob(type);
      },
    };
  }

  /** Ends the recording and hands it over when it fits; before the microphone started it cancels. */
  async release(): Promise<void> {
    const session = this.#session;
    const capture = this.#capture;
    if (session === null || this.#finishing) return;
    if (this.#state.status !== "recording" || capture === null) return this.cancel();
    this.#finishing = true;
    const durationMs = this.#elapsed();
    this.#stopTimers();
    let blob: Blob | null = null;
    try {
      blob = await capture.finish();
    } finally {
      await session.cancel().catch(() => {});
      if (this.#session === session) this.#reset(this.#state.error);
    }
    if (blob === null || blob.size < 1 || blob.size > VOICE_NOTE_MAX_BYTES || durationMs < 1 || durationMs > VOICE_MAX_DURATION_MS) return;
    const type = blob.type;
    const name = type.startsWith("audio/webm") ? "voice.webm" : "voice.m4a";
    this.#onReady({ file: new File([blob], name, { type }), durationMs });
  }

  /** Drops the recording; `error` stays shown. */
  async cancel(error = ""): Promise<void> {
    const session = this.#session;
    if (session === null) return;
    this.#attempt += 1;
    this.#finishing = false;
    this.#stopTimers();
    if (error) this.#set({ error });
    this.#session = null;
    this.#reset(error || this.#state.error);
    await session.cancel().catch(() => {});
  }

  lock(): void {
    if (this.#state.status !== "idle" && !this.#state.locked) this.#set({ locked: true });
  }

  clearError(): void {
    if (this.#state.error) this.#set({ error: "" });
  }

  dispose(): void {
    void this.cancel();
    this.#listeners.clear();
  }

  #stopTimers(): void {
    if (this.#tick !== null) clearInterval(this.#tick);
    if (this.#ceiling !== null) clearTimeout(this.#ceiling);
    this.#tick = null;
    this.#ceiling = null;
  }

  #reset(error: string): void {
    this.#stopTimers();
    this.#unwatch?.();
    this.#unwatch = null;
    this.#session = null;
    this.#capture = null;
    this.#finishing = false;
    this.#set({ status: "idle", elapsedMs: 0, locked: false, error });
  }

  // While recording, anything that takes the user away cancels.
  #watch(): void {
    const cancel = () => void this.cancel();
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") cancel();
    };
    const onVisibility = () => {
      if (document.visibilityState === "hidden") cancel();
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener("blur", cancel);
    window.addEventListener("pagehide", cancel);
    window.addEventListener("popstate", cancel);
    document.addEventListener("visibilitychange", onVisibility);
    const offToken = TokenStore.subscribe(cancel);
    this.#unwatch = () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("blur", cancel);
      window.removeEventListener("pagehide", cancel);
      window.removeEventListener("popstate", cancel);
      document.removeEventListener("visibilitychange", onVisibility);
      offToken();
    };
  }
}
