// A recording stand-in for the call engine in the call views' unit tests.
import { INITIAL_CALL_STATE, type AudioSettings, type CallControls, type CallEngineState } from "./engine";

export class FakeEngine implements CallControls {
  state: CallEngineState = INITIAL_CALL_STATE;
  audio: AudioSettings = { inputs: [], outputs: [], inputId: "", outputId: "", inputMode: "voice-activity", pushToTalkKey: "Space", busy: false, error: null };
  readonly calls: unknown[][] = [];
  readonly #listeners = new Set<() => void>();
  generation = 0;
  connectResult: Promise<void> = Promise.resolve();

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }
  set(patch: Partial<CallEngineState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of this.#listeners) l();
  }
  #record(...call: unknown[]): void {
    this.calls.push(call);
  }
  named(name: string): unknown[][] {
    return this.calls.filter((c) => c[0] === name);
  }
  connect(...args: unknown[]): Promise<void> {
    this.#record("connect", ...args);
    this.generation += 1;
    return this.connectResult;
  }
  disconnect(): void {
    this.#record("disconnect");
    this.generation += 1;
  }
  toggleMute(): void {
    this.#record("toggleMute");
  }
  toggleDeafen(): void {
    this.#record("toggleDeafen");
  }
  toggleScreenShare(...args: unknown[]): Promise<boolean> {
    this.#record("toggleScreenShare", ...args);
    return Promise.resolve(true);
  }
  getConnectionGeneration(): number {
    return this.generation;
  }
  refreshAudioDevices(): void {
    this.#record("refreshAudioDevices");
  }
  switchAudioDevice(...args: unknown[]): void {
    this.#record("switchAudioDevice", ...args);
  }
  setInputMode(...args: unknown[]): void {
    this.#record("setInputMode", ...args);
  }
  setPushToTalkActive(...args: unknown[]): void {
    this.#record("setPushToTalkActive", ...args);
  }
  setParticipantVolume(...args: unknown[]): void {
    this.#record("setParticipantVolume", ...args);
  }
  startAudioPlayback(): Promise<boolean> {
    this.#record("startAudioPlayback");
    return Promise.resolve(true);
  }
}
