// The conference port: the little the engine needs from a conferencing client.
// The production adapter (livekit.ts) maps it onto the media server's client; the
// test build's fake conference (fake/) connects test pages to each other.
import type { MicrophoneGainProcessor } from "./gain.ts";

export type TrackSource = "microphone" | "camera" | "screen" | "screen_audio" | "unknown";
export type DeviceKind = "audioinput" | "audiooutput" | "videoinput";

export interface ConferenceTrack {
  readonly sid: string;
  readonly kind: "audio" | "video";
  readonly source: TrackSource;
  readonly mediaStreamTrack: MediaStreamTrack | null;
  /** Plays the track in `element` (a new one when none is given). */
  attach(element?: HTMLMediaElement): HTMLMediaElement;
  detach(element: HTMLMediaElement): void;
  /** Remote audio only; throws when the value is refused (above 1 without Web Audio). */
  setVolume?(volume: number): void;
  /** Remote audio only: the Web Audio nodes the voice passes through (spatial sound). */
  setAudioPlugins?(nodes: AudioNode[]): void;
  /** Remote video only: the layer and size to receive. */
  setVideoQuality?(request: { layer: "medium" | "high"; width: number; height: number; frameRate: number }): void;
}

export interface ConferenceParticipant {
  readonly identity: string;
  readonly name: string;
  readonly isLocal: boolean;
  readonly isSpeaking: boolean;
  readonly audioLevel: number;
  readonly isMicrophoneEnabled: boolean;
  readonly audioTracks: readonly ConferenceTrack[];
}

export interface MicrophoneCapture {
  deviceId?: string;
  exactDevice?: boolean;
  noiseSuppression: boolean;
  echoCancellation: boolean;
  autoGainControl: boolean;
  voiceIsolation: boolean;
}

export interface ScreenCapture {
  audio: boolean;
  width?: number;
  height?: number;
  frameRate?: number;
  contentHint?: "detail" | "motion";
}

export interface VideoPublish {
  maxBitrate?: number;
  maxFrameRate?: number;
  simulcast?: boolean;
  codec?: "vp9" | "h264" | "vp8";
  backupCodec?: boolean;
  degradationPreference?: RTCDegradationPreference;
}

/** The published microphone: the gain stage is attached and removed here. */
export interface LocalMicrophone extends ConferenceTrack {
  readonly processor: MicrophoneGainProcessor | null;
  setProcessor(processor: MicrophoneGainProcessor): Promise<void>;
  removeProcessor(): Promise<void>;
  restart(capture: MicrophoneCapture): Promise<void>;
}

export interface LocalCamera extends ConferenceTrack {
  readonly facingMode: "user" | "environment" | null;
  restart(options: { facingMode: "user" | "environment"; width: number; height: number; frameRate: number }): Promise<void>;
}

export type ConferenceEvent =
  | { type: "participantConnected"; identity: string }
  | { type: "participantDisconnected"; identity: string }
  | { type: "activeSpeakersChanged" }
  | { type: "connectionQualityChanged"; identity: string; isLocal: boolean; quality: string }
  | { type: "reconnecting" }
  | { type: "reconnected" }
  | { type: "audioPlaybackChanged"; allowed: boolean }
  | { type: "mediaDevicesChanged" }
  | { type: "trackSubscribed"; identity: string; track: ConferenceTrack }
  | { type: "trackUnsubscribed"; identity: string; track: ConferenceTrack }
  | { type: "trackMuted"; identity: string; isLocal: boolean; track: ConferenceTrack }
  | { type: "trackUnmuted"; identity: string; isLocal: boolean; track: ConferenceTrack }
  | { type: "localTrackPublished"; track: ConferenceTrack }
  | { type: "localTrackUnpublished"; track: ConferenceTrack }
  | { type: "disconnected" };

export interface RoomOptions {
  /** Remote audio is mixed here when given; else the client plays it itself. */
  audioContext: AudioContext | null;
  capture: { noiseSuppression: boolean; echoCancellation: boolean; autoGainControl: boolean };
}

export interface ConferenceRoom {
  on(listener: (event: ConferenceEvent) => void): () => void;
  /** Resolves once joined; rejects with the failure (the media server's or the network's). */
  connect(url: string, token: string): Promise<void>;
  disconnect(): Promise<void>;
  readonly canPlaybackAudio: boolean;
  startAudio(): Promise<void>;
  switchActiveDevice(kind: DeviceKind, deviceId: string, exact: boolean): Promise<void>;
  readonly localParticipant: ConferenceParticipant;
  readonly remoteParticipants: readonly ConferenceParticipant[];
  readonly microphone: LocalMicrophone | null;
  readonly camera: LocalCamera | null;
  /** Enables (publishing on first use) or disables the microphone. */
  setMicrophoneEnabled(enabled: boolean, capture?: MicrophoneCapture): Promise<LocalMicrophone | null>;
  /** A microphone track of our own, not yet published. */
  createMicrophoneTrack(capture: MicrophoneCapture): Promise<MediaStreamTrack | null>;
  publishMicrophone(track: MediaStreamTrack): Promise<LocalMicrophone>;
  setScreenShareEnabled(enabled: boolean, capture?: ScreenCapture, publish?: VideoPublish): Promise<void>;
  setCameraEnabled(
    enabled: boolean,
    capture?: { width: number; height: number; frameRate: number; facingMode: "user" | "environment" },
    publish?: VideoPublish,
  ): Promise<void>;
  /** A statistics report per track: local publications "out", remote ones "in". */
  statistics(): Promise<TrackStatistics[]>;
}

export interface TrackStatistics {
  direction: "in" | "out";
  report: RTCStatsReport;
}

export interface ConferenceClient {
  createRoom(options: RoomOptions): ConferenceRoom;
}

/** Lazily loads the conferencing client (once; later calls answer from the cache). */
export type ConferenceLoader = () => Promise<ConferenceClient>;
