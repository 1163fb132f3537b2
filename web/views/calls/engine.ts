// What the call views and the workspace's call duties use of the call engine
// (web/calls): its records and the operations they drive. Tests hand in a
// stand-in of this shape.
import type { CallEngine } from "../../calls";
export {
  CONNECTION_QUALITY_LABELS as QUALITY_LABELS,
  DEFAULT_SCREEN_PRESET,
  INITIAL_CALL_STATE,
  readPushToTalkKey,
  type AudioDevice,
  type AudioSettings,
  type CallEngineState,
  type CallParticipant,
  type ConnectionQuality,
  type InputMode,
  type CallMetrics,
  type ScreenShare,
} from "../../calls";
import type { CallEngineState } from "../../calls";

export type CallControls = Pick<
  CallEngine,
  | "state"
  | "audio"
  | "subscribe"
  | "connect"
  | "disconnect"
  | "toggleMute"
  | "toggleDeafen"
  | "toggleScreenShare"
  | "getConnectionGeneration"
  | "refreshAudioDevices"
  | "switchAudioDevice"
  | "setInputMode"
  | "setPushToTalkActive"
  | "setParticipantVolume"
  | "startAudioPlayback"
  | "setPushToTalkKey"
  | "setInputGain"
  | "setOutputGain"
  | "resetAudioLevels"
  | "updateAudioProcessing"
  | "setShareQuality"
  | "collectMetrics"
>;

/** A call is under way: connecting, connected or reconnecting. */
export function callActive(s: CallEngineState): boolean {
  return s.connecting || s.connected || s.reconnecting;
}
