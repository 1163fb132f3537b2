// The voice note player: a message's note, a kept copy's note or the
// composer's unsent recording. Audio is read only on the first press, one
// voice note (or other medium) plays at a time, and leaving the page's focus,
// hiding it or changing the account stops it for good.
import "./voice.css";
import { useEffect, useRef, useState } from "preact/hooks";
import { AccountGuard, TokenStore, type AccountSnapshot } from "../../net/tokens";
import { VOICE_NOTE_MAX_BYTES } from "./chunks";
import { announcePlayback, becomeCurrentVoicePlayer, isCurrentVoicePlayer, leaveCurrentVoicePlayer, onOtherPlayback, type VoicePlayerHandle } from "./playback";
import { readVoiceNote, VOICE_MAX_DURATION_MS, WAVEFORM_BARS, type VoiceNote } from "./record";
import { fetchVoiceAudio } from "./transfer";

export const PLAYBACK_FAILED = "Не удалось воспроизвести аудио";
export const LOAD_DEADLINE_MS = 30_000;
const SPEEDS = [1, 1.5, 2] as const;
const DEFAULT_WAVEFORM: readonly number[] = Object.freeze(new Array(WAVEFORM_BARS).fill(64));

export interface VoiceNotePlayerProps {
  /** The composer's unsent recording. */
  file?: Blob | null;
  /** A note from a message, fetched on the first press. */
  note?: VoiceNote | null;
  /** What the caller calls this player ("local" for the composer). */
  identity?: string;
  durationMs: number;
  /** Kept media: the caller reads the audio itself. */
  read?: ((signal: AbortSignal) => Promise<Blob>) | null;
  waveform?: readonly number[] | null;
}

interface Loaded {
  url: string;
  audio: HTMLAudioElement;
}

/** Whole minutes, a colon and two-digit seconds. */
export function clockText(ms: number): string {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

export function barHeight(value: number): number {
  return Math.max(3, (value / 255) * 28);
}

const detach = (audio: HTMLAudioElement) => {
  audio.onended = null;
  audio.ontimeupdate = null;
  audio.onerror = null;
};

export function VoiceNotePlayer(props: VoiceNotePlayerProps) {
  const [playing, setPlaying] = useState(false);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState("");
  const [speed, setSpeed] = useState<(typeof SPEEDS)[number]>(1);
  const [position, setPosition] = useState(0);
  const [identity] = useState(() => "voice:" + crypto.randomUUID());
  const state = useRef({
    generation: 0,
    mounted: true,
    fetch: null as AbortController | null,
    loaded: null as Loaded | null,
    speed: 1 as number,
    props,
  });
  state.current.props = props;
  const handle = useRef<VoicePlayerHandle>({ stop: () => {} });

  const stop = () => {
    const s = state.current;
    s.generation += 1;
    s.fetch?.abort();
    s.fetch = null;
    const loaded = s.loaded;
    s.loaded = null;
    if (loaded) {
      detach(loaded.audio);
      loaded.audio.pause();
      loaded.audio.removeAttribute("src");
      loaded.audio.load();
      URL.revokeObjectURL(loaded.url);
    }
    if (s.mounted) {
      setPlaying(false);
      setLoading(false);
    }
    if (isCurrentVoicePlayer(handle.current)) leaveCurrentVoicePlayer(handle.current);
  };
  handle.current.stop = stop;

  const fail = () => {
    stop();
    if (state.current.mounted) setError(PLAYBACK_FAILED);
  };

  const readAudio = async (signal: AbortSignal): Promise<Blob> => {
    const { file, read, note } = state.current.props;
    if (file) return file;
    if (read) return read(signal);
    if (note) return fetchVoiceAudio(note, signal);
    throw new Error(PLAYBACK_FAILED);
  };

  const play = async () => {
    announcePlayback(identity);
    becomeCurrentVoicePlayer(handle.current);
    const s = state.current;
    s.generation += 1;
    const generation = s.generation;
    const snapshot: AccountSnapshot = AccountGuard.snapshot();
    const counts = () => s.mounted && s.generation === generation && AccountGuard.isCurrent(snapshot);
    setError("");
    setLoading(true);
    try {
      if (s.loaded === null) {
        const controller = new AbortController();
        s.fetch = controller;
        const timer = setTimeout(() => controller.abort(), LOAD_DEADLINE_MS);
        let blob: Blob;
        try {
          blob = await readAudio(controller.signal);
        } finally {
          clearTimeout(timer);
        }
        if (!counts()) return;
        s.fetch = null;
        const duration = s.props.durationMs;
        if (!(blob instanceof Blob) || blob.size < 1 || blob.size > VOICE_NOTE_MAX_BYTES) throw new Error(PLAYBACK_FAILED);
        if (!Number.isFinite(duration) || duration < 1 || duration > VOICE_MAX_DURATION_MS) throw new Error(PLAYBACK_FAILED);
        const audio = document.createElement("audio");
        audio.preload = "none";
        const url = URL.createObjectURL(blob);
        audio.src = url;
        s.loaded = { url, audio };
      }
      const audio = s.loaded.audio;
      audio.onended = () => {
        setPosition(0);
        stop();
      };
      audio.ontimeupdate = () => setPosition(audio.currentTime * 1000);
      audio.onerror = fail;
      audio.playbackRate = s.speed;
      await audio.play();
      if (counts()) setPlaying(true);
      else audio.pause();
    } catch {
      if (counts()) fail();
    } finally {
      if (counts()) setLoading(false);
    }
  };

  const pause = () => {
    state.current.loaded?.audio.pause();
    setPlaying(false);
  };

  useEffect(() => {
    const s = state.current;
    s.mounted = true;
    const stopAll = () => stop();
    const onVisibility = () => {
      if (document.visibilityState === "hidden") stop();
    };
    const offPlayback = onOtherPlayback(identity, stopAll);
    const offToken = TokenStore.subscribe(stopAll);
    document.addEventListener("visibilitychange", onVisibility);
    window.addEventListener("blur", stopAll);
    window.addEventListener("pagehide", stopAll);
    return () => {
      offPlayback();
      offToken();
      document.removeEventListener("visibilitychange", onVisibility);
      window.removeEventListener("blur", stopAll);
      window.removeEventListener("pagehide", stopAll);
      stop();
      s.mounted = false;
    };
  }, []);

  const cycleSpeed = () => {
    const next = SPEEDS[(SPEEDS.indexOf(speed) + 1) % SPEEDS.length];
    setSpeed(next);
    state.current.speed = next;
    const loaded = state.current.loaded;
    if (loaded) loaded.audio.playbackRate = next;
  };

  const waveform = props.waveform ?? props.note?.waveform ?? DEFAULT_WAVEFORM;
  const duration = props.durationMs;
  const played = duration > 0 ? position / duration : 0;
  const button = loading
    ? { text: "Отмена", label: "Отмена", act: stop }
    : playing
      ? { text: "Ⅱ", label: "Пауза голосового сообщения", act: pause }
      : { text: "▶", label: "Воспроизвести голосовое сообщение", act: () => void play() };

  return (
    <div class={playing ? "voice-note playing" : "voice-note"} data-identity={props.identity}>
      <button type="button" class="voice-note-play" aria-label={button.label} title={button.label} onClick={button.act}>
        {button.text}
      </button>
      <div class="voice-note-wave" aria-hidden="true">
        {waveform.map((value, i) => (
          <span key={i} class={i / WAVEFORM_BARS < played ? "voice-bar played" : "voice-bar"} style={{ height: `${barHeight(value)}px` }} />
        ))}
      </div>
      <span class="voice-note-time">{clockText(playing ? position : duration)}</span>
      <button type="button" class="voice-note-speed" aria-label="Скорость воспроизведения" title="Скорость воспроизведения" onClick={cycleSpeed}>
        {speed}×
      </button>
      {error && (
        <p class="voice-note-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

export interface MessageVoiceNoteProps {
  note: unknown;
  identity?: string;
}

/** A message's note, or nothing when its record fails the check. */
export function MessageVoiceNote(props: MessageVoiceNoteProps) {
  const note = readVoiceNote(props.note);
  if (note === null) return null;
  return <VoiceNotePlayer note={note} identity={props.identity} durationMs={note.duration_ms} waveform={note.waveform} />;
}

export interface DraftVoiceNoteProps {
  file: Blob;
  durationMs: number;
}

/** The composer's unsent recording. */
export function DraftVoiceNote(props: DraftVoiceNoteProps) {
  return <VoiceNotePlayer file={props.file} identity="local" durationMs={props.durationMs} />;
}
