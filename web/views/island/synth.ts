// The island's background music: two built-in tracks played by a small
// synthesiser on its own audio context, and the level rule that ducks it.

export interface MusicTrack {
  name: string;
  tempo: number;
  /** Four chords, one per 8 steps. */
  chords: readonly (readonly number[])[];
  /** 32 steps; 0 is a rest. */
  melody: readonly number[];
}

export const TRACKS: readonly MusicTrack[] = [
  {
    name: "Тихий снег",
    tempo: 76,
    chords: [
      [48, 55, 59, 64],
      [45, 52, 55, 60],
      [41, 48, 52, 57],
      [43, 50, 53, 59],
    ],
    melody: [76, 0, 79, 83, 0, 79, 74, 0, 72, 76, 0, 79, 76, 0, 71, 0, 69, 72, 76, 0, 79, 0, 76, 72, 74, 0, 71, 0, 67, 0, 0, 0],
  },
  {
    name: "Каток в полночь",
    tempo: 106,
    chords: [
      [50, 57, 61, 66],
      [47, 54, 57, 62],
      [43, 50, 54, 59],
      [45, 52, 55, 61],
    ],
    melody: [78, 81, 0, 85, 83, 0, 81, 78, 74, 0, 78, 81, 0, 78, 74, 73, 71, 74, 0, 78, 81, 0, 78, 74, 73, 0, 76, 78, 0, 76, 69, 0],
  },
];

export const DEFAULT_MUSIC_VOLUME = 0.27;
/** The music's share while another participant speaks. */
export const DUCKED = 0.26;
const LOOKAHEAD_S = 1.6;
const TICK_MS = 400;
const CATCH_UP_S = 0.03;
const SILENT = 0.00001;

/** One note: MIDI number, frequency multiplier, start offset and envelope, all in seconds. */
export interface Note {
  midi: number;
  multiplier: number;
  offset: number;
  length: number;
  peak: number;
  attack: number;
}

export function stepSeconds(track: MusicTrack): number {
  return 30 / track.tempo;
}

export function frequency(midi: number, multiplier = 1): number {
  return 440 * 2 ** ((midi - 69) / 12) * multiplier;
}

/** Every note that starts at step `c`. */
export function notesForStep(track: MusicTrack, c: number): Note[] {
  const step = stepSeconds(track);
  const chord = track.chords[Math.floor(c / 8) % 4]!;
  const notes: Note[] = [];
  const note = (midi: number, length: number, peak: number, attack: number, multiplier = 1, offset = 0) =>
    notes.push({ midi, multiplier, offset, length, peak, attack });
  if (c % 8 === 0) for (const n of chord) note(n, 11 * step, 0.073, 0.22);
  if (c % 4 === 0) note(chord[0]! - 12, 5 * step, 0.112, 0.045);
  let m = track.melody[c % 32]!;
  if (m !== 0) {
    if (c % 64 >= 32 && c % 8 === 0) m += 12;
    note(m, 1.9, 0.095, 0.013);
    note(m, 0.7, 0.021, 0.009, 2.01);
    note(m, 0.93, 0.018, 0.022, 1, 0.32);
  }
  if (c % 2 === 1) note(chord[1 + (c % 3)]! + 12, 0.8, 0.034, 0.02);
  return notes;
}

/** The music's level: nothing while deafened, ducked while someone else speaks. */
export function musicLevel(volume: number, deafened: boolean, otherSpeaking: boolean): number {
  const v = Number.isFinite(volume) ? Math.min(1, Math.max(0, volume)) : DEFAULT_MUSIC_VOLUME;
  return v * (deafened ? 0 : otherSpeaking ? DUCKED : 1);
}

export interface SynthDeps {
  createContext?: () => AudioContext;
  setInterval?: (fn: () => void, ms: number) => number;
  clearInterval?: (id: number) => void;
}

/** Plays one track in a loop until stopped; the level can change while it plays. */
export class Synth {
  #context: AudioContext | null = null;
  #master: GainNode | null = null;
  #timer: number | null = null;
  #step = 0;
  #next = 0;
  #level: number;
  readonly #deps: Required<SynthDeps>;

  constructor(
    readonly track: MusicTrack,
    level: number,
    deps: SynthDeps = {},
  ) {
    this.#level = level;
    this.#deps = {
      createContext: deps.createContext ?? (() => new AudioContext({ latencyHint: "playback" })),
      setInterval: deps.setInterval ?? ((fn, ms) => window.setInterval(fn, ms)),
      clearInterval: deps.clearInterval ?? ((id) => window.clearInterval(id)),
    };
  }

  get playing(): boolean {
    return this.#context !== null;
  }

  /** Rejects when the context does not run (then nothing is left behind). */
  async start(): Promise<void> {
    if (this.#context) return;
    const context = this.#deps.createContext();
    try {
      if (context.state !== "running") await context.resume();
      if (context.state !== "running") throw new Error("audio context not running");
    } catch (error) {
      void context.close().catch(() => undefined);
      throw error;
    }
    const master = context.createGain();
    master.gain.value = this.#level;
    master.connect(context.destination);
    this.#context = context;
    this.#master = master;
    this.#step = 0;
    this.#next = context.currentTime + CATCH_UP_S;
    this.#schedule();
    this.#timer = this.#deps.setInterval(() => this.#schedule(), TICK_MS);
  }

  setLevel(level: number): void {
    this.#level = level;
    if (this.#context && this.#master) this.#master.gain.setTargetAtTime(level, this.#context.currentTime, 0.05);
  }

  stop(): void {
    if (this.#timer !== null) this.#deps.clearInterval(this.#timer);
    this.#timer = null;
    const context = this.#context;
    this.#context = null;
    this.#master = null;
    if (context) void context.close().catch(() => undefined);
  }

  #schedule(): void {
    const context = this.#context;
    if (!context) return;
    const now = context.currentTime;
    if (this.#next < now) this.#next = now + CATCH_UP_S;
    const step = stepSeconds(this.track);
    while (this.#next < now + LOOKAHEAD_S) {
      for (const n of notesForStep(this.track, this.#step)) this.#play(context, n, this.#next + n.offset);
      this.#step++;
      this.#next += step;
    }
  }

  #play(context: AudioContext, n: Note, start: number): void {
    const osc = context.createOscillator();
    const gain = context.createGain();
    osc.frequency.value = frequency(n.midi, n.multiplier);
    gain.gain.setValueAtTime(SILENT, start);
    gain.gain.exponentialRampToValueAtTime(n.peak, start + n.attack);
    gain.gain.exponentialRampToValueAtTime(SILENT, start + n.length);
    osc.connect(gain);
    gain.connect(this.#master!);
    osc.start(start);
    osc.stop(start + n.length + 0.02);
  }
}
