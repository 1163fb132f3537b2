// The test build's conference: pages of one room are joined to each other directly,
// one RTCPeerConnection per pair, with the fake chat server relaying the offers,
// answers and candidates. Real audio and video flow, so the engine above it runs
// exactly as with the media server.
import { chatOrigin } from "../../net/origin.ts";
import { socketOrigin } from "../../net/server.ts";
import type { MicrophoneGainProcessor } from "../gain.ts";
import type {
  ConferenceClient,
  ConferenceEvent,
  ConferenceParticipant,
  ConferenceRoom,
  ConferenceTrack,
  DeviceKind,
  LocalCamera,
  LocalMicrophone,
  MicrophoneCapture,
  RoomOptions,
  ScreenCapture,
  TrackSource,
  TrackStatistics,
} from "../port.ts";

export const FAKE_TOKEN_PREFIX = "zvfake.";
const SIGNALLING_PATH = "/fake-conference/ws";
const JOIN_REFUSED = "Не удалось войти в голосовой канал";
const LEVEL_INTERVAL_MS = 100;
const SPEAKING_LEVEL = 0.02;
// Speech comes in bursts; like a media server, a speaker stays "speaking" a moment
// after the last loud sample.
const SPEAKING_HOLD_MS = 1_500;

interface Meta {
  mic: boolean;
  /** Stream id -> what the stream carries. */
  streams: Record<string, TrackSource>;
}

let nextElementId = 1;

/**
 * What this page sent and asked for, for the browser tests: each microphone track
 * that went to the peers (its device and whether the gain stage made it) and each
 * quality request for a received video.
 */
export interface FakeConferenceRecord {
  sent: { deviceId: string; label: string; gained: boolean }[];
  quality: { sid: string; layer: string; width: number; height: number; frameRate: number }[];
}
const record: FakeConferenceRecord = { sent: [], quality: [] };
if (typeof window !== "undefined") (window as unknown as { zvFakeConference: FakeConferenceRecord }).zvFakeConference = record;

function recordSent(microphone: FakeMicrophone): void {
  const raw = microphone.mediaStreamTrack;
  const settings = raw?.getSettings?.() ?? {};
  record.sent.push({ deviceId: settings.deviceId ?? "", label: raw?.label ?? "", gained: microphone.sent !== raw });
}

class FakeTrack implements ConferenceTrack {
  readonly elements = new Set<HTMLMediaElement>();
  volume = 1;
  constructor(
    readonly sid: string,
    readonly kind: "audio" | "video",
    public source: TrackSource,
    public mediaStreamTrack: MediaStreamTrack | null,
  ) {}
  attach(element?: HTMLMediaElement): HTMLMediaElement {
    const el = element ?? document.createElement(this.kind === "audio" ? "audio" : "video");
    el.autoplay = true;
    if (el instanceof HTMLVideoElement) el.playsInline = true;
    el.dataset.zvTrack = String(nextElementId++);
    el.srcObject = this.mediaStreamTrack ? new MediaStream([this.mediaStreamTrack]) : null;
    el.volume = Math.min(1, this.volume);
    if (this.plugins.length > 0) el.dataset.zvPlugins = String(this.plugins.length);
    void el.play().catch(() => undefined);
    this.elements.add(el);
    return el;
  }
  detach(element: HTMLMediaElement): void {
    this.elements.delete(element);
    element.srcObject = null;
  }
  setVideoQuality(request: { layer: "medium" | "high"; width: number; height: number; frameRate: number }): void {
    record.quality.push({ sid: this.sid, ...request });
  }
  setVolume(volume: number): void {
    // A media element plays at most 1; the engine then asks for 1.
    if (volume > 1) throw new RangeError("volume above 1");
    this.volume = volume;
    for (const el of this.elements) el.volume = volume;
  }
  plugins: AudioNode[] = [];
  /** Only recorded: the test pages hear the element, and the mark shows the panner. */
  setAudioPlugins(nodes: AudioNode[]): void {
    this.plugins = [...nodes];
    for (const el of this.elements) el.dataset.zvPlugins = String(nodes.length);
  }
}

class FakeMicrophone extends FakeTrack implements LocalMicrophone {
  processor: MicrophoneGainProcessor | null = null;
  constructor(
    private readonly room: FakeRoom,
    raw: MediaStreamTrack,
  ) {
    super("local:microphone", "audio", "microphone", raw);
  }
  /** What the peers receive: the gain stage's output while it is attached. */
  get sent(): MediaStreamTrack | null {
    return this.processor?.processedTrack ?? this.mediaStreamTrack;
  }
  async setProcessor(processor: MicrophoneGainProcessor): Promise<void> {
    this.processor = processor;
    await this.room.replaceSent(this);
  }
  async removeProcessor(): Promise<void> {
    const old = this.processor;
    this.processor = null;
    await this.room.replaceSent(this);
    old?.destroy();
  }
  async restart(capture: MicrophoneCapture): Promise<void> {
    const next = await captureMicrophone(capture);
    const enabled = this.mediaStreamTrack?.enabled ?? true;
    this.mediaStreamTrack?.stop();
    next.enabled = enabled;
    this.mediaStreamTrack = next;
    this.processor?.rebind(next);
    await this.room.replaceSent(this);
  }
}

class FakeCamera extends FakeTrack implements LocalCamera {
  facingMode: "user" | "environment" | null = "user";
  constructor(
    private readonly room: FakeRoom,
    track: MediaStreamTrack,
  ) {
    super("local:camera", "video", "camera", track);
  }
  async restart(options: { facingMode: "user" | "environment"; width: number; height: number; frameRate: number }): Promise<void> {
    const stream = await navigator.mediaDevices.getUserMedia({
      video: { facingMode: options.facingMode, width: options.width, height: options.height, frameRate: options.frameRate },
    });
    const next = stream.getVideoTracks()[0];
    if (!next) throw new Error("no camera track");
    this.mediaStreamTrack?.stop();
    this.mediaStreamTrack = next;
    this.facingMode = options.facingMode;
    await this.room.replaceSent(this);
  }
}

async function captureMicrophone(capture: MicrophoneCapture): Promise<MediaStreamTrack> {
  const stream = await navigator.mediaDevices.getUserMedia({
    audio: {
      noiseSuppression: capture.noiseSuppression,
      echoCancellation: capture.echoCancellation,
      autoGainControl: capture.autoGainControl,
      ...(capture.deviceId ? { deviceId: capture.exactDevice ? { exact: capture.deviceId } : capture.deviceId } : {}),
    },
  });
  const track = stream.getAudioTracks()[0];
  if (!track) throw new Error("no microphone track");
  return track;
}

/** Root-mean-square level of a track's audio, read by an analyser. */
class LevelMeter {
  readonly #analyser: AnalyserNode;
  readonly #source: MediaStreamAudioSourceNode;
  readonly #buffer: Float32Array<ArrayBuffer>;
  constructor(context: AudioContext, track: MediaStreamTrack) {
    this.#source = context.createMediaStreamSource(new MediaStream([track]));
    this.#analyser = context.createAnalyser();
    this.#analyser.fftSize = 2048;
    this.#buffer = new Float32Array(new ArrayBuffer(4 * this.#analyser.fftSize));
    this.#source.connect(this.#analyser);
  }
  level(): number {
    this.#analyser.getFloatTimeDomainData(this.#buffer);
    let sum = 0;
    for (const v of this.#buffer) sum += v * v;
    return Math.sqrt(sum / this.#buffer.length);
  }
  stop(): void {
    this.#source.disconnect();
  }
}

class Peer {
  readonly pc = new RTCPeerConnection({ iceServers: [] });
  readonly senders = new Map<FakeTrack, RTCRtpSender>();
  readonly tracks = new Map<string, FakeTrack>();
  readonly meters = new Map<FakeTrack, LevelMeter>();
  meta: Meta = { mic: false, streams: {} };
  audioLevel = 0;
  isSpeaking = false;
  loudAt = -Infinity;
  #makingOffer = false;
  #ignoreOffer = false;

  constructor(
    readonly room: FakeRoom,
    readonly identity: string,
    public name: string,
    readonly polite: boolean,
  ) {
    this.pc.onnegotiationneeded = async () => {
      try {
        this.#makingOffer = true;
        await this.pc.setLocalDescription();
        room.signal(identity, { description: this.pc.localDescription?.toJSON() });
      } catch {
        // The next negotiation tries again.
      } finally {
        this.#makingOffer = false;
      }
    };
    this.pc.onicecandidate = ({ candidate }) => {
      if (candidate) room.signal(identity, { candidate: candidate.toJSON() });
    };
    this.pc.onconnectionstatechange = () => room.peerStateChanged(this);
    this.pc.ontrack = (event) => room.remoteTrack(this, event);
  }

  #inbox: Promise<void> = Promise.resolve();

  /** Signals are applied one at a time, in order: a candidate never overtakes its description. */
  handle(data: { description?: RTCSessionDescriptionInit; candidate?: RTCIceCandidateInit }): void {
    const next = this.#inbox.then(() => this.#apply(data));
    this.#inbox = next.catch(() => undefined);
  }

  async #apply(data: { description?: RTCSessionDescriptionInit; candidate?: RTCIceCandidateInit }): Promise<void> {
    if (data.description) {
      const offer = data.description.type === "offer";
      const collision = offer && (this.#makingOffer || this.pc.signalingState !== "stable");
      this.#ignoreOffer = !this.polite && collision;
      if (this.#ignoreOffer) return;
      await this.pc.setRemoteDescription(data.description);
      if (offer) {
        await this.pc.setLocalDescription();
        this.room.signal(this.identity, { description: this.pc.localDescription?.toJSON() });
      }
    } else if (data.candidate) {
      try {
        await this.pc.addIceCandidate(data.candidate);
      } catch (error) {
        if (!this.#ignoreOffer) throw error;
      }
    }
  }

  close(): void {
    for (const meter of this.meters.values()) meter.stop();
    this.meters.clear();
    this.pc.close();
  }
}

class FakeRoom implements ConferenceRoom {
  readonly #listeners = new Set<(event: ConferenceEvent) => void>();
  readonly #peers = new Map<string, Peer>();
  readonly #streams = new Map<FakeTrack, MediaStream>();
  readonly #context: AudioContext | null;
  #ownContext: AudioContext | null = null;
  #socket: WebSocket | null = null;
  #identity = "";
  #name = "";
  #joined = false;
  #closed = false;
  #timer: ReturnType<typeof setInterval> | null = null;
  #localMeter: LevelMeter | null = null;
  #localLevel = 0;
  #localLoudAt = -Infinity;
  #localSpeaking = false;
  microphone: FakeMicrophone | null = null;
  camera: FakeCamera | null = null;
  #screen: FakeTrack | null = null;

  constructor(options: RoomOptions) {
    this.#context = options.audioContext;
  }

  get #audio(): AudioContext | null {
    if (this.#context) return this.#context;
    try {
      this.#ownContext ??= new AudioContext();
    } catch {
      return null;
    }
    return this.#ownContext;
  }

  on(listener: (event: ConferenceEvent) => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  #emit(event: ConferenceEvent): void {
    if (this.#closed) return;
    for (const listener of [...this.#listeners]) listener(event);
  }

  connect(_url: string, token: string): Promise<void> {
    const address = `${socketOrigin(chatOrigin)}${SIGNALLING_PATH}?token=${encodeURIComponent(token)}`;
    return new Promise<void>((resolve, reject) => {
      let socket: WebSocket;
      try {
        socket = new WebSocket(address);
      } catch {
        reject(new Error(JOIN_REFUSED));
        return;
      }
      this.#socket = socket;
      socket.onmessage = (message) => {
        let frame: Record<string, unknown>;
        try {
          frame = JSON.parse(String(message.data)) as Record<string, unknown>;
        } catch {
          return;
        }
        if (frame.type === "welcome") {
          this.#identity = String(frame.identity);
          this.#name = typeof frame.name === "string" ? frame.name : "";
          this.#joined = true;
          for (const p of (frame.peers as { identity: string; name: string; meta: Meta | null }[]) ?? []) {
            const peer = this.#addPeer(p.identity, p.name);
            if (p.meta) peer.meta = p.meta;
          }
          this.#sendMeta();
          this.#timer = setInterval(() => this.#measure(), LEVEL_INTERVAL_MS);
          this.#emit({ type: "connectionQualityChanged", identity: this.#identity, isLocal: true, quality: "excellent" });
          resolve();
        } else if (frame.type === "joined") {
          this.#addPeer(String(frame.identity), String(frame.name ?? ""));
          this.#emit({ type: "participantConnected", identity: String(frame.identity) });
        } else if (frame.type === "left") {
          this.#removePeer(String(frame.identity));
        } else if (frame.type === "signal") {
          const peer = this.#peers.get(String(frame.from));
          peer?.handle(frame.data as never);
        } else if (frame.type === "meta") {
          const peer = this.#peers.get(String(frame.from));
          if (peer && frame.meta && typeof frame.meta === "object") {
            peer.meta = frame.meta as Meta;
            this.#emit({ type: "activeSpeakersChanged" });
          }
        }
      };
      socket.onclose = () => {
        if (!this.#joined) reject(new Error(JOIN_REFUSED));
        else if (!this.#closed) {
          this.#emit({ type: "disconnected" });
          void this.disconnect();
        }
      };
    });
  }

  #addPeer(identity: string, name: string): Peer {
    this.#peers.get(identity)?.close();
    // The lower identity answers offer collisions politely.
    const peer = new Peer(this, identity, name, this.#identity < identity);
    this.#peers.set(identity, peer);
    for (const [track, stream] of this.#streams) this.#sendTo(peer, track, stream);
    return peer;
  }

  #removePeer(identity: string): void {
    const peer = this.#peers.get(identity);
    if (!peer) return;
    this.#peers.delete(identity);
    for (const track of peer.tracks.values()) this.#emit({ type: "trackUnsubscribed", identity, track });
    peer.close();
    this.#emit({ type: "participantDisconnected", identity });
  }

  signal(to: string, data: unknown): void {
    if (this.#socket?.readyState === WebSocket.OPEN) this.#socket.send(JSON.stringify({ type: "signal", to, data }));
  }

  #sendMeta(): void {
    const streams: Record<string, TrackSource> = {};
    for (const [track, stream] of this.#streams) streams[stream.id] = track.source;
    const meta: Meta = { mic: this.microphone?.mediaStreamTrack?.enabled === true && this.microphone !== null, streams };
    if (this.#socket?.readyState === WebSocket.OPEN) this.#socket.send(JSON.stringify({ type: "meta", meta }));
  }

  peerStateChanged(peer: Peer): void {
    const state = peer.pc.connectionState;
    const quality = state === "connected" ? "excellent" : state === "disconnected" ? "poor" : state === "failed" ? "lost" : null;
    if (quality) this.#emit({ type: "connectionQualityChanged", identity: this.#identity, isLocal: true, quality });
  }

  remoteTrack(peer: Peer, event: RTCTrackEvent): void {
    const stream = event.streams[0];
    const media = event.track;
    const kind = media.kind === "audio" ? "audio" : "video";
    const source = (stream && peer.meta.streams[stream.id]) || (kind === "audio" ? "microphone" : "camera");
    const track = new FakeTrack(`${peer.identity}:${media.id}`, kind, source, media);
    peer.tracks.set(track.sid, track);
    const context = this.#audio;
    if (kind === "audio" && context !== null) {
      try {
        peer.meters.set(track, new LevelMeter(context, media));
      } catch {
        // No level for this voice.
      }
    }
    stream?.addEventListener("removetrack", (e) => {
      if ((e as MediaStreamTrackEvent).track !== media || !peer.tracks.has(track.sid)) return;
      peer.tracks.delete(track.sid);
      peer.meters.get(track)?.stop();
      peer.meters.delete(track);
      this.#emit({ type: "trackUnsubscribed", identity: peer.identity, track });
    });
    this.#emit({ type: "trackSubscribed", identity: peer.identity, track });
  }

  #measure(): void {
    const now = performance.now();
    let changed = false;
    for (const peer of this.#peers.values()) {
      let level = 0;
      for (const meter of peer.meters.values()) level = Math.max(level, meter.level());
      peer.audioLevel = peer.meta.mic ? level : 0;
      if (peer.audioLevel > SPEAKING_LEVEL) peer.loudAt = now;
      const speaking = peer.meta.mic && now - peer.loudAt < SPEAKING_HOLD_MS;
      if (speaking !== peer.isSpeaking) changed = true;
      peer.isSpeaking = speaking;
    }
    const enabled = this.microphone?.mediaStreamTrack?.enabled === true;
    this.#localLevel = enabled && this.#localMeter ? this.#localMeter.level() : 0;
    if (this.#localLevel > SPEAKING_LEVEL) this.#localLoudAt = now;
    const speaking = enabled && now - this.#localLoudAt < SPEAKING_HOLD_MS;
    if (speaking !== this.#localSpeaking) changed = true;
    this.#localSpeaking = speaking;
    if (changed) this.#emit({ type: "activeSpeakersChanged" });
  }

  async disconnect(): Promise<void> {
    if (this.#closed) return;
    this.#closed = true;
    if (this.#timer !== null) clearInterval(this.#timer);
    this.#socket?.close();
    for (const peer of this.#peers.values()) peer.close();
    this.#peers.clear();
    this.#localMeter?.stop();
    for (const track of this.#streams.keys()) track.mediaStreamTrack?.stop();
    this.microphone?.processor?.destroy();
    this.#streams.clear();
    void this.#ownContext?.close().catch(() => undefined);
  }

  get canPlaybackAudio(): boolean {
    return true;
  }
  async startAudio(): Promise<void> {
    await this.#context?.resume().catch(() => undefined);
  }
  async switchActiveDevice(kind: DeviceKind, deviceId: string, exact: boolean): Promise<void> {
    if (kind !== "audioinput" || this.microphone === null) return;
    await this.microphone.restart({ deviceId, exactDevice: exact, noiseSuppression: true, echoCancellation: true, autoGainControl: true, voiceIsolation: true });
  }

  get localParticipant(): ConferenceParticipant {
    const enabled = this.microphone?.mediaStreamTrack?.enabled === true;
    return {
      identity: this.#identity,
      name: this.#name,
      isLocal: true,
      isSpeaking: this.#localSpeaking,
      audioLevel: this.#localLevel,
      isMicrophoneEnabled: enabled,
      audioTracks: this.microphone ? [this.microphone] : [],
    };
  }
  get remoteParticipants(): ConferenceParticipant[] {
    return [...this.#peers.values()].map((peer) => ({
      identity: peer.identity,
      name: peer.name,
      isLocal: false,
      isSpeaking: peer.isSpeaking,
      audioLevel: peer.audioLevel,
      isMicrophoneEnabled: peer.meta.mic,
      audioTracks: [...peer.tracks.values()].filter((t) => t.kind === "audio"),
    }));
  }

  #sendTo(peer: Peer, track: FakeTrack, stream: MediaStream): void {
    const media = track instanceof FakeMicrophone ? track.sent : track.mediaStreamTrack;
    if (media === null) return;
    peer.senders.set(track, peer.pc.addTrack(media, stream));
  }

  #publish(track: FakeTrack): void {
    const stream = new MediaStream();
    this.#streams.set(track, stream);
    this.#sendMeta();
    for (const peer of this.#peers.values()) this.#sendTo(peer, track, stream);
  }

  #unpublish(track: FakeTrack): void {
    this.#streams.delete(track);
    for (const peer of this.#peers.values()) {
      const sender = peer.senders.get(track);
      peer.senders.delete(track);
      if (sender && peer.pc.signalingState !== "closed") peer.pc.removeTrack(sender);
    }
    track.mediaStreamTrack?.stop();
    this.#sendMeta();
  }

  async replaceSent(track: FakeTrack): Promise<void> {
    const media = track instanceof FakeMicrophone ? track.sent : track.mediaStreamTrack;
    await Promise.all([...this.#peers.values()].map((peer) => peer.senders.get(track)?.replaceTrack(media)));
    if (track === this.microphone) {
      recordSent(this.microphone);
      this.#meterLocal();
    }
  }

  #meterLocal(): void {
    this.#localMeter?.stop();
    this.#localMeter = null;
    const context = this.#audio;
    const raw = this.microphone?.mediaStreamTrack;
    if (context && raw) {
      try {
        this.#localMeter = new LevelMeter(context, raw);
      } catch {
        this.#localMeter = null;
      }
    }
  }

  async setMicrophoneEnabled(enabled: boolean, capture?: MicrophoneCapture): Promise<LocalMicrophone | null> {
    if (this.microphone === null) {
      if (!enabled) return null;
      const raw = await captureMicrophone(capture ?? { noiseSuppression: true, echoCancellation: true, autoGainControl: true, voiceIsolation: true });
      return this.publishMicrophone(raw);
    }
    const raw = this.microphone.mediaStreamTrack;
    if (raw) raw.enabled = enabled;
    this.#sendMeta();
    return this.microphone;
  }

  createMicrophoneTrack(capture: MicrophoneCapture): Promise<MediaStreamTrack | null> {
    return captureMicrophone(capture);
  }

  async publishMicrophone(track: MediaStreamTrack): Promise<LocalMicrophone> {
    if (this.#closed) {
      track.stop();
      throw new Error(JOIN_REFUSED);
    }
    const microphone = new FakeMicrophone(this, track);
    this.microphone = microphone;
    this.#publish(microphone);
    recordSent(microphone);
    this.#meterLocal();
    return microphone;
  }

  async setScreenShareEnabled(enabled: boolean, capture?: ScreenCapture): Promise<void> {
    if (!enabled) {
      const screen = this.#screen;
      this.#screen = null;
      if (screen) {
        this.#unpublish(screen);
        this.#emit({ type: "localTrackUnpublished", track: screen });
      }
      return;
    }
    const stream = await navigator.mediaDevices.getDisplayMedia({
      video: capture?.width ? { width: capture.width, height: capture.height, frameRate: capture.frameRate } : true,
      audio: capture?.audio === true,
    });
    const media = stream.getVideoTracks()[0];
    if (!media) throw new Error("no screen track");
    for (const extra of stream.getAudioTracks()) extra.stop();
    if (capture?.contentHint) media.contentHint = capture.contentHint;
    if (this.#closed) {
      media.stop();
      return;
    }
    const screen = new FakeTrack("local:screen", "video", "screen", media);
    this.#screen = screen;
    media.addEventListener("ended", () => {
      if (this.#screen === screen) void this.setScreenShareEnabled(false);
    });
    this.#publish(screen);
    this.#emit({ type: "localTrackPublished", track: screen });
  }

  async setCameraEnabled(enabled: boolean, capture?: { width: number; height: number; frameRate: number; facingMode: "user" | "environment" }): Promise<void> {
    if (!enabled) {
      const camera = this.camera;
      this.camera = null;
      if (camera) {
        this.#unpublish(camera);
        this.#emit({ type: "localTrackUnpublished", track: camera });
      }
      return;
    }
    const stream = await navigator.mediaDevices.getUserMedia({
      video: capture ? { width: capture.width, height: capture.height, frameRate: capture.frameRate, facingMode: capture.facingMode } : true,
    });
    const media = stream.getVideoTracks()[0];
    if (!media) throw new Error("no camera track");
    if (this.#closed) {
      media.stop();
      return;
    }
    const camera = new FakeCamera(this, media);
    this.camera = camera;
    this.#publish(camera);
    this.#emit({ type: "localTrackPublished", track: camera });
  }

  async statistics(): Promise<TrackStatistics[]> {
    const out: TrackStatistics[] = [];
    for (const peer of this.#peers.values()) {
      try {
        const report = await peer.pc.getStats();
        out.push({ direction: "out", report }, { direction: "in", report });
      } catch {
        // This peer gives no figures this time.
      }
    }
    return out;
  }
}

export const fakeConference: ConferenceClient = {
  createRoom: (options) => new FakeRoom(options),
};
