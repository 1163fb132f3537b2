// Stored audio settings ("zanvo.audio.*"), per-person volumes, the screen presets
// and the connection-quality labels. Whatever the disk holds is read defensively:
// a bad value falls back to its default and never reaches the media stack.
import { pageStorage } from "../net/storage.ts";
import { DEFAULT_PROCESSING, type AudioProcessing, type ConnectionQuality, type InputMode } from "./types.ts";

export const STORAGE_KEYS = Object.freeze({
  input: "zanvo.audio.input",
  output: "zanvo.audio.output",
  processing: "zanvo.audio.processing",
  inputMode: "zanvo.audio.input-mode",
  pushToTalkKey: "zanvo.audio.push-to-talk-key",
  inputGain: "zanvo.audio.input-gain",
  outputGain: "zanvo.audio.output-gain",
  participantVolumes: "zanvo.audio.participant-volumes",
});

export const MAX_STORED_VOLUMES = 200;
export const DEFAULT_PUSH_TO_TALK_KEY = "Space";
const MAX_DEVICE_ID = 1024;

export interface StoredAudioSettings {
  inputId: string;
  outputId: string;
  processing: AudioProcessing;
  inputMode: InputMode;
  pushToTalkKey: string;
  inputGain: number;
  outputGain: number;
}

export function clampGain(value: number): number {
  if (!Number.isFinite(value)) return 1;
  return Math.min(2, Math.max(0, value));
}

/** A stored gain: missing, blank or non-finite gives 1, others are clamped to 0..2. */
export function readGain(raw: string | null): number {
  if (raw === null || raw.trim() === "") return 1;
  const value = Number(raw);
  return Number.isFinite(value) ? clampGain(value) : 1;
}

// A keyboard code of the plain kind ("Space", "KeyV", "F13", "Digit1", "ArrowUp") or one
// of the mouse buttons push-to-talk may use; anything else is not trusted.
const KEY_CODE = /^[A-Z][A-Za-z0-9]{0,31}$/;
const MOUSE_KEYS = new Set(["Mouse1", "Mouse3", "Mouse4"]);

export function readPushToTalkKey(raw: unknown): string {
  if (typeof raw !== "string") return DEFAULT_PUSH_TO_TALK_KEY;
  if (MOUSE_KEYS.has(raw)) return raw;
  if (raw.startsWith("Mouse")) return DEFAULT_PUSH_TO_TALK_KEY;
  return KEY_CODE.test(raw) ? raw : DEFAULT_PUSH_TO_TALK_KEY;
}

function readDeviceId(raw: string | null): string {
  return typeof raw === "string" && raw.length <= MAX_DEVICE_ID ? raw : "";
}

function readProcessing(raw: string | null): AudioProcessing {
  if (raw === null) return DEFAULT_PROCESSING;
  const value: unknown = JSON.parse(raw);
  if (value === null || typeof value !== "object" || Array.isArray(value)) throw new TypeError("processing");
  const out = { ...DEFAULT_PROCESSING };
  for (const key of Object.keys(DEFAULT_PROCESSING) as (keyof AudioProcessing)[]) {
    const flag = (value as Record<string, unknown>)[key];
    if (typeof flag === "boolean") out[key] = flag;
  }
  return Object.freeze(out);
}

export const DEFAULT_STORED_SETTINGS: Readonly<StoredAudioSettings> = Object.freeze({
  inputId: "",
  outputId: "",
  processing: DEFAULT_PROCESSING,
  inputMode: "voice-activity",
  pushToTalkKey: DEFAULT_PUSH_TO_TALK_KEY,
  inputGain: 1,
  outputGain: 1,
});

/** All stored audio settings; unreadable storage or processing JSON gives all defaults. */
export function readStoredAudioSettings(storage: Storage | null = pageStorage()): StoredAudioSettings {
  if (storage === null) return { ...DEFAULT_STORED_SETTINGS };
  try {
    const mode = storage.getItem(STORAGE_KEYS.inputMode);
    return {
      inputId: readDeviceId(storage.getItem(STORAGE_KEYS.input)),
      outputId: readDeviceId(storage.getItem(STORAGE_KEYS.output)),
      processing: readProcessing(storage.getItem(STORAGE_KEYS.processing)),
      inputMode: mode === "push-to-talk" ? "push-to-talk" : "voice-activity",
      pushToTalkKey: readPushToTalkKey(storage.getItem(STORAGE_KEYS.pushToTalkKey)),
      inputGain: readGain(storage.getItem(STORAGE_KEYS.inputGain)),
      outputGain: readGain(storage.getItem(STORAGE_KEYS.outputGain)),
    };
  } catch {
    return { ...DEFAULT_STORED_SETTINGS };
  }
}

/** Stores one value; a full or disabled storage only loses the setting, never the call. */
export function storeSetting(key: string, value: string, storage: Storage | null = pageStorage()): void {
  try {
    storage?.setItem(key, value);
  } catch {
    // Kept in memory for this page only.
  }
}

/**
 * Per-person volumes, newest last. A Map, not an object, so an identity such as
 * "__proto__" is a plain key.
 */
export function readParticipantVolumes(storage: Storage | null = pageStorage()): Map<string, number> {
  const out = new Map<string, number>();
  let value: unknown;
  try {
    const raw = storage?.getItem(STORAGE_KEYS.participantVolumes) ?? null;
    if (raw === null) return out;
    value = JSON.parse(raw);
  } catch {
    return out;
  }
  if (value === null || typeof value !== "object" || Array.isArray(value)) return out;
  for (const [identity, volume] of Object.entries(value as Record<string, unknown>)) {
    if (typeof volume === "number" && Number.isFinite(volume)) out.set(identity, clampGain(volume));
  }
  return trimVolumes(out);
}

function trimVolumes(volumes: Map<string, number>): Map<string, number> {
  const extra = volumes.size - MAX_STORED_VOLUMES;
  if (extra <= 0) return volumes;
  return new Map([...volumes].slice(extra));
}

/** Moves `identity` to the end with its new volume and stores the newest 200. */
export function storeParticipantVolume(
  volumes: Map<string, number>,
  identity: string,
  volume: number,
  storage: Storage | null = pageStorage(),
): Map<string, number> {
  const next = new Map(volumes);
  next.delete(identity);
  next.set(identity, clampGain(volume));
  const kept = trimVolumes(next);
  // defineProperty keeps "__proto__" an own key of the stored object.
  const record: Record<string, number> = Object.create(null);
  for (const [key, value] of kept) Object.defineProperty(record, key, { value, enumerable: true, writable: true, configurable: true });
  storeSetting(STORAGE_KEYS.participantVolumes, JSON.stringify(record), storage);
  return kept;
}

export type ScreenPresetId = "economy" | "standard" | "smooth" | "ultra";

export interface ScreenQualityPreset {
  readonly id: ScreenPresetId;
  readonly width: number;
  readonly height: number;
  readonly frameRate: number;
  readonly maxBitrate: number;
  readonly contentHint: "detail" | "motion";
}

export const SCREEN_QUALITY_PRESETS: readonly ScreenQualityPreset[] = Object.freeze([
  Object.freeze({ id: "economy", width: 1280, height: 720, frameRate: 30, maxBitrate: 3_000_000, contentHint: "detail" }),
  Object.freeze({ id: "standard", width: 2560, height: 1440, frameRate: 30, maxBitrate: 12_000_000, contentHint: "detail" }),
  Object.freeze({ id: "smooth", width: 1920, height: 1080, frameRate: 60, maxBitrate: 12_000_000, contentHint: "motion" }),
  Object.freeze({ id: "ultra", width: 3840, height: 2160, frameRate: 30, maxBitrate: 24_000_000, contentHint: "detail" }),
] as const);

export const DEFAULT_SCREEN_PRESET: ScreenQualityPreset = SCREEN_QUALITY_PRESETS[1];

export const CONNECTION_QUALITY_LABELS: Readonly<Record<ConnectionQuality, string>> = Object.freeze({
  excellent: "Отличное соединение",
  good: "Хорошее соединение",
  poor: "Слабое соединение",
  lost: "Связь потеряна",
  unknown: "Проверяем соединение",
});

/** The media server's quality value, lower-cased; anything unknown is "unknown". */
export function readConnectionQuality(value: unknown): ConnectionQuality {
  const lower = typeof value === "string" ? value.toLowerCase() : "";
  return lower === "excellent" || lower === "good" || lower === "poor" || lower === "lost" ? lower : "unknown";
}
