// A recording stand-in for the call engine in the call views' unit tests.
import type { CallListener } from "../../calls";
import { INITIAL_CALL_STATE, type AudioSettings, type CallControls, type CallMetrics, type CallEngineState } from "./engine";

export class FakeEngine implements CallControls {
  state: CallEngineState = INITIAL_CALL_STATE;
  audio: AudioSettings = {
    inputs: [],
    outputs: [],
    inputId: "",
    outputId: "",
    processing: { noiseSuppression: true, echoCancellation: true, autoGainControl: true },
    inputMode: "voice-activity",
    pushToTalkKey: "Space",
    inputGain: 1,
    outputGain: 1,
    busy: false,
    error: null,
  };
  readonly calls: unknown[][] = [];
  readonly #listeners = new Set<CallListener>();
  generation = 0;
  connectResult: Promise<void> = Promise.resolve();

  subscribe(listener: CallListener): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }
  set(patch: Partial<CallEngineState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of this.#listeners) l(this.state, this.audio);
  }
  setAudio(patch: Partial<AudioSettings>): void {
    this.audio = { ...this.audio, ...patch };
    for (const l of this.#listeners) l(this.state, this.audio);
  }
  named(name: string): unknown[][] {
    return this.calls.filter((c) => c[0] === name);
  }
  connect(...args: unknown[]): Promise<void> {
    this.calls.push(["connect", ...args]);
    this.generation += 1;
    return this.connectResult;
  }
  async disconnect(): Promise<void> {
    this.calls.push(["disconnect"]);
    this.generation += 1;
  }
  async toggleMute(): Promise<void> {
    this.calls.push(["toggleMute"]);
  }
  toggleDeafen(): void {
    this.calls.push(["toggleDeafen"]);
  }
  async toggleScreenShare(...args: unknown[]): Promise<boolean> {
    this.calls.push(["toggleScreenShare", ...args]);
    return true;
  }
  getConnectionGeneration(): number {
    return this.generation;
  }
  async refreshAudioDevices(): Promise<void> {
    this.calls.push(["refreshAudioDevices"]);
  }
  async switchAudioDevice(...args: unknown[]): Promise<void> {
    this.calls.push(["switchAudioDevice", ...args]);
  }
  async setInputMode(...args: unknown[]): Promise<void> {
    this.calls.push(["setInputMode", ...args]);
  }
  async setPushToTalkActive(...args: unknown[]): Promise<void> {
    this.calls.push(["setPushToTalkActive", ...args]);
  }
  setParticipantVolume(...args: unknown[]): void {
    this.calls.push(["setParticipantVolume", ...args]);
  }
  setPushToTalkKey(...args: unknown[]): void {
    this.calls.push(["setPushToTalkKey", ...args]);
  }
  async setInputGain(...args: unknown[]): Promise<void> {
    this.calls.push(["setInputGain", ...args]);
  }
  setOutputGain(...args: unknown[]): void {
    this.calls.push(["setOutputGain", ...args]);
  }
  async resetAudioLevels(): Promise<void> {
    this.calls.push(["resetAudioLevels"]);
  }
  async updateAudioProcessing(...args: unknown[]): Promise<void> {
    this.calls.push(["updateAudioProcessing", ...args]);
  }
  setShareQuality(...args: unknown[]): void {
    this.calls.push(["setShareQuality", ...args]);
  }
  metrics: CallMetrics = { ping_ms: null, loss_percent: null, upload_kbps: null, download_kbps: null };
  async collectMetrics(): Promise<CallMetrics> {
    this.calls.push(["collectMetrics"]);
    return this.metrics;
  }
  async startAudioPlayback(): Promise<boolean> {
    this.calls.push(["startAudioPlayback"]);
    return true;
  }
}
