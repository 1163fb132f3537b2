// The voice note record as the server gives it, checked key by key.
import { isUuid } from "../../net/ids.ts";

export const VOICE_NOTE_TYPE = "audio/mp4";
export const VOICE_MAX_DURATION_MS = 300_000;
export const WAVEFORM_BARS = 64;
const MAX_BYTES = 8_388_608;
const KEYS = new Set(["attachment_id", "media_type", "size", "duration_ms", "waveform"]);

export interface VoiceNote {
  readonly attachment_id: string;
  readonly media_type: "audio/mp4";
  readonly size: number;
  readonly duration_ms: number;
  readonly waveform: readonly number[];
}

const inRange = (value: unknown, low: number, high: number): value is number =>
  Number.isSafeInteger(value) && (value as number) >= low && (value as number) <= high;

/** A frozen copy of a valid voice note, or null. */
export function readVoiceNote(value: unknown): VoiceNote | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const o = value as Record<string, unknown>;
  if (Object.keys(o).some((key) => !KEYS.has(key))) return null;
  if (!isUuid(o.attachment_id) || o.media_type !== VOICE_NOTE_TYPE) return null;
  if (!inRange(o.size, 1, MAX_BYTES) || !inRange(o.duration_ms, 1, VOICE_MAX_DURATION_MS)) return null;
  const waveform = o.waveform;
  if (!Array.isArray(waveform) || waveform.length !== WAVEFORM_BARS || !waveform.every((v) => inRange(v, 0, 255))) return null;
  return Object.freeze({
    attachment_id: o.attachment_id,
    media_type: VOICE_NOTE_TYPE,
    size: o.size,
    duration_ms: o.duration_ms,
    waveform: Object.freeze([...(waveform as number[])]),
  });
}

export function isVoiceNote(value: unknown): value is VoiceNote {
  return readVoiceNote(value) !== null;
}
