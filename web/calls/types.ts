// The records the call views render. Each is replaced as a whole on every change,
// so a view can compare by reference.
import type { ConferenceTrack } from "./port.ts";

export type ConnectionQuality = "excellent" | "good" | "poor" | "lost" | "unknown";
export type InputMode = "voice-activity" | "push-to-talk";
export type ShareSource = "screen" | "camera";
export type RequestQuality = "preview" | "high";

export interface CallParticipant {
  readonly identity: string;
  readonly name: string;
  readonly isLocal: boolean;
  readonly isSpeaking: boolean;
  readonly muted: boolean;
  /** Local: the input gain; remote: the stored volume for that person (default 1). */
  readonly volume: number;
}

export interface ScreenShare {
  readonly id: string;
  readonly participantIdentity: string;
  readonly name: string;
  readonly isLocal: boolean;
  readonly source: ShareSource;
  /** The viewer attaches this to a video element. */
  readonly track: ConferenceTrack;
  readonly requestQuality?: RequestQuality;
}

export interface CallEngineState {
  readonly channelId: string | null;
  readonly channelName: string | null;
  readonly connected: boolean;
  readonly connecting: boolean;
  readonly muted: boolean;
  readonly deafened: boolean;
  readonly screenSharing: boolean;
  readonly screenShareBusy: boolean;
  readonly cameraEnabled: boolean;
  readonly cameraBusy: boolean;
  readonly connectionQuality: ConnectionQuality;
  readonly reconnecting: boolean;
  readonly audioPlaybackBlocked: boolean;
  readonly micLevel: number;
  readonly participants: readonly CallParticipant[];
  readonly screenShares: readonly ScreenShare[];
  readonly error: string | null;
}

export interface AudioDevice {
  readonly deviceId: string;
  readonly label: string;
}

export interface AudioProcessing {
  readonly noiseSuppression: boolean;
  readonly echoCancellation: boolean;
  readonly autoGainControl: boolean;
}

export interface AudioSettings {
  readonly inputs: readonly AudioDevice[];
  readonly outputs: readonly AudioDevice[];
  readonly inputId: string;
  readonly outputId: string;
  readonly processing: AudioProcessing;
  readonly inputMode: InputMode;
  readonly pushToTalkKey: string;
  readonly inputGain: number;
  readonly outputGain: number;
  readonly busy: boolean;
  readonly error: string | null;
}

/** One metrics sample; null where it cannot be measured yet. */
export interface CallMetrics {
  readonly ping_ms: number | null;
  readonly loss_percent: number | null;
  readonly upload_kbps: number | null;
  readonly download_kbps: number | null;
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
  participants: Object.freeze([]) as readonly CallParticipant[],
  screenShares: Object.freeze([]) as readonly ScreenShare[],
  error: null,
});

export const DEFAULT_PROCESSING: AudioProcessing = Object.freeze({
  noiseSuppression: true,
  echoCancellation: true,
  autoGainControl: true,
});
