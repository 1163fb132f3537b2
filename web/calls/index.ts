/**
 * The call engine: the page's one voice or video call.
 *
 * Create one per signed-in workspace and keep it for the workspace's life:
 *   const engine = new CallEngine();                      // tests pass {loadConference, voiceToken, ...}
 *   <CallAudioRoot engine={engine} />                      // render once (hidden remote audio)
 *   const { state, audio } = useCallState(engine);        // in any view; re-renders on change
 *   engine.subscribe((state, audio) => ...)               // outside components; answers unsubscribe
 *   engine.dispose()                                      // when the workspace unmounts (leaves the call)
 *
 * `state` (CallEngineState) and `audio` (AudioSettings) are frozen records replaced as a
 * whole on every change. A call target is a voice channel id or "direct:" + conversation id.
 *
 * Operations (all safe to call at any time; without a call most do nothing):
 *   connect(target, name, token?, {publishMicrophone?}) join; leaves any current call first.
 *       token: the {url, token} of a personal call (ApiClient.directCallToken); omitted for a
 *       voice channel (the engine asks for it). Rejects with the failure text (also put in
 *       state.error); a join superseded by another connect/disconnect resolves quietly.
 *   disconnect()                         leave; state back to INITIAL_CALL_STATE.
 *   toggleMute(), toggleDeafen()         microphone; all remote audio at 0.
 *   toggleScreenShare({includeAudio, quality: SCREEN_QUALITY_PRESETS[i]}?, generation?) -> boolean
 *   toggleCamera() -> boolean, flipCamera()
 *   getConnectionGeneration()            pass to toggleScreenShare from a delayed UI step.
 *   setInputMode("voice-activity" | "push-to-talk"), setPushToTalkActive(flag) (serialised),
 *   setPushToTalkKey(key)                key checked: "Mouse1|3|4" or a plain key code, else "Space".
 *   setParticipantVolume(identity, 0..2), participantVolume(identity), effectiveVolume(identity)
 *   setInputGain(0..2), setOutputGain(0..2), resetAudioLevels()
 *   refreshAudioDevices(), switchAudioDevice("audioinput" | "audiooutput", id)
 *   updateAudioProcessing({noiseSuppression, echoCancellation, autoGainControl})
 *   startAudioPlayback() -> boolean      after a user gesture when state.audioPlaybackBlocked.
 *   setShareQuality(shareId, "preview" | "high")   for the screen-share viewer.
 *   collectMetrics() -> {ping_ms, loss_percent, upload_kbps, download_kbps} (null = unknown)
 *
 * Texts: CONNECTION_QUALITY_LABELS[state.connectionQuality]; every failure text is in texts.ts.
 * Page events: "zanvo:media-playback" {identity} when the call takes the devices;
 * "zanvo:voice-member" {kind: "join" | "leave"} after the local join completed.
 */
export { CallEngine, type CallEngineDeps, type CallListener, type ConnectOptions, type ScreenShareOptions, type VoicePlacement } from "./engine.ts";
export { CallAudioRoot } from "./CallAudioRoot.tsx";
export { useCallState, type CallView } from "./useCallState.ts";
export { loadConference } from "./conference.ts";
export { BusyToggleLock } from "./busy.ts";
export { MicrophoneGainProcessor, GAIN_PROCESSOR_NAME } from "./gain.ts";
export {
  CONNECTION_QUALITY_LABELS,
  DEFAULT_SCREEN_PRESET,
  SCREEN_QUALITY_PRESETS,
  STORAGE_KEYS as AUDIO_STORAGE_KEYS,
  readConnectionQuality,
  readPushToTalkKey,
  readStoredAudioSettings,
  type ScreenPresetId,
  type ScreenQualityPreset,
} from "./settings.ts";
export * from "./texts.ts";
export * from "./types.ts";
export type { ConferenceClient, ConferenceLoader, ConferenceRoom, ConferenceTrack } from "./port.ts";
