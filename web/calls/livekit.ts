// The production adapter: the conference port on the media server's own client,
// loaded on the first join only (its chunk stays out of the start-up path).
import type {
  LocalAudioTrack,
  LocalParticipant,
  LocalTrackPublication,
  LocalVideoTrack,
  Participant,
  RemoteTrack,
  Room,
  Track,
  TrackPublication,
} from "livekit-client";
import type { MicrophoneGainProcessor } from "./gain.ts";
import type {
  ConferenceClient,
  ConferenceEvent,
  ConferenceParticipant,
  ConferenceRoom,
  ConferenceTrack,
  LocalCamera,
  LocalMicrophone,
  MicrophoneCapture,
  RoomOptions,
  TrackSource,
  TrackStatistics,
} from "./port.ts";

import { JOIN_FAILED } from "./texts.ts";

type Livekit = typeof import("livekit-client");

function sourceOf(lk: Livekit, source: Track.Source): TrackSource {
  switch (source) {
    case lk.Track.Source.Microphone:
      return "microphone";
    case lk.Track.Source.Camera:
      return "camera";
    case lk.Track.Source.ScreenShare:
      return "screen";
    case lk.Track.Source.ScreenShareAudio:
      return "screen_audio";
    default:
      return "unknown";
  }
}

function audioConstraints(capture: MicrophoneCapture) {
  return {
    noiseSuppression: capture.noiseSuppression,
    echoCancellation: capture.echoCancellation,
    autoGainControl: capture.autoGainControl,
    voiceIsolation: capture.voiceIsolation,
    ...(capture.deviceId ? { deviceId: capture.exactDevice ? { exact: capture.deviceId } : capture.deviceId } : {}),
  };
}

/** The gain stage in the client's processor shape. */
function asProcessor(processor: MicrophoneGainProcessor) {
  return {
    name: processor.name,
    processedTrack: processor.processedTrack,
    async init(opts: { track: MediaStreamTrack }) {
      processor.rebind(opts.track);
    },
    async restart(opts: { track: MediaStreamTrack }) {
      processor.rebind(opts.track);
    },
    async destroy() {
      processor.destroy();
    },
  };
}

class TrackHandle implements ConferenceTrack {
  constructor(
    protected readonly lk: Livekit,
    readonly track: Track,
    readonly publication: TrackPublication | null,
  ) {}
  get sid(): string {
    return this.publication?.trackSid ?? this.track.sid ?? "";
  }
  get kind(): "audio" | "video" {
    return this.track.kind === this.lk.Track.Kind.Audio ? "audio" : "video";
  }
  get source(): TrackSource {
    return sourceOf(this.lk, this.track.source);
  }
  get mediaStreamTrack(): MediaStreamTrack | null {
    return this.track.mediaStreamTrack ?? null;
  }
  attach(element?: HTMLMediaElement): HTMLMediaElement {
    return element ? this.track.attach(element) : this.track.attach();
  }
  detach(element: HTMLMediaElement): void {
    this.track.detach(element);
  }
  setVolume(volume: number): void {
    const remote = this.track as RemoteTrack & { setVolume?: (v: number) => void };
    remote.setVolume?.(volume);
  }
  setAudioPlugins(nodes: AudioNode[]): void {
    const remote = this.track as RemoteTrack & { setWebAudioPlugins?: (n: AudioNode[]) => void };
    remote.setWebAudioPlugins?.(nodes);
  }
  setVideoQuality(request: { layer: "medium" | "high"; width: number; height: number; frameRate: number }): void {
    const pub = this.publication as (TrackPublication & { setVideoQuality?: (q: number) => void; setVideoFPS?: (f: number) => void }) | null;
    pub?.setVideoQuality?.(request.layer === "high" ? this.lk.VideoQuality.HIGH : this.lk.VideoQuality.MEDIUM);
    pub?.setVideoFPS?.(request.frameRate);
  }
}

class MicrophoneHandle extends TrackHandle implements LocalMicrophone {
  processor: MicrophoneGainProcessor | null = null;
  get audio(): LocalAudioTrack {
    return this.track as LocalAudioTrack;
  }
  async setProcessor(processor: MicrophoneGainProcessor): Promise<void> {
    await this.audio.setProcessor(asProcessor(processor) as never);
    this.processor = processor;
  }
  async removeProcessor(): Promise<void> {
    this.processor = null;
    await this.audio.stopProcessor();
  }
  async restart(capture: MicrophoneCapture): Promise<void> {
    await this.audio.restartTrack(audioConstraints(capture));
  }
}

class CameraHandle extends TrackHandle implements LocalCamera {
  get facingMode(): "user" | "environment" | null {
    const mode = this.track.mediaStreamTrack?.getSettings().facingMode;
    return mode === "environment" ? "environment" : mode === "user" ? "user" : null;
  }
  async restart(options: { facingMode: "user" | "environment"; width: number; height: number; frameRate: number }): Promise<void> {
    await (this.track as LocalVideoTrack).restartTrack({
      facingMode: options.facingMode,
      resolution: { width: options.width, height: options.height, frameRate: options.frameRate },
    });
  }
}

class LivekitRoom implements ConferenceRoom {
  readonly #lk: Livekit;
  readonly #room: Room;
  readonly #handles = new WeakMap<Track, TrackHandle>();

  constructor(lk: Livekit, options: RoomOptions) {
    this.#lk = lk;
    this.#room = new lk.Room({
      adaptiveStream: { pixelDensity: "screen" },
      dynacast: true,
      webAudioMix: options.audioContext ? { audioContext: options.audioContext } : false,
      audioCaptureDefaults: { ...options.capture },
    });
  }

  #handle(track: Track, publication: TrackPublication | null): TrackHandle {
    let handle = this.#handles.get(track);
    if (!handle) {
      const local = track instanceof this.#lk.LocalTrack;
      handle =
        local && track.source === this.#lk.Track.Source.Microphone
          ? new MicrophoneHandle(this.#lk, track, publication)
          : local && track.source === this.#lk.Track.Source.Camera
            ? new CameraHandle(this.#lk, track, publication)
            : new TrackHandle(this.#lk, track, publication);
      this.#handles.set(track, handle);
    }
    return handle;
  }

  #participant(p: Participant): ConferenceParticipant {
    const local = p === this.#room.localParticipant;
    const audio: ConferenceTrack[] = [];
    for (const pub of p.audioTrackPublications.values()) if (pub.track) audio.push(this.#handle(pub.track, pub));
    return {
      identity: p.identity,
      name: p.name ?? "",
      isLocal: local,
      isSpeaking: p.isSpeaking,
      audioLevel: p.audioLevel,
      isMicrophoneEnabled: p.isMicrophoneEnabled,
      audioTracks: audio,
    };
  }

  on(listener: (event: ConferenceEvent) => void): () => void {
    const lk = this.#lk;
    const E = lk.RoomEvent;
    const local = () => this.#room.localParticipant;
    const handlers: [string, (...args: never[]) => void][] = [
      [E.ParticipantConnected, (p: Participant) => listener({ type: "participantConnected", identity: p.identity })],
      [E.ParticipantDisconnected, (p: Participant) => listener({ type: "participantDisconnected", identity: p.identity })],
      [E.ActiveSpeakersChanged, () => listener({ type: "activeSpeakersChanged" })],
      [
        E.ConnectionQualityChanged,
        (quality: string, p: Participant) => listener({ type: "connectionQualityChanged", identity: p.identity, isLocal: p === local(), quality: String(quality) }),
      ],
      [E.Reconnecting, () => listener({ type: "reconnecting" })],
      [E.Reconnected, () => listener({ type: "reconnected" })],
      [E.AudioPlaybackStatusChanged, () => listener({ type: "audioPlaybackChanged", allowed: this.#room.canPlaybackAudio })],
      [E.MediaDevicesChanged, () => listener({ type: "mediaDevicesChanged" })],
      [E.TrackSubscribed, (t: RemoteTrack, pub: TrackPublication, p: Participant) => listener({ type: "trackSubscribed", identity: p.identity, track: this.#handle(t, pub) })],
      [E.TrackUnsubscribed, (t: RemoteTrack, pub: TrackPublication, p: Participant) => listener({ type: "trackUnsubscribed", identity: p.identity, track: this.#handle(t, pub) })],
      [
        E.TrackMuted,
        (pub: TrackPublication, p: Participant) => pub.track && listener({ type: "trackMuted", identity: p.identity, isLocal: p === local(), track: this.#handle(pub.track, pub) }),
      ],
      [
        E.TrackUnmuted,
        (pub: TrackPublication, p: Participant) => pub.track && listener({ type: "trackUnmuted", identity: p.identity, isLocal: p === local(), track: this.#handle(pub.track, pub) }),
      ],
      [E.LocalTrackPublished, (pub: LocalTrackPublication) => pub.track && listener({ type: "localTrackPublished", track: this.#handle(pub.track, pub) })],
      [E.LocalTrackUnpublished, (pub: LocalTrackPublication) => pub.track && listener({ type: "localTrackUnpublished", track: this.#handle(pub.track, pub) })],
      [E.Disconnected, () => listener({ type: "disconnected" })],
    ];
    const room = this.#room as unknown as { on(e: string, h: unknown): void; off(e: string, h: unknown): void };
    for (const [event, handler] of handlers) room.on(event, handler);
    return () => {
      for (const [event, handler] of handlers) room.off(event, handler);
    };
  }

  async connect(url: string, token: string): Promise<void> {
    try {
      await this.#room.connect(url, token);
    } catch (error) {
      // The client's own texts are English and technical; the call shows ours.
      throw new Error(JOIN_FAILED, { cause: error });
    }
  }
  async disconnect(): Promise<void> {
    await this.#room.disconnect();
  }
  get canPlaybackAudio(): boolean {
    return this.#room.canPlaybackAudio;
  }
  async startAudio(): Promise<void> {
    await this.#room.startAudio();
  }
  async switchActiveDevice(kind: MediaDeviceKind, deviceId: string, exact: boolean): Promise<void> {
    await this.#room.switchActiveDevice(kind, deviceId, exact);
  }
  get localParticipant(): ConferenceParticipant {
    return this.#participant(this.#room.localParticipant);
  }
  get remoteParticipants(): ConferenceParticipant[] {
    return [...this.#room.remoteParticipants.values()].map((p) => this.#participant(p));
  }
  #local(source: Track.Source): TrackHandle | null {
    const pub = this.#room.localParticipant.getTrackPublication(source);
    return pub?.track ? this.#handle(pub.track, pub) : null;
  }
  get microphone(): LocalMicrophone | null {
    return this.#local(this.#lk.Track.Source.Microphone) as MicrophoneHandle | null;
  }
  get camera(): LocalCamera | null {
    return this.#local(this.#lk.Track.Source.Camera) as CameraHandle | null;
  }
  async setMicrophoneEnabled(enabled: boolean, capture?: MicrophoneCapture): Promise<LocalMicrophone | null> {
    await this.#room.localParticipant.setMicrophoneEnabled(enabled, capture ? audioConstraints(capture) : undefined);
    return this.microphone;
  }
  async createMicrophoneTrack(capture: MicrophoneCapture): Promise<MediaStreamTrack | null> {
    const stream = await navigator.mediaDevices.getUserMedia({ audio: audioConstraints(capture) });
    return stream.getAudioTracks()[0] ?? null;
  }
  async publishMicrophone(track: MediaStreamTrack): Promise<LocalMicrophone> {
    const lk = this.#lk;
    const participant: LocalParticipant = this.#room.localParticipant;
    await participant.publishTrack(new lk.LocalAudioTrack(track, undefined, true), { source: lk.Track.Source.Microphone });
    const microphone = this.microphone;
    if (microphone === null) throw new Error("microphone not published");
    return microphone;
  }
  async setScreenShareEnabled(enabled: boolean, capture?: import("./port.ts").ScreenCapture, publish?: import("./port.ts").VideoPublish): Promise<void> {
    const p = this.#room.localParticipant;
    if (!enabled || capture === undefined) {
      await p.setScreenShareEnabled(enabled, capture ? { audio: capture.audio } : undefined);
      return;
    }
    await p.setScreenShareEnabled(
      true,
      {
        audio: capture.audio,
        systemAudio: capture.audio ? "include" : "exclude",
        ...(capture.width ? { resolution: { width: capture.width, height: capture.height ?? capture.width, frameRate: capture.frameRate } } : {}),
        contentHint: capture.contentHint,
      },
      publish
        ? {
            screenShareEncoding: publish.maxBitrate ? { maxBitrate: publish.maxBitrate, maxFramerate: publish.maxFrameRate } : undefined,
            simulcast: publish.simulcast,
            videoCodec: publish.codec,
            backupCodec: publish.backupCodec,
            degradationPreference: publish.degradationPreference,
          }
        : undefined,
    );
  }
  async setCameraEnabled(
    enabled: boolean,
    capture?: { width: number; height: number; frameRate: number; facingMode: "user" | "environment" },
    publish?: import("./port.ts").VideoPublish,
  ): Promise<void> {
    await this.#room.localParticipant.setCameraEnabled(
      enabled,
      capture ? { resolution: { width: capture.width, height: capture.height, frameRate: capture.frameRate }, facingMode: capture.facingMode } : undefined,
      publish
        ? {
            videoCodec: publish.codec,
            simulcast: publish.simulcast,
            videoEncoding: publish.maxBitrate ? { maxBitrate: publish.maxBitrate, maxFramerate: publish.maxFrameRate } : undefined,
          }
        : undefined,
    );
  }
  async statistics(): Promise<TrackStatistics[]> {
    const reads: Promise<TrackStatistics | null>[] = [];
    const read = (direction: "in" | "out", track: Track | undefined) => {
      const source = track as (Track & { getRTCStatsReport?: () => Promise<RTCStatsReport | undefined> }) | undefined;
      if (!source?.getRTCStatsReport) return;
      reads.push(
        source.getRTCStatsReport().then(
          (report) => (report ? { direction, report } : null),
          () => null,
        ),
      );
    };
    for (const pub of this.#room.localParticipant.trackPublications.values()) read("out", pub.track);
    for (const p of this.#room.remoteParticipants.values()) for (const pub of p.trackPublications.values()) read("in", pub.track);
    return (await Promise.all(reads)).filter((r): r is TrackStatistics => r !== null);
  }
}

export async function livekitConference(): Promise<ConferenceClient> {
  const lk = await import("livekit-client");
  return { createRoom: (options) => new LivekitRoom(lk, options) };
}
