// The test build's conference: the fake for the tokens the fake chat server issues
// for it, the media server's own client for any other token. The choice is made at
// connect, when the token is known; until then the room only collects listeners.
import type { ConferenceClient, ConferenceEvent, ConferenceRoom, RoomOptions } from "../port.ts";
import { FAKE_TOKEN_PREFIX, fakeConference } from "./fakeConference.ts";

const NOT_CONNECTED = "Не удалось войти в голосовой канал";

class ChoosingRoom implements ConferenceRoom {
  #inner: ConferenceRoom | null = null;
  readonly #listeners = new Set<(event: ConferenceEvent) => void>();
  readonly #offs = new Map<(event: ConferenceEvent) => void, () => void>();

  constructor(
    private readonly options: RoomOptions,
    private readonly media: () => Promise<ConferenceClient>,
  ) {}

  #room(): ConferenceRoom {
    if (this.#inner === null) throw new Error(NOT_CONNECTED);
    return this.#inner;
  }

  on(listener: (event: ConferenceEvent) => void): () => void {
    if (this.#inner !== null) this.#offs.set(listener, this.#inner.on(listener));
    this.#listeners.add(listener);
    return () => {
      this.#listeners.delete(listener);
      this.#offs.get(listener)?.();
      this.#offs.delete(listener);
    };
  }

  async connect(url: string, token: string): Promise<void> {
    const client = token.startsWith(FAKE_TOKEN_PREFIX) ? fakeConference : await this.media();
    const inner = client.createRoom(this.options);
    this.#inner = inner;
    for (const listener of this.#listeners) this.#offs.set(listener, inner.on(listener));
    await inner.connect(url, token);
  }

  async disconnect(): Promise<void> {
    await this.#inner?.disconnect();
  }
  get canPlaybackAudio() {
    return this.#inner?.canPlaybackAudio ?? true;
  }
  startAudio() {
    return this.#room().startAudio();
  }
  switchActiveDevice(...args: Parameters<ConferenceRoom["switchActiveDevice"]>) {
    return this.#room().switchActiveDevice(...args);
  }
  get localParticipant() {
    return this.#room().localParticipant;
  }
  get remoteParticipants() {
    return this.#inner?.remoteParticipants ?? [];
  }
  get microphone() {
    return this.#inner?.microphone ?? null;
  }
  get camera() {
    return this.#inner?.camera ?? null;
  }
  setMicrophoneEnabled(...args: Parameters<ConferenceRoom["setMicrophoneEnabled"]>) {
    return this.#room().setMicrophoneEnabled(...args);
  }
  createMicrophoneTrack(...args: Parameters<ConferenceRoom["createMicrophoneTrack"]>) {
    return this.#room().createMicrophoneTrack(...args);
  }
  publishMicrophone(...args: Parameters<ConferenceRoom["publishMicrophone"]>) {
    return this.#room().publishMicrophone(...args);
  }
  setScreenShareEnabled(...args: Parameters<ConferenceRoom["setScreenShareEnabled"]>) {
    return this.#room().setScreenShareEnabled(...args);
  }
  setCameraEnabled(...args: Parameters<ConferenceRoom["setCameraEnabled"]>) {
    return this.#room().setCameraEnabled(...args);
  }
  statistics() {
    return this.#inner?.statistics() ?? Promise.resolve([]);
  }
}

export async function testBuildConference(): Promise<ConferenceClient> {
  let media: Promise<ConferenceClient> | null = null;
  const loadMedia = () => (media ??= import("../livekit.ts").then((m) => m.livekitConference()));
  return { createRoom: (options) => new ChoosingRoom(options, loadMedia) };
}
