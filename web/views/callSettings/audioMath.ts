// The audio settings' small rules: the meter, the processing presets and their
// state words, and which press a push-to-talk key capture takes.
import type { AudioProcessing } from "../../calls";

export const METER_SCALE = 5.5;
export const METER_RISE = 0.42;
export const METER_FALL = 0.11;

/** Root mean square of time-domain samples (-1..1). */
export function rms(samples: ArrayLike<number>): number {
  if (samples.length === 0) return 0;
  let sum = 0;
  for (let i = 0; i < samples.length; i += 1) sum += samples[i] * samples[i];
  return Math.sqrt(sum / samples.length);
}

/** Where the meter heads for a raw level at a microphone gain. */
export function meterTarget(raw: number, gain: number): number {
  const value = raw * METER_SCALE * (Number.isFinite(gain) ? Math.max(0, gain) : 1);
  return Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : 0;
}

/** One frame of the shown level: quick to rise, slow to fall. */
export function meterStep(shown: number, target: number): number {
  return shown + (target - shown) * (target > shown ? METER_RISE : METER_FALL);
}

/** The meter's width in percent: a sliver even in silence. */
export function meterWidth(level: number): number {
  return Math.max(2, level * 100);
}

export interface ProcessingPreset {
  readonly label: string;
  readonly flags: AudioProcessing;
}

export const PROCESSING_PRESETS: readonly ProcessingPreset[] = Object.freeze([
  { label: "Речь", flags: { noiseSuppression: true, echoCancellation: true, autoGainControl: true } },
  { label: "Гарнитура", flags: { noiseSuppression: true, echoCancellation: false, autoGainControl: false } },
  { label: "Музыка", flags: { noiseSuppression: false, echoCancellation: false, autoGainControl: false } },
]);

export const presetActive = (preset: ProcessingPreset, flags: AudioProcessing): boolean =>
  preset.flags.noiseSuppression === flags.noiseSuppression &&
  preset.flags.echoCancellation === flags.echoCancellation &&
  preset.flags.autoGainControl === flags.autoGainControl;

/** What the microphone says it applies: unknown until the test track reports. */
export type Applied = boolean | null;

export function flagWord(on: boolean, applied: Applied): string {
  if (!on) return "выключено";
  if (applied === null) return "проверяем";
  return applied ? "работает" : "не поддерживается";
}

export const HEADPHONES_HINT = "Без подавления эха лучше использовать наушники.";

/**
 * The key a capture takes from a key-down: its code; Escape ends capturing
 * without a key ("cancel"); a repeat is no press (null).
 */
export function keyFromKeyDown(e: { code: string; key: string; repeat: boolean }): string | "cancel" | null {
  if (e.repeat) return null;
  if (e.key === "Escape" || e.code === "Escape") return "cancel";
  return e.code || null;
}

/** Middle and the two side buttons can talk; the others stay with the page. */
export function keyFromMouse(button: number): string | null {
  return button === 1 || button === 3 || button === 4 ? `Mouse${button}` : null;
}
