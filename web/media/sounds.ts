// Interface sounds: a few sine tones synthesised on the fly, no audio files.
// The user's sound theme reshapes the same base tones; it is read at every play
// so a change in the studio settings applies to the next sound at once.
import { activeSeason, readZv, seasonTheme } from "../shell/season";

export type SoundName =
  | "message"
  | "member-join"
  | "member-leave"
  | "connect"
  | "disconnect"
  | "share-start"
  | "share-stop"
  | "incoming-call";

export type SoundTheme = "auto" | "bells" | "crystal" | "zanvo" | "glass" | "classic" | "mute";

/** A theme after "auto" is resolved and silence is ruled out: how tones are shaped. */
export type ToneShape = Exclude<SoundTheme, "auto" | "mute">;

/** "bells" or "crystal" restyle one sound (a community's own style); "mute" silences it. */
export type SoundOverride = "inherit" | "mute" | "bells" | "crystal" | (string & {});

export interface SoundThemeInfo {
  id: SoundTheme;
  label: string;
}

/** In the order the studio settings offer them. */
export const SOUND_THEMES: readonly SoundThemeInfo[] = [
  { id: "auto", label: "По сезону" },
  { id: "bells", label: "Бубенцы" },
  { id: "crystal", label: "Куранты" },
  { id: "zanvo", label: "Zanvo" },
  { id: "glass", label: "Кристалл" },
  { id: "classic", label: "Классика" },
  { id: "mute", label: "Тишина" },
];

/** One sine tone: frequency in Hz, offset and duration in seconds, linear gain. */
export interface Tone {
  frequency: number;
  offset: number;
  duration: number;
  gain: number;
}

const tone = (frequency: number, offset: number, duration: number, gain: number): Tone => ({
  frequency,
  offset,
  duration,
  gain,
});

const BASE_TONES: Readonly<Record<SoundName, readonly Tone[]>> = {
  message: [tone(880, 0, 0.1, 0.055), tone(1174.66, 0.1, 0.14, 0.045)],
  "member-join": [tone(493.88, 0, 0.11, 0.06), tone(739.99, 0.1, 0.15, 0.05)],
  "member-leave": [tone(739.99, 0, 0.1, 0.055), tone(493.88, 0.09, 0.16, 0.045)],
  connect: [tone(523.25, 0, 0.12, 0.07), tone(783.99, 0.09, 0.18, 0.06)],
  disconnect: [tone(659.25, 0, 0.12, 0.055), tone(392, 0.09, 0.2, 0.05)],
  "share-start": [tone(440, 0, 0.08, 0.045), tone(659.25, 0.07, 0.09, 0.05), tone(880, 0.14, 0.16, 0.045)],
  "share-stop": [tone(740, 0, 0.09, 0.045), tone(440, 0.08, 0.15, 0.04)],
  "incoming-call": [tone(659.25, 0, 0.16, 0.06), tone(880, 0.18, 0.2, 0.055)],
};

const RING_MULTIPLIERS = [1, 2.01, 2.76, 4.07];
const RING_GAINS = [0.74, 0.22, 0.11, 0.08];

function ringPartials(base: Tone, index: number, shape: "bells" | "crystal"): Tone[] {
  const bells = shape === "bells";
  const f = base.frequency * (bells ? 1 : 0.5);
  const o = base.offset * (bells ? 1.13 : 1.55);
  const d = bells ? 0.44 : 0.81;
  const out = RING_MULTIPLIERS.map((m, k) => tone(f * m, o + 0.004 * k, d / (1 + 0.53 * k), base.gain * RING_GAINS[k]));
  if (bells && index === 0) out.push(tone(f * 1.5, o + 0.052, 0.23, base.gain * 0.26));
  return out;
}

function softPartials(base: Tone, index: number, glass: boolean): Tone[] {
  const f = base.frequency * (glass ? 1.12 : 0.75);
  const o = base.offset * (glass ? 0.88 : 1.28);
  const out = [
    tone(f, o, base.duration * (glass ? 1.3 : 1.75), base.gain * 0.76),
    tone(f * (glass ? 2.01 : 1.5), o + 0.018, base.duration * (glass ? 1.65 : 1.18), base.gain * (glass ? 0.27 : 0.14)),
  ];
  if (!glass && index === 0) out.push(tone(f / 2, o, 0.31, base.gain * 0.23));
  return out;
}

function isSoundName(name: string): name is SoundName {
  return Object.hasOwn(BASE_TONES, name);
}

/** The partials one sound plays in a theme; offsets are from the sound's start. */
export function expandTones(name: SoundName, theme: ToneShape): Tone[] {
  if (!isSoundName(name)) return [];
  return BASE_TONES[name].flatMap((base, index) => {
    switch (theme) {
      case "classic":
        return [{ ...base }];
      case "bells":
      case "crystal":
        return ringPartials(base, index, theme);
      case "glass":
        return softPartials(base, index, true);
      default:
        return softPartials(base, index, false);
    }
  });
}

/** The stored sound theme, with "auto" decided by the winter season on the given date. */
function resolveSoundTheme(date: Date = new Date()): ToneShape | "mute" {
  const stored = readZv("studio.sound", "auto");
  switch (stored) {
    case "auto":
      return activeSeason(seasonTheme(), date) ? "bells" : "zanvo";
    case "mute":
    case "bells":
    case "crystal":
    case "glass":
    case "classic":
      return stored;
    default:
      // Any other stored value sounds like the default theme.
      return "zanvo";
  }
}

let shared: AudioContext | null = null;

// One context for the whole page; resumed every time because a context made
// before a user gesture starts suspended.
function resumedContext(): AudioContext | null {
  try {
    if (!shared) {
      if (typeof AudioContext === "undefined") return null;
      shared = new AudioContext({ latencyHint: "interactive" });
    }
    const ctx = shared;
    try {
      void Promise.resolve(ctx.resume()).catch(() => {});
    } catch {
      // a context that cannot resume yet may still be resumed by a later gesture
    }
    return ctx;
  } catch {
    return null;
  }
}

/** Called on a user gesture so that later sounds may play. */
export function unlockSounds(): void {
  resumedContext();
}

export function playSound(name: SoundName, volume = 1, override: SoundOverride = "inherit"): void {
  try {
    if (typeof volume !== "number" || !Number.isFinite(volume) || volume <= 0) return;
    if (!isSoundName(name)) return;
    const ctx = resumedContext();
    if (!ctx) return;
    const start = ctx.currentTime;
    const theme = resolveSoundTheme();
    if (theme === "mute" || override === "mute") return;
    const shape: ToneShape = override === "bells" ? "bells" : override === "crystal" ? "crystal" : theme;
    const level = Math.min(1, volume);
    for (const partial of expandTones(name, shape)) {
      const at = start + partial.offset;
      const end = at + partial.duration;
      const osc = ctx.createOscillator();
      const gain = ctx.createGain();
      osc.type = "sine";
      osc.frequency.value = partial.frequency;
      gain.gain.setValueAtTime(0.0001, at);
      gain.gain.exponentialRampToValueAtTime(Math.max(0.0001, partial.gain * level), at + 0.012);
      gain.gain.exponentialRampToValueAtTime(0.0001, end);
      osc.connect(gain);
      gain.connect(ctx.destination);
      osc.start(at);
      osc.stop(end + 0.02);
    }
  } catch {
    // sounds are a nicety: no audio support or a blocked context stays silent
  }
}
