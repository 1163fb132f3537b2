// The microphone's gain stage: source -> gain -> limiter -> one-channel destination.
// The limiter keeps a boosted voice from clipping; mono is what the call sends.
export const GAIN_PROCESSOR_NAME = "zanvo-microphone-gain";
const GLIDE_SECONDS = 0.02;

export class MicrophoneGainProcessor {
  readonly name = GAIN_PROCESSOR_NAME;
  readonly processedTrack: MediaStreamTrack;
  readonly #context: AudioContext;
  readonly #ownsContext: boolean;
  #source: MediaStreamAudioSourceNode;
  readonly #gain: GainNode;
  readonly #limiter: DynamicsCompressorNode;
  readonly #destination: MediaStreamAudioDestinationNode;
  #destroyed = false;

  constructor(track: MediaStreamTrack, context: AudioContext, gain: number, ownsContext = true) {
    this.#context = context;
    this.#ownsContext = ownsContext;
    this.#source = context.createMediaStreamSource(new MediaStream([track]));
    this.#gain = context.createGain();
    this.#gain.gain.value = gain;
    this.#limiter = context.createDynamicsCompressor();
    this.#limiter.threshold.value = -1;
    this.#limiter.knee.value = 0;
    this.#limiter.ratio.value = 20;
    this.#limiter.attack.value = 0.003;
    this.#limiter.release.value = 0.08;
    this.#destination = context.createMediaStreamDestination();
    this.#destination.channelCount = 1;
    this.#destination.channelCountMode = "explicit";
    this.#destination.channelInterpretation = "speakers";
    this.#source.connect(this.#gain);
    this.#gain.connect(this.#limiter);
    this.#limiter.connect(this.#destination);
    const [processed] = this.#destination.stream.getAudioTracks();
    if (!processed) {
      this.destroy();
      throw new Error("no processed track");
    }
    this.processedTrack = processed;
  }

  /** Follows a restarted microphone: the new track feeds the same graph. */
  rebind(track: MediaStreamTrack): void {
    if (this.#destroyed) return;
    try {
      this.#source.disconnect();
    } catch {
      // Already apart.
    }
    this.#source = this.#context.createMediaStreamSource(new MediaStream([track]));
    this.#source.connect(this.#gain);
  }

  get gain(): number {
    return this.#gain.gain.value;
  }

  setGain(value: number): void {
    if (this.#destroyed) return;
    const param = this.#gain.gain;
    const now = this.#context.currentTime;
    if (typeof param.cancelAndHoldAtTime === "function") param.cancelAndHoldAtTime(now);
    else {
      param.cancelScheduledValues(now);
      param.setValueAtTime(param.value, now);
    }
    param.setTargetAtTime(value, now, GLIDE_SECONDS);
  }

  destroy(): void {
    if (this.#destroyed) return;
    this.#destroyed = true;
    for (const node of [this.#source, this.#gain, this.#limiter]) {
      try {
        node.disconnect();
      } catch {
        // Already apart.
      }
    }
    this.processedTrack?.stop();
    if (this.#ownsContext) void this.#context.close().catch(() => undefined);
  }
}
