// The page's one call: join and leave, the microphone with its gain stage, remote
// audio at per-person volumes, screen and camera, devices and push-to-talk. Every
// awaited step re-checks the connection generation, so a late answer of an earlier
// join, toggle or device change does nothing.
import { ApiClient, readCallToken, type CallTokenAnswer } from "../net/index.ts";
import { AccountGuard as PageAccountGuard, type AccountGuard } from "../net/tokens.ts";
import { pageStorage } from "../net/storage.ts";
import { claimRecording, releaseRecording, waitForRecordingRelease } from "../media/voice/lock.ts";
import { BusyToggleLock } from "./busy.ts";
import { loadConference } from "./conference.ts";
import { MicrophoneGainProcessor } from "./gain.ts";
import { collectSample, type MetricsSample } from "./metrics.ts";
import type {
  ConferenceEvent,
  ConferenceLoader,
  ConferenceRoom,
  ConferenceTrack,
  LocalMicrophone,
  MicrophoneCapture,
  TrackStatistics,
} from "./port.ts";
import {
  clampGain,
  readConnectionQuality,
  readParticipantVolumes,
  readPushToTalkKey,
  readStoredAudioSettings,
  STORAGE_KEYS,
  storeParticipantVolume,
  storeSetting,
  type ScreenQualityPreset,
} from "./settings.ts";
import * as T from "./texts.ts";
import {
  INITIAL_CALL_STATE,
  type AudioDevice,
  type AudioProcessing,
  type AudioSettings,
  type CallEngineState,
  type CallMetrics,
  type CallParticipant,
  type InputMode,
  type ScreenShare,
} from "./types.ts";

export interface ConnectOptions {
  publishMicrophone?: boolean;
}

export interface ScreenShareOptions {
  includeAudio?: boolean;
  quality?: ScreenQualityPreset;
}

/** Inserts a panner for a remote voice (spatial sound); answers its release. */
export type VoicePlacement = (track: ConferenceTrack, identity: string, context: AudioContext, reapply: () => void) => () => void;

export interface CallEngineDeps {
  /** The page's conferencing client by default (conference.ts). */
  loadConference?: ConferenceLoader;
  voiceToken?: (channelId: string) => Promise<CallTokenAnswer>;
  account?: AccountGuard;
  storage?: Storage | null;
  placeVoice?: VoicePlacement;
  /** The page's event target for "zanvo:media-playback" and "zanvo:voice-member". */
  events?: EventTarget | null;
  now?: () => number;
}

export type CallListener = (state: CallEngineState, audio: AudioSettings) => void;

interface RemoteAudio {
  identity: string;
  track: ConferenceTrack;
  element: HTMLMediaElement;
  release: (() => void) | null;
}

class Superseded extends Error {}

const MIC_WARNING_ERRORS = new Set(["NotAllowedError", "NotFoundError", "NotReadableError", "OverconstrainedError"]);
const CAMERA_CAPTURE = { width: 960, height: 540, frameRate: 20 } as const;

function textOf(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : fallback;
}

function abortError(message: string): Error {
  return typeof DOMException === "function" ? new DOMException(message, "AbortError") : Object.assign(new Error(message), { name: "AbortError" });
}

function errorName(error: unknown): string {
  return error !== null && typeof error === "object" && typeof (error as { name?: unknown }).name === "string" ? (error as { name: string }).name : "";
}

const MAX_NAME = 120;

/** A display name from the media server: text without control characters, else the fallback. */
export function readParticipantName(raw: unknown, fallback: string): string {
  if (typeof raw !== "string") return fallback;
  const clean = raw.replace(/[\u0000-\u001f\u007f-\u009f\u202a-\u202e\u2066-\u2069]/g, "").trim();
  if (clean === "") return fallback;
  const points = [...clean];
  return points.length > MAX_NAME ? points.slice(0, MAX_NAME).join("") : clean;
}

function hostShell(): boolean {
  return typeof window !== "undefined" && window.zanvoShell !== undefined;
}

export class CallEngine {
  #state: CallEngineState = INITIAL_CALL_STATE;
  #audio: AudioSettings;
  readonly #listeners = new Set<CallListener>();
  readonly #deps: Required<Omit<CallEngineDeps, "placeVoice">> & { placeVoice: VoicePlacement | null };

  #volumes: Map<string, number>;

  #room: ConferenceRoom | null = null;
  #roomOff: (() => void) | null = null;
  #generation = 0;
  #captureRelease: (() => void) | null = null;
  #processor: MicrophoneGainProcessor | null = null;
  #audioContext: AudioContext | null = null;
  readonly #remoteAudio = new Map<ConferenceTrack, RemoteAudio>();
  #audioRoot: HTMLElement | null = null;
  #deafened = false;
  #gainUnavailable = false;
  readonly #screenLock = new BusyToggleLock();
  readonly #cameraLock = new BusyToggleLock();
  #pushToTalkChain: Promise<void> = Promise.resolve();
  #gainChain: Promise<void> = Promise.resolve();
  #sample: MetricsSample | null = null;
  #joinComplete = false;
  #joinDropped = false;
  #memberEvents = false;
  #disposed = false;

  constructor(deps: CallEngineDeps = {}) {
    this.#deps = {
      loadConference: deps.loadConference ?? loadConference,
      voiceToken: deps.voiceToken ?? ((id) => ApiClient.voiceToken(id)),
      account: deps.account ?? PageAccountGuard,
      storage: deps.storage === undefined ? pageStorage() : deps.storage,
      placeVoice: deps.placeVoice ?? null,
      events: deps.events === undefined ? (typeof window === "undefined" ? null : window) : deps.events,
      now: deps.now ?? (() => performance.now()),
    };
    const stored = readStoredAudioSettings(this.#deps.storage);
    this.#audio = Object.freeze({ inputs: [], outputs: [], busy: false, error: null, ...stored });
    this.#volumes = readParticipantVolumes(this.#deps.storage);
  }

  // ---- reading -------------------------------------------------------------------------

  get state(): CallEngineState {
    return this.#state;
  }

  get audio(): AudioSettings {
    return this.#audio;
  }

  getConnectionGeneration(): number {
    return this.#generation;
  }

  /** Called on every change of `state` or `audio`; answers the unsubscribe. */
  subscribe(listener: CallListener): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  /** The hidden container remote audio elements are placed in (the workspace renders it). */
  setAudioRoot(element: HTMLElement | null): void {
    this.#audioRoot = element;
    if (element === null || this.#room === null) return;
    for (const entry of this.#remoteAudio.values()) element.appendChild(entry.element);
  }

  #emit(): void {
    for (const listener of [...this.#listeners]) {
      try {
        listener(this.#state, this.#audio);
      } catch {
        // One failing view never stops the others.
      }
    }
  }

  #set(patch: Partial<CallEngineState>): void {
    this.#state = Object.freeze({ ...this.#state, ...patch });
    this.#emit();
  }

  #replace(state: CallEngineState): void {
    this.#state = Object.freeze({ ...state });
    this.#emit();
  }

  #setAudio(patch: Partial<AudioSettings>): void {
    const next = { ...this.#audio, ...patch };
    // While the gain stage is out, "no error" still says that the raw microphone is sent.
    if ("error" in patch && patch.error === null && this.#gainUnavailable) next.error = T.GAIN_UNAVAILABLE;
    this.#audio = Object.freeze(next);
    this.#emit();
  }

  #setGainUnavailable(flag: boolean): void {
    this.#gainUnavailable = flag;
    if (flag) this.#setAudio({ error: T.GAIN_UNAVAILABLE });
    else if (this.#audio.error === T.GAIN_UNAVAILABLE) this.#setAudio({ error: null });
  }

  #dispatch(type: string, detail: unknown): void {
    const target = this.#deps.events;
    if (target === null || typeof CustomEvent !== "function") return;
    try {
      target.dispatchEvent(new CustomEvent(type, { detail }));
    } catch {
      // A listener's failure is not the call's.
    }
  }

  // ---- join and leave ------------------------------------------------------------------

  async connect(target: string, name: string, token?: CallTokenAnswer | null, options: ConnectOptions = {}): Promise<void> {
    const generation = ++this.#generation;
    this.#screenLock.invalidate();
    this.#cameraLock.invalidate();
    await this.#takeOutCall();
    if (generation !== this.#generation) return;

    this.#clearRemoteAudio();
    this.#joinComplete = false;
    this.#joinDropped = false;
    this.#memberEvents = false;
    this.#replace({ ...INITIAL_CALL_STATE, channelId: target, channelName: name, connecting: true });
    const account = this.#deps.account;
    const snapshot = account.snapshot();
    const current = () => generation === this.#generation && account.isCurrent(snapshot);
    const check = () => {
      if (!current()) throw new Superseded();
      if (this.#joinDropped) throw new Error(T.MEDIA_SERVER_DROPPED);
    };

    let release: (() => void) | null = null;
    let room: ConferenceRoom | null = null;
    try {
      if (!current()) throw abortError(T.CALL_CANCELLED);
      await waitForRecordingRelease(5_000);
      if (!current()) throw abortError(T.CALL_CANCELLED);
      const owner = crypto.randomUUID();
      let released = false;
      const ownRelease = () => {
        if (released) return;
        released = true;
        releaseRecording(owner);
      };
      const claimed = claimRecording("call", owner, async () => {
        await this.disconnect();
        ownRelease();
      });
      if (!claimed) throw new Error(T.DEVICES_BUSY);
      release = ownRelease;
      this.#captureRelease = ownRelease;
      this.#dispatch("zanvo:media-playback", { identity: "call:" + owner });
      check();

      if (hostShell() && typeof RTCPeerConnection !== "function") throw new Error(T.NO_WEBRTC);
      const client = await this.#deps.loadConference();
      check();
      const answer = token == null ? await this.#deps.voiceToken(target) : readCallToken(token);
      check();

      let audioContext: AudioContext | null = null;
      try {
        audioContext = new AudioContext({ latencyHint: "interactive" });
      } catch {
        audioContext = null;
      }
      this.#audioContext = audioContext;
      const processing = this.#audio.processing;
      room = client.createRoom({ audioContext, capture: { ...processing } });
      this.#room = room;
      const joinedRoom = room;
      this.#roomOff = room.on((event) => this.#onRoomEvent(joinedRoom, generation, event));
      await room.connect(answer.url, answer.token);
      check();

      const pushToTalk = this.#audio.inputMode === "push-to-talk";
      const publish = options.publishMicrophone !== false && !pushToTalk;
      for (const [kind, id] of [
        ["audioinput", this.#audio.inputId],
        ["audiooutput", this.#audio.outputId],
      ] as const) {
        if (id !== "") await room.switchActiveDevice(kind, id, false).catch(() => undefined);
      }
      check();

      let warning: string | null = null;
      if (publish) {
        try {
          await this.#enableMicrophone(room);
        } catch (error) {
          if (!MIC_WARNING_ERRORS.has(errorName(error)) || room.localParticipant.isMicrophoneEnabled) throw error;
          warning = errorName(error) === "NotAllowedError" ? T.MIC_REFUSED : T.MIC_UNAVAILABLE;
        }
        check();
      }

      await this.refreshAudioDevices();
      this.#applyAllVolumes();
      this.#refreshParticipants();
      check();
      this.#joinComplete = true;
      this.#memberEvents = true;
      this.#set({
        connecting: false,
        connected: true,
        muted: !room.localParticipant.isMicrophoneEnabled,
        error: warning,
        audioPlaybackBlocked: !room.canPlaybackAudio,
      });
    } catch (error) {
      if (error instanceof Superseded || !current()) {
        if (room !== null && this.#room === room) this.#forgetRoom();
        if (room !== null) void room.disconnect().catch(() => undefined);
        if (this.#captureRelease === release) this.#captureRelease = null;
        // Signed out meanwhile: nobody else will put the call back to idle.
        if (generation === this.#generation) {
          this.#clearRemoteAudio();
          this.#replace(INITIAL_CALL_STATE);
        }
        release?.();
        return;
      }
      const processor = this.#processor;
      this.#processor = null;
      if (this.#room === room) this.#forgetRoom();
      this.#clearRemoteAudio();
      if (room !== null) await room.disconnect().catch(() => undefined);
      processor?.destroy();
      this.#captureRelease = null;
      release?.();
      if (current()) {
        this.#replace({ ...INITIAL_CALL_STATE, error: textOf(error, T.JOIN_FAILED) });
        if (errorName(error) !== "AbortError" && !(error instanceof Error && error.message)) throw new Error(T.JOIN_FAILED);
        throw error;
      }
    }
  }

  async disconnect(): Promise<void> {
    const generation = ++this.#generation;
    this.#screenLock.invalidate();
    this.#cameraLock.invalidate();
    await this.#takeOutCall(() => {
      if (generation === this.#generation) this.#replace(INITIAL_CALL_STATE);
    });
  }

  /** Leaves the call for good (the workspace unmounts). */
  dispose(): void {
    if (this.#disposed) return;
    this.#disposed = true;
    void this.disconnect();
    this.#listeners.clear();
  }

  #forgetRoom(): void {
    this.#roomOff?.();
    this.#roomOff = null;
    this.#room = null;
  }

  /** `settled` runs after the room is gone and before the devices are free again. */
  async #takeOutCall(settled?: () => void): Promise<void> {
    const room = this.#room;
    const release = this.#captureRelease;
    const processor = this.#processor;
    this.#forgetRoom();
    this.#captureRelease = null;
    this.#processor = null;
    this.#joinComplete = false;
    this.#clearRemoteAudio();
    try {
      if (room !== null) await room.disconnect();
    } catch {
      // Leaving never fails for the user.
    } finally {
      processor?.destroy();
      settled?.();
      release?.();
    }
  }

  // ---- room events ---------------------------------------------------------------------

  #onRoomEvent(room: ConferenceRoom, generation: number, event: ConferenceEvent): void {
    if (room !== this.#room || generation !== this.#generation) return;
    switch (event.type) {
      case "participantConnected":
        this.#refreshParticipants();
        if (this.#joinComplete && this.#memberEvents) this.#dispatch("zanvo:voice-member", { kind: "join" });
        break;
      case "participantDisconnected":
        for (const entry of [...this.#remoteAudio.values()]) if (entry.identity === event.identity) this.#removeRemoteAudio(entry.track);
        this.#set({ screenShares: this.#state.screenShares.filter((s) => s.participantIdentity !== event.identity) });
        this.#refreshParticipants();
        if (this.#joinComplete && this.#memberEvents) this.#dispatch("zanvo:voice-member", { kind: "leave" });
        break;
      case "activeSpeakersChanged":
        this.#refreshParticipants();
        break;
      case "connectionQualityChanged":
        if (event.isLocal) this.#set({ connectionQuality: readConnectionQuality(event.quality) });
        break;
      case "reconnecting":
        this.#memberEvents = false;
        this.#set({ reconnecting: true });
        break;
      case "reconnected":
        this.#memberEvents = true;
        this.#set({ reconnecting: false });
        break;
      case "audioPlaybackChanged":
        this.#set({ audioPlaybackBlocked: !event.allowed });
        break;
      case "mediaDevicesChanged":
        void this.refreshAudioDevices();
        break;
      case "trackSubscribed":
        if (event.track.kind === "audio") {
          if (this.#audioRoot !== null) this.#attachRemoteAudio(event.identity, event.track);
        } else if (event.track.source === "screen" || event.track.source === "camera") {
          this.#requestQuality(event.track, "preview");
          this.#addShare(event.identity, event.track, false);
        }
        this.#refreshParticipants();
        break;
      case "trackUnsubscribed":
        if (event.track.kind === "audio") this.#removeRemoteAudio(event.track);
        else this.#removeShare(event.track.sid);
        break;
      case "trackMuted":
        if (event.track.kind === "video") this.#removeShare(event.track.sid);
        this.#refreshParticipants();
        break;
      case "trackUnmuted":
        if (event.track.kind === "video" && event.track.source === "camera") this.#addShare(event.identity, event.track, event.isLocal);
        this.#refreshParticipants();
        break;
      case "localTrackPublished":
        if (event.track.kind === "video" && (event.track.source === "screen" || event.track.source === "camera")) {
          this.#addShare(room.localParticipant.identity, event.track, true);
          this.#set(event.track.source === "screen" ? { screenSharing: true } : { cameraEnabled: true });
        }
        break;
      case "localTrackUnpublished":
        this.#removeShare(event.track.sid);
        if (event.track.source === "screen") this.#set({ screenSharing: false, screenShares: this.#state.screenShares.filter((s) => !(s.isLocal && s.source === "screen")) });
        if (event.track.source === "camera") this.#set({ cameraEnabled: false, screenShares: this.#state.screenShares.filter((s) => !(s.isLocal && s.source === "camera")) });
        break;
      case "disconnected":
        if (!this.#joinComplete) {
          // The join in progress fails with its text at its next step.
          this.#joinDropped = true;
          return;
        }
        this.#screenLock.invalidate();
        this.#cameraLock.invalidate();
        {
          const release = this.#captureRelease;
          const processor = this.#processor;
          this.#captureRelease = null;
          this.#processor = null;
          this.#forgetRoom();
          this.#clearRemoteAudio();
          processor?.destroy();
          release?.();
        }
        this.#replace(INITIAL_CALL_STATE);
        break;
    }
  }

  #requestQuality(track: ConferenceTrack, level: "preview" | "high"): void {
    try {
      if (track.source === "camera") track.setVideoQuality?.({ layer: "medium", width: 960, height: 540, frameRate: 20 });
      else if (level === "preview") track.setVideoQuality?.({ layer: "medium", width: 1280, height: 720, frameRate: 30 });
      else track.setVideoQuality?.({ layer: "high", width: 3840, height: 2160, frameRate: 60 });
    } catch {
      // The sender keeps what it sends.
    }
  }

  /** The screen-share viewer asks for the high layer while a stream is enlarged. */
  setShareQuality(id: string, level: "preview" | "high"): void {
    const share = this.#state.screenShares.find((s) => s.id === id && !s.isLocal);
    if (!share) return;
    this.#requestQuality(share.track, level);
    this.#set({ screenShares: this.#state.screenShares.map((s) => (s === share ? Object.freeze({ ...s, requestQuality: level }) : s)) });
  }

  #nameOf(identity: string, isLocal: boolean): string {
    const room = this.#room;
    const participant = room === null ? null : isLocal ? room.localParticipant : room.remoteParticipants.find((p) => p.identity === identity);
    return readParticipantName(participant?.name, isLocal ? T.LOCAL_NAME : identity);
  }

  #addShare(identity: string, track: ConferenceTrack, isLocal: boolean): void {
    const source = track.source === "camera" ? "camera" : "screen";
    const share: ScreenShare = Object.freeze({
      id: track.sid,
      participantIdentity: identity,
      name: this.#nameOf(identity, isLocal),
      isLocal,
      source,
      track,
      ...(isLocal ? {} : { requestQuality: "preview" as const }),
    });
    this.#set({ screenShares: [...this.#state.screenShares.filter((s) => s.id !== share.id), share] });
  }

  #removeShare(id: string): void {
    if (this.#state.screenShares.some((s) => s.id === id)) this.#set({ screenShares: this.#state.screenShares.filter((s) => s.id !== id) });
  }

  #refreshParticipants(): void {
    const room = this.#room;
    if (room === null) return;
    const local = room.localParticipant;
    const participants: CallParticipant[] = [
      Object.freeze({
        identity: local.identity,
        name: readParticipantName(local.name, T.LOCAL_NAME),
        isLocal: true,
        isSpeaking: local.isSpeaking,
        muted: !local.isMicrophoneEnabled,
        volume: this.#audio.inputGain,
      }),
    ];
    for (const p of room.remoteParticipants) {
      participants.push(
        Object.freeze({
          identity: p.identity,
          name: readParticipantName(p.name, p.identity),
          isLocal: false,
          isSpeaking: p.isSpeaking,
          muted: !p.isMicrophoneEnabled,
          volume: this.#volumes.get(p.identity) ?? 1,
        }),
      );
    }
    const level = Number.isFinite(local.audioLevel) ? Math.max(0, local.audioLevel) : 0;
    this.#set({ participants: Object.freeze(participants), micLevel: Math.min(1, level) });
  }

  // ---- remote audio --------------------------------------------------------------------

  #attachRemoteAudio(identity: string, track: ConferenceTrack): void {
    this.#removeRemoteAudio(track);
    let release: (() => void) | null = null;
    const context = this.#audioContext;
    if (context !== null && track.source === "microphone" && this.#deps.placeVoice !== null) {
      try {
        release = this.#deps.placeVoice(track, identity, context, () => this.#applyVolume(identity));
      } catch {
        release = null;
      }
    }
    const element = track.attach();
    this.#remoteAudio.set(track, { identity, track, element, release });
    this.#audioRoot?.appendChild(element);
    this.#applyVolume(identity);
    void this.startAudioPlayback();
  }

  #removeRemoteAudio(track: ConferenceTrack): void {
    const entry = this.#remoteAudio.get(track);
    if (!entry) return;
    this.#remoteAudio.delete(track);
    try {
      entry.release?.();
    } catch {
      // The panner is gone with the element.
    }
    track.detach(entry.element);
    entry.element.pause();
    entry.element.srcObject = null;
    entry.element.remove();
  }

  #clearRemoteAudio(): void {
    for (const track of [...this.#remoteAudio.keys()]) this.#removeRemoteAudio(track);
    if (this.#audioRoot !== null) this.#audioRoot.replaceChildren();
    const context = this.#audioContext;
    this.#audioContext = null;
    if (context !== null) void context.close().catch(() => undefined);
    this.#sample = null;
    this.#deafened = false;
  }

  /** 0 when deafened, else the person's stored volume times the master volume, 0..2. */
  effectiveVolume(identity: string): number {
    if (this.#deafened) return 0;
    return clampGain((this.#volumes.get(identity) ?? 1) * this.#audio.outputGain);
  }

  #applyVolume(identity: string): void {
    const volume = this.effectiveVolume(identity);
    const room = this.#room;
    const tracks = new Set<ConferenceTrack>();
    for (const entry of this.#remoteAudio.values()) if (entry.identity === identity) tracks.add(entry.track);
    for (const p of room?.remoteParticipants ?? []) if (p.identity === identity) for (const t of p.audioTracks) tracks.add(t);
    for (const track of tracks) {
      try {
        track.setVolume?.(volume);
      } catch {
        try {
          track.setVolume?.(Math.min(1, volume));
        } catch {
          // This track keeps its level.
        }
      }
    }
  }

  #applyAllVolumes(): void {
    const identities = new Set<string>();
    for (const entry of this.#remoteAudio.values()) identities.add(entry.identity);
    for (const p of this.#room?.remoteParticipants ?? []) identities.add(p.identity);
    for (const identity of identities) this.#applyVolume(identity);
  }

  // ---- microphone ----------------------------------------------------------------------

  #capture(exact: boolean, processing: AudioProcessing = this.#audio.processing): MicrophoneCapture {
    const id = this.#audio.inputId;
    return { ...processing, voiceIsolation: true, ...(id !== "" ? { deviceId: id, exactDevice: exact } : {}) };
  }

  async #enableMicrophone(room: ConferenceRoom): Promise<void> {
    const published = room.microphone;
    if (published !== null) {
      try {
        await this.#applyGain(room, published);
      } catch {
        this.#setGainUnavailable(true);
      }
      await room.setMicrophoneEnabled(true);
      return;
    }
    const capture = this.#capture(false);
    if (this.#audio.inputGain === 1) {
      const microphone = await room.setMicrophoneEnabled(true, capture);
      if (room === this.#room && microphone !== null) {
        try {
          await this.#applyGain(room, microphone);
          this.#setGainUnavailable(false);
        } catch {
          this.#setGainUnavailable(true);
        }
      }
      return;
    }
    const track = await room.createMicrophoneTrack(capture);
    if (track === null) throw new Error(T.MIC_NO_TRACK);
    let processor: MicrophoneGainProcessor | null = null;
    let context: AudioContext | null = null;
    try {
      if (room !== this.#room) {
        track.stop();
        return;
      }
      context = await openRunningContext();
      if (context !== null) {
        try {
          processor = new MicrophoneGainProcessor(track, context, this.#audio.inputGain);
          context = null;
        } catch {
          this.#setGainUnavailable(true);
        }
      } else {
        this.#setGainUnavailable(true);
      }
      if (room !== this.#room) throw new Superseded();
      if (processor !== null && this.#audio.inputGain === 1) {
        processor.destroy();
        processor = null;
      } else processor?.setGain(this.#audio.inputGain);
      const microphone = await room.publishMicrophone(track);
      if (processor !== null) {
        await microphone.setProcessor(processor);
        this.#processor = processor;
        processor = null;
      }
      try {
        await this.#applyGain(room, microphone);
      } catch {
        this.#setGainUnavailable(true);
      }
    } catch (error) {
      if (!(error instanceof Superseded) || room === this.#room) {
        // A failure leaves nothing open behind it.
      }
      track.stop();
      processor?.destroy();
      if (context !== null) void context.close().catch(() => undefined);
      if (error instanceof Superseded) return;
      throw error;
    }
  }

  async #applyGain(room: ConferenceRoom, microphone: LocalMicrophone): Promise<void> {
    const gain = this.#audio.inputGain;
    const ours = microphone.processor;
    if (gain === 1) {
      if (ours !== null) {
        await microphone.removeProcessor();
        if (this.#processor === ours) this.#processor = null;
      }
      this.#setGainUnavailable(false);
      return;
    }
    if (ours !== null) {
      ours.setGain(gain);
      this.#setGainUnavailable(false);
      return;
    }
    const context = await openRunningContext();
    if (context === null) throw new Error(T.GAIN_UNAVAILABLE);
    if (room.microphone !== microphone || this.#audio.inputGain === 1 || microphone.mediaStreamTrack === null) {
      void context.close().catch(() => undefined);
      return;
    }
    let processor: MicrophoneGainProcessor;
    try {
      processor = new MicrophoneGainProcessor(microphone.mediaStreamTrack, context, gain);
    } catch (error) {
      void context.close().catch(() => undefined);
      throw error;
    }
    try {
      await microphone.setProcessor(processor);
    } catch (error) {
      processor.destroy();
      throw error;
    }
    this.#processor = processor;
    if (room.microphone !== microphone || this.#audio.inputGain === 1) {
      await microphone.removeProcessor();
      if (this.#processor === processor) this.#processor = null;
      return;
    }
    processor.setGain(this.#audio.inputGain);
    this.#setGainUnavailable(false);
  }

  // ---- controls ------------------------------------------------------------------------

  async toggleMute(): Promise<void> {
    const room = this.#room;
    if (room === null) return;
    const muting = !this.#state.muted;
    const before = this.#state.muted;
    this.#set({ muted: muting });
    try {
      if (muting) await room.setMicrophoneEnabled(false);
      else await this.#enableMicrophone(room);
      if (room === this.#room) this.#set({ muted: muting, error: null });
      this.#refreshParticipants();
    } catch (error) {
      if (room === this.#room) this.#set({ muted: before, error: textOf(error, T.MIC_UNAVAILABLE) });
      throw error;
    }
  }

  toggleDeafen(): void {
    this.#deafened = !this.#deafened;
    this.#applyAllVolumes();
    this.#set({ deafened: this.#deafened });
  }

  async toggleScreenShare(options?: ScreenShareOptions | null, generation?: number | null): Promise<boolean> {
    const room = this.#room;
    if (room === null) return false;
    if (generation != null && generation !== this.#generation) return false;
    const getDisplayMedia = typeof navigator !== "undefined" ? navigator.mediaDevices?.getDisplayMedia : undefined;
    if (hostShell() && !this.#state.screenSharing && typeof getDisplayMedia !== "function") {
      this.#set({ error: T.SCREEN_UNSUPPORTED });
      return false;
    }
    const preset = options?.quality ?? null;
    return this.#busyToggle(
      this.#screenLock,
      room,
      this.#generation,
      () => this.#state.screenSharing,
      "screenShareBusy",
      async (enabling) => {
        if (!enabling) return room.setScreenShareEnabled(false);
        if (preset === null) return room.setScreenShareEnabled(true, { audio: options?.includeAudio === true });
        return room.setScreenShareEnabled(
          true,
          {
            audio: options?.includeAudio === true,
            width: preset.width,
            height: preset.height,
            frameRate: preset.frameRate,
            contentHint: preset.contentHint,
          },
          {
            maxBitrate: preset.maxBitrate,
            maxFrameRate: preset.frameRate,
            simulcast: false,
            codec: "vp9",
            backupCodec: true,
            degradationPreference: preset.contentHint === "motion" ? "maintain-framerate" : "maintain-resolution",
          },
        );
      },
      (on) => {
        this.#set(on ? { screenSharing: true } : { screenSharing: false, screenShares: this.#state.screenShares.filter((s) => !(s.isLocal && s.source === "screen")) });
      },
      T.SCREEN_FAILED,
    );
  }

  async toggleCamera(): Promise<boolean> {
    const room = this.#room;
    if (room === null) return false;
    return this.#busyToggle(
      this.#cameraLock,
      room,
      this.#generation,
      () => this.#state.cameraEnabled,
      "cameraBusy",
      (enabling) =>
        enabling
          ? room.setCameraEnabled(true, { ...CAMERA_CAPTURE, facingMode: "user" }, { codec: "h264", simulcast: false, maxBitrate: 1_000_000, maxFrameRate: 20 })
          : room.setCameraEnabled(false),
      (on) => {
        const shares = this.#state.screenShares.filter((s) => !(s.isLocal && s.source === "camera"));
        this.#set({ cameraEnabled: on, screenShares: shares });
        const camera = room.camera;
        if (on && camera !== null) this.#addShare(room.localParticipant.identity, camera, true);
      },
      T.CAMERA_FAILED,
    );
  }

  async #busyToggle(
    lock: BusyToggleLock,
    room: ConferenceRoom,
    generation: number,
    isOn: () => boolean,
    busyField: "screenShareBusy" | "cameraBusy",
    publish: (enabling: boolean) => Promise<void>,
    report: (on: boolean) => void,
    failure: string,
  ): Promise<boolean> {
    if (room !== this.#room || generation !== this.#generation) return false;
    const operation = lock.begin(room, generation);
    if (operation === null) return false;
    const enabling = !isOn();
    const current = () => room === this.#room && generation === this.#generation;
    this.#set({ [busyField]: true });
    try {
      await publish(enabling);
      if (current()) {
        report(enabling);
        return true;
      }
      if (enabling) await publish(false).catch(() => undefined);
      return false;
    } catch (error) {
      if (current()) this.#set({ error: textOf(error, failure) });
      return false;
    } finally {
      if (lock.finish(operation) && current()) this.#set({ [busyField]: false });
    }
  }

  async flipCamera(): Promise<void> {
    const room = this.#room;
    if (room === null || !this.#state.cameraEnabled) return;
    const generation = this.#generation;
    const operation = this.#cameraLock.begin(room, generation);
    if (operation === null) return;
    const current = () => room === this.#room && generation === this.#generation;
    this.#set({ cameraBusy: true, error: null });
    try {
      const camera = room.camera;
      if (camera === null) return;
      const facingMode = camera.facingMode === "environment" ? "user" : "environment";
      await camera.restart({ facingMode, ...CAMERA_CAPTURE });
      if (!current()) camera.mediaStreamTrack?.stop();
    } catch {
      if (current()) this.#set({ error: T.CAMERA_FLIP_FAILED });
    } finally {
      if (this.#cameraLock.finish(operation) && current()) this.#set({ cameraBusy: false });
    }
  }

  async refreshAudioDevices(): Promise<void> {
    try {
      const media = typeof navigator === "undefined" ? undefined : navigator.mediaDevices;
      // A page without device listing (no secure context) simply has none to choose.
      const devices = typeof media?.enumerateDevices === "function" ? await media.enumerateDevices() : [];
      const inputs: AudioDevice[] = [];
      const outputs: AudioDevice[] = [];
      for (const d of devices) {
        if (d.kind === "audioinput") inputs.push(Object.freeze({ deviceId: d.deviceId, label: d.label || `Микрофон ${inputs.length + 1}` }));
        if (d.kind === "audiooutput") outputs.push(Object.freeze({ deviceId: d.deviceId, label: d.label || `Динамики ${outputs.length + 1}` }));
      }
      const pick = (id: string, list: AudioDevice[]) => (id === "" || list.some((d) => d.deviceId === id) ? id : (list[0]?.deviceId ?? ""));
      this.#setAudio({ inputs, outputs, inputId: pick(this.#audio.inputId, inputs), outputId: pick(this.#audio.outputId, outputs) });
    } catch (error) {
      this.#setAudio({ error: textOf(error, T.DEVICE_LIST_FAILED) });
    }
  }

  async switchAudioDevice(kind: "audioinput" | "audiooutput", deviceId: string): Promise<void> {
    if (kind !== "audioinput" && kind !== "audiooutput") return;
    if (typeof deviceId !== "string" || deviceId.length > 1024) {
      this.#setAudio({ error: T.DEVICE_SWITCH_FAILED });
      return;
    }
    this.#setAudio({ busy: true, error: null });
    try {
      const room = this.#room;
      if (room !== null) await room.switchActiveDevice(kind, deviceId, true);
      storeSetting(kind === "audioinput" ? STORAGE_KEYS.input : STORAGE_KEYS.output, deviceId, this.#deps.storage);
      this.#setAudio(kind === "audioinput" ? { inputId: deviceId } : { outputId: deviceId });
    } catch (error) {
      this.#setAudio({ error: textOf(error, T.DEVICE_SWITCH_FAILED) });
    } finally {
      this.#setAudio({ busy: false });
    }
  }

  async setInputMode(mode: InputMode): Promise<void> {
    if (mode !== "voice-activity" && mode !== "push-to-talk") return;
    const old = this.#audio.inputMode;
    if (mode === old) return;
    const room = this.#room;
    if (room === null || !this.#state.connected) {
      storeSetting(STORAGE_KEYS.inputMode, mode, this.#deps.storage);
      this.#setAudio({ inputMode: mode });
      return;
    }
    const wasEnabled = room.localParticipant.isMicrophoneEnabled;
    this.#setAudio({ busy: true, inputMode: mode });
    try {
      if (mode === "voice-activity") await this.#enableMicrophone(room);
      else await room.setMicrophoneEnabled(false);
      storeSetting(STORAGE_KEYS.inputMode, mode, this.#deps.storage);
      if (room === this.#room) this.#set({ muted: mode === "push-to-talk" });
      this.#refreshParticipants();
    } catch (error) {
      storeSetting(STORAGE_KEYS.inputMode, old, this.#deps.storage);
      this.#setAudio({ inputMode: old, error: textOf(error, T.INPUT_MODE_FAILED) });
      await room.setMicrophoneEnabled(wasEnabled).catch(() => undefined);
    } finally {
      this.#setAudio({ busy: false });
    }
  }

  setPushToTalkActive(active: boolean): Promise<void> {
    const run = async () => {
      const room = this.#room;
      if (room === null || this.#audio.inputMode !== "push-to-talk") return;
      try {
        if (active) await this.#enableMicrophone(room);
        else await room.setMicrophoneEnabled(false);
        if (room === this.#room && this.#audio.inputMode === "push-to-talk") this.#set({ muted: !active });
        this.#refreshParticipants();
      } catch (error) {
        this.#setAudio({ error: textOf(error, T.PUSH_TO_TALK_FAILED) });
      }
    };
    const link = this.#pushToTalkChain.then(run, run);
    this.#pushToTalkChain = link.catch(() => undefined);
    return link;
  }

  setPushToTalkKey(key: string): void {
    const checked = readPushToTalkKey(key);
    storeSetting(STORAGE_KEYS.pushToTalkKey, checked, this.#deps.storage);
    this.#setAudio({ pushToTalkKey: checked });
  }

  setParticipantVolume(identity: string, volume: number): void {
    if (typeof identity !== "string" || identity === "" || identity.length > 256) return;
    const value = clampGain(Number(volume));
    this.#volumes = storeParticipantVolume(this.#volumes, identity, value, this.#deps.storage);
    this.#applyVolume(identity);
    this.#set({ participants: this.#state.participants.map((p) => (!p.isLocal && p.identity === identity ? Object.freeze({ ...p, volume: value }) : p)) });
  }

  /** The stored volume of one person (1 when none is stored). */
  participantVolume(identity: string): number {
    return this.#volumes.get(identity) ?? 1;
  }

  setInputGain(gain: number): Promise<void> {
    const value = clampGain(Number(gain));
    storeSetting(STORAGE_KEYS.inputGain, String(value), this.#deps.storage);
    this.#setAudio({ inputGain: value });
    this.#processor?.setGain(value);
    const room = this.#room;
    if (room === null) {
      if (value === 1) this.#setGainUnavailable(false);
      return Promise.resolve();
    }
    const run = async () => {
      const microphone = room.microphone;
      if (room !== this.#room || microphone === null) return;
      try {
        await this.#applyGain(room, microphone);
      } catch {
        this.#setGainUnavailable(true);
      }
    };
    const link = this.#gainChain.then(run, run);
    this.#gainChain = link.catch(() => undefined);
    this.#refreshParticipants();
    return link;
  }

  setOutputGain(gain: number): void {
    const value = clampGain(Number(gain));
    storeSetting(STORAGE_KEYS.outputGain, String(value), this.#deps.storage);
    this.#setAudio({ outputGain: value });
    this.#applyAllVolumes();
  }

  async resetAudioLevels(): Promise<void> {
    this.setOutputGain(1);
    await this.setInputGain(1);
  }

  async startAudioPlayback(): Promise<boolean> {
    const room = this.#room;
    if (room === null) return false;
    try {
      await room.startAudio();
      const allowed = room.canPlaybackAudio;
      if (room === this.#room) this.#set({ audioPlaybackBlocked: !allowed });
      return allowed;
    } catch {
      if (room === this.#room) this.#set({ audioPlaybackBlocked: true });
      return false;
    }
  }

  async updateAudioProcessing(flags: AudioProcessing): Promise<void> {
    const processing: AudioProcessing = Object.freeze({
      noiseSuppression: flags.noiseSuppression !== false,
      echoCancellation: flags.echoCancellation !== false,
      autoGainControl: flags.autoGainControl !== false,
    });
    const microphone = this.#room?.microphone ?? null;
    if (microphone === null) {
      storeSetting(STORAGE_KEYS.processing, JSON.stringify(processing), this.#deps.storage);
      this.#setAudio({ processing });
      return;
    }
    const old = this.#audio.processing;
    this.#setAudio({ busy: true, error: null });
    try {
      await microphone.restart(this.#capture(true, processing));
      storeSetting(STORAGE_KEYS.processing, JSON.stringify(processing), this.#deps.storage);
      this.#setAudio({ processing });
    } catch (error) {
      await microphone.restart(this.#capture(true, old)).catch(() => undefined);
      storeSetting(STORAGE_KEYS.processing, JSON.stringify(old), this.#deps.storage);
      this.#setAudio({ processing: old, error: textOf(error, T.PROCESSING_FAILED) });
    } finally {
      this.#setAudio({ busy: false });
    }
  }

  async collectMetrics(): Promise<CallMetrics> {
    const none: CallMetrics = { ping_ms: null, loss_percent: null, upload_kbps: null, download_kbps: null };
    const room = this.#room;
    if (room === null) return none;
    let reports: TrackStatistics[];
    try {
      reports = await room.statistics();
    } catch {
      return none;
    }
    if (room !== this.#room) return none;
    const { metrics, sample } = collectSample(reports, this.#sample, this.#deps.now());
    this.#sample = sample;
    return metrics;
  }
}

async function openRunningContext(): Promise<AudioContext | null> {
  let context: AudioContext;
  try {
    context = new AudioContext({ latencyHint: "interactive" });
  } catch {
    return null;
  }
  try {
    if (context.state === "suspended") await context.resume();
  } catch {
    // Checked below.
  }
  if (context.state !== "running") {
    void context.close().catch(() => undefined);
    return null;
  }
  return context;
}
