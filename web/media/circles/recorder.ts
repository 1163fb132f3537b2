// The video circle recorder without its view: camera preview, recording with
// a separate microphone, the limits, and the hand-over of a conformed file.
// It owns the page's capture lock from opening until it is done, and lets go
// of it (and of every device track) on every way out.
import type { VideoInfo } from "../video/probe.ts";
import {
  AUDIO_BITS,
  CAMERA_MAX_FPS,
  CAMERA_MAX_LONG,
  CAMERA_MAX_SHORT,
  CIRCLE_MAX_MS,
  CIRCLE_MAX_PIECES,
  CIRCLE_RECORDING_MAX_BYTES,
  CIRCLE_SLICE_MS,
  CIRCLE_TEXTS,
  PREVIEW_IDLE_MS,
  RECORDING_TYPES,
  VIDEO_BITS,
} from "./limits.ts";

export type Facing = "user" | "environment";

export type CirclePhase = "opening" | "preview" | "recording" | "processing" | "done" | "failed" | "closed";

export interface CircleRecorderState {
  phase: CirclePhase;
  facing: Facing;
  /** Both cameras exist. */
  canSwitch: boolean;
  elapsedMs: number;
  /** The failure, or why the preview closed by itself. */
  message: string;
  stream: MediaStream | null;
}

export interface CaptureLock {
  claim(kind: "video-circle", id: string, cancel: () => unknown): boolean;
  release(id: string): void;
}

export interface CircleReady {
  file: File;
  durationMs: number;
}

type RecorderClass = {
  new (stream: MediaStream, options?: MediaRecorderOptions): MediaRecorder;
  isTypeSupported(type: string): boolean;
};

export interface CircleRecorderDeps {
  media: Pick<MediaDevices, "getUserMedia"> & Partial<Pick<MediaDevices, "enumerateDevices">>;
  Recorder: RecorderClass;
  makeStream(tracks: MediaStreamTrack[]): MediaStream;
  lock: CaptureLock;
  conform(blob: Blob, signal: AbortSignal): Promise<Blob>;
  probe(blob: Blob, signal: AbortSignal): Promise<VideoInfo | null>;
  newId(): string;
}

export interface CircleRecorderOptions {
  onChange(state: CircleRecorderState): void;
  onReady(ready: CircleReady): void;
  /** Started by holding the record button: recording begins once the preview runs. */
  held?: boolean;
}

/** Text for a failure: our own Russian messages pass, the browser's do not. */
function failureText(error: unknown): string {
  if (error instanceof Error && !(error instanceof DOMException) && /[А-Яа-яЁё]/.test(error.message)) return error.message;
  return CIRCLE_TEXTS.failed;
}

class Refusal extends Error {}

export function cameraWithinLimits(track: MediaStreamTrack): boolean {
  const { width, height, frameRate } = track.getSettings();
  if (!Number.isFinite(width) || !Number.isFinite(height)) return false;
  const long = Math.max(width!, height!);
  const short = Math.min(width!, height!);
  if (long > CAMERA_MAX_LONG || short > CAMERA_MAX_SHORT || short < 1) return false;
  // A camera that reports no rate is held to the asked one by the constraint.
  return frameRate === undefined || (Number.isFinite(frameRate) && frameRate <= CAMERA_MAX_FPS + 0.5);
}

export function pickRecordingType(Recorder: RecorderClass): string | null {
  for (const type of RECORDING_TYPES) {
    try {
      if (Recorder.isTypeSupported(type)) return type;
    } catch {
      // An engine that throws here supports nothing we could check.
    }
  }
  return null;
}

const stopTracks = (stream: MediaStream | null) => stream?.getTracks().forEach((t) => t.stop());

export class CircleRecorder {
  private state: CircleRecorderState = { phase: "opening", facing: "user", canSwitch: false, elapsedMs: 0, message: "", stream: null };
  private readonly id: string;
  private owned = false;
  /** Every step after an await counts only while this is unchanged. */
  private generation = 0;
  private camera: MediaStream | null = null;
  private microphone: MediaStream | null = null;
  private recorder: MediaRecorder | null = null;
  private pieces: Blob[] = [];
  private bytes = 0;
  private type = "";
  private startedAt = 0;
  private idleTimer: ReturnType<typeof setTimeout> | null = null;
  private limitTimer: ReturnType<typeof setTimeout> | null = null;
  private tick: ReturnType<typeof setInterval> | null = null;
  private processing: AbortController | null = null;

  constructor(
    private readonly deps: CircleRecorderDeps,
    private readonly options: CircleRecorderOptions,
  ) {
    this.id = deps.newId();
  }

  get current(): CircleRecorderState {
    return this.state;
  }

  /** Claims the devices and starts the camera preview. */
  async open(): Promise<void> {
    if (this.state.phase !== "opening" || this.owned) return;
    if (typeof this.deps.media?.getUserMedia !== "function" || typeof this.deps.Recorder !== "function") return this.fail(CIRCLE_TEXTS.noRecording);
    if (!this.deps.lock.claim("video-circle", this.id, () => this.cancel())) return this.fail(CIRCLE_TEXTS.busy);
    this.owned = true;
    await this.startCamera(this.state.facing);
  }

  /** Starts recording from the preview. */
  async start(): Promise<void> {
    if (this.state.phase !== "preview" || this.recorder) return;
    this.clearIdle();
    const generation = this.generation;
    let microphone: MediaStream;
    try {
      microphone = await this.deps.media.getUserMedia({ audio: true, video: false });
    } catch {
      if (generation === this.generation) this.fail(CIRCLE_TEXTS.noMicrophone);
      return;
    }
    if (generation !== this.generation || this.state.phase !== "preview") return stopTracks(microphone);
    this.microphone = microphone;
    const audio = microphone.getAudioTracks()[0];
    const video = this.camera?.getVideoTracks()[0];
    if (!audio) return this.fail(CIRCLE_TEXTS.noMicrophone);
    if (!video) return this.fail(CIRCLE_TEXTS.failed);
    const type = pickRecordingType(this.deps.Recorder);
    if (type === null) return this.fail(CIRCLE_TEXTS.noFormat);
    try {
      const recorder = new this.deps.Recorder(this.deps.makeStream([video, audio]), {
        mimeType: type,
        videoBitsPerSecond: VIDEO_BITS,
        audioBitsPerSecond: AUDIO_BITS,
      });
      this.type = type;
      this.recorder = recorder;
      this.pieces = [];
      this.bytes = 0;
      recorder.ondataavailable = (e) => this.take(recorder, e.data);
      recorder.onerror = () => {
        if (this.recorder === recorder) this.fail(CIRCLE_TEXTS.failed);
      };
      recorder.onstop = () => {
        if (this.recorder === recorder) void this.finishRecording();
      };
      recorder.start(CIRCLE_SLICE_MS);
    } catch (error) {
      return this.fail(failureText(error));
    }
    this.startedAt = Date.now();
    this.limitTimer = setTimeout(() => this.finish(), CIRCLE_MAX_MS);
    this.tick = setInterval(() => this.set({ elapsedMs: Math.min(CIRCLE_MAX_MS, Date.now() - this.startedAt) }), 250);
    this.set({ phase: "recording", elapsedMs: 0, message: "" });
  }

  /** "Готово", the end of a hold, or the 60 s limit. A hold that ends before the start cancels. */
  finish(): void {
    if (this.state.phase === "recording" && this.recorder) {
      this.stopTimers();
      this.set({ phase: "processing", elapsedMs: Math.min(CIRCLE_MAX_MS, Date.now() - this.startedAt) });
      try {
        if (this.recorder.state !== "inactive") this.recorder.stop();
        else void this.finishRecording();
      } catch {
        this.fail(CIRCLE_TEXTS.failed);
      }
      return;
    }
    if (this.options.held && (this.state.phase === "opening" || this.state.phase === "preview")) {
      this.cancel();
    }
  }

  /** Restarts the preview with the other camera. */
  async switchCamera(): Promise<void> {
    if (this.state.phase !== "preview" || !this.state.canSwitch) return;
    const facing: Facing = this.state.facing === "user" ? "environment" : "user";
    this.releaseCamera();
    this.set({ phase: "opening", stream: null });
    await this.startCamera(facing);
  }

  /** Stops everything, hands nothing over and lets go of the devices. */
  cancel(message = ""): void {
    if (this.state.phase === "closed" || this.state.phase === "done") return;
    this.teardown();
    this.set({ phase: "closed", message, stream: null });
  }

  private async startCamera(facing: Facing): Promise<void> {
    const generation = ++this.generation;
    let camera: MediaStream;
    try {
      camera = await this.deps.media.getUserMedia({
        video: { facingMode: facing, width: { ideal: 640 }, height: { ideal: 480 }, frameRate: { ideal: 30, max: CAMERA_MAX_FPS } },
        audio: false,
      });
    } catch (error) {
      if (generation === this.generation) this.fail(failureText(error));
      return;
    }
    if (generation !== this.generation) return stopTracks(camera);
    const videos = camera.getVideoTracks();
    if (videos.length !== 1 || !cameraWithinLimits(videos[0])) {
      stopTracks(camera);
      return this.fail(CIRCLE_TEXTS.cameraLimits);
    }
    this.camera = camera;
    let canSwitch = false;
    try {
      const devices = (await this.deps.media.enumerateDevices?.()) ?? [];
      canSwitch = devices.filter((d) => d.kind === "videoinput").length >= 2;
    } catch {
      canSwitch = false;
    }
    if (generation !== this.generation) return;
    this.set({ phase: "preview", facing, canSwitch, stream: camera, message: "" });
    if (this.options.held) {
      void this.start();
      return;
    }
    this.idleTimer = setTimeout(() => this.cancel(CIRCLE_TEXTS.idleClosed), PREVIEW_IDLE_MS);
  }

  private take(recorder: MediaRecorder, piece: Blob): void {
    if (this.recorder !== recorder || !piece || piece.size === 0) return;
    this.pieces.push(piece);
    this.bytes += piece.size;
    if (this.pieces.length > CIRCLE_MAX_PIECES || this.bytes > CIRCLE_RECORDING_MAX_BYTES) this.fail(CIRCLE_TEXTS.overLimit);
  }

  private async finishRecording(): Promise<void> {
    if (this.state.phase !== "processing") return;
    const generation = this.generation;
    const blob = new Blob(this.pieces, { type: this.type });
    this.pieces = [];
    this.recorder = null;
    this.releaseDevices();
    const controller = new AbortController();
    this.processing = controller;
    try {
      if (blob.size < 1 || blob.size > CIRCLE_RECORDING_MAX_BYTES) throw new Refusal(CIRCLE_TEXTS.overLimit);
      const conformed = await this.deps.conform(blob, controller.signal);
      if (generation !== this.generation) return;
      if (conformed.size < 1 || conformed.size > CIRCLE_RECORDING_MAX_BYTES) throw new Refusal(CIRCLE_TEXTS.overLimit);
      const info = await this.deps.probe(conformed, controller.signal);
      if (generation !== this.generation) return;
      const durationMs = info ? Math.ceil(info.duration * 1000) : NaN;
      if (!info || !(durationMs >= 1 && durationMs <= CIRCLE_MAX_MS)) throw new Refusal(CIRCLE_TEXTS.failed);
      const mp4 = conformed.type.startsWith("video/mp4");
      const file = new File([conformed], mp4 ? "video-circle.mp4" : "video-circle.webm", { type: conformed.type || (mp4 ? "video/mp4" : "video/webm") });
      this.teardown();
      this.set({ phase: "done", stream: null });
      this.options.onReady({ file, durationMs });
    } catch (error) {
      if (generation === this.generation) this.fail(failureText(error));
    } finally {
      if (this.processing === controller) this.processing = null;
    }
  }

  private fail(message: string): void {
    if (this.state.phase === "closed" || this.state.phase === "done") return;
    this.teardown();
    this.set({ phase: "failed", message, stream: null });
  }

  private teardown(): void {
    this.generation++;
    this.stopTimers();
    this.clearIdle();
    this.processing?.abort();
    this.processing = null;
    const recorder = this.recorder;
    this.recorder = null;
    this.pieces = [];
    if (recorder) {
      recorder.ondataavailable = null;
      recorder.onstop = null;
      recorder.onerror = null;
      try {
        if (recorder.state !== "inactive") recorder.stop();
      } catch {
        // Stopping the tracks below ends it anyway.
      }
    }
    this.releaseDevices();
    if (this.owned) {
      this.owned = false;
      this.deps.lock.release(this.id);
    }
  }

  private releaseCamera(): void {
    this.generation++;
    this.clearIdle();
    stopTracks(this.camera);
    this.camera = null;
  }

  private releaseDevices(): void {
    stopTracks(this.camera);
    stopTracks(this.microphone);
    this.camera = null;
    this.microphone = null;
  }

  private stopTimers(): void {
    if (this.limitTimer !== null) clearTimeout(this.limitTimer);
    if (this.tick !== null) clearInterval(this.tick);
    this.limitTimer = null;
    this.tick = null;
  }

  private clearIdle(): void {
    if (this.idleTimer !== null) clearTimeout(this.idleTimer);
    this.idleTimer = null;
  }

  private set(change: Partial<CircleRecorderState>): void {
    this.state = { ...this.state, ...change };
    this.options.onChange(this.state);
  }
}
