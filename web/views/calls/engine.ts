// What the call views and the workspace's call duties need of the call engine:
// its two records and the operations they drive. The engine itself lives in
// web/calls; `fromEngine` adapts it to this shape.
import type { CallTokenAnswer } from "../../net";

export interface CallParticipant {
  identity: string;
  name: string;
  isLocal: boolean;
  isSpeaking: boolean;
  muted: boolean;
  volume: number;
}

export interface ScreenShare {
  id: string;
  participantIdentity: string;
  name: string;
  isLocal: boolean;
  source: "screen" | "camera";
  track: unknown;
}

export type ConnectionQuality = "excellent" | "good" | "poor" | "lost" | "unknown";

export interface CallEngineState {
  channelId: string | null;
  channelName: string | null;
  connected: boolean;
  connecting: boolean;
  muted: boolean;
  deafened: boolean;
  screenSharing: boolean;
  screenShareBusy: boolean;
  cameraEnabled: boolean;
  cameraBusy: boolean;
  connectionQuality: ConnectionQuality;
  reconnecting: boolean;
  audioPlaybackBlocked: boolean;
  micLevel: number;
  participants: readonly CallParticipant[];
  screenShares: readonly ScreenShare[];
  error: string | null;
}

export type InputMode = "voice-activity" | "push-to-talk";

export interface AudioDevice {
  deviceId: string;
  label: string;
}

export interface AudioSettings {
  inputs: readonly AudioDevice[];
  outputs: readonly AudioDevice[];
  inputId: string;
  outputId: string;
  inputMode: InputMode;
  pushToTalkKey: string;
  busy: boolean;
  error: string | null;
}

export interface ScreenShareOptions {
  includeAudio: boolean;
  quality: string;
}

/** The engine as the call wiring drives it. */
export interface CallControls {
  readonly state: CallEngineState;
  readonly audio: AudioSettings;
  /** Called after every change of `state` or `audio`. */
  subscribe(listener: () => void): () => void;
  connect(target: string, name: string, token: CallTokenAnswer | null, options?: { publishMicrophone?: boolean }): Promise<void>;
  disconnect(): Promise<void> | void;
  toggleMute(): Promise<void> | void;
  toggleDeafen(): Promise<void> | void;
  toggleScreenShare(options?: ScreenShareOptions, generation?: number): Promise<boolean>;
  getConnectionGeneration(): number;
  refreshAudioDevices(): Promise<void> | void;
  switchAudioDevice(kind: "audioinput" | "audiooutput", deviceId: string): Promise<void> | void;
  setInputMode(mode: InputMode): Promise<void> | void;
  setPushToTalkActive(active: boolean): Promise<void> | void;
  setParticipantVolume(identity: string, volume: number): void;
  startAudioPlayback(): Promise<boolean>;
}

export const INITIAL_CALL_STATE: CallEngineState = Object.freeze({
  channelId: null,
  channelName: null,
  connected: false,
  connecting: false,
  muted: false,
  deafened: false,
  screenSharing: false,
  screenShareBusy: false,
  cameraEnabled: false,
  cameraBusy: false,
  connectionQuality: "unknown",
  reconnecting: false,
  audioPlaybackBlocked: false,
  micLevel: 0,
  participants: [],
  screenShares: [],
  error: null,
});

export const QUALITY_LABELS: Record<ConnectionQuality, string> = {
  excellent: "Отличное соединение",
  good: "Хорошее соединение",
  poor: "Слабое соединение",
  lost: "Связь потеряна",
  unknown: "Проверяем соединение",
};

/** A call is under way: connecting, connected or reconnecting. */
export function callActive(s: CallEngineState): boolean {
  return s.connecting || s.connected || s.reconnecting;
}
