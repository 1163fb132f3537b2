// The soundboard: per-account settings, the filter of "soundboard_play"
// events, the sound fetch with its RIFF/WAVE check, and the play limits.
import { apiRequest, fetchCommunityMedia, pathId } from "../../net";

export const SOUNDBOARD_GAP_MS = 3_000;
export const PLAY_IDS_KEPT = 128;
export const EVENT_MAX_AGE_MS = 10_000;
export const SOUND_MAX_BYTES = 2 * 1024 * 1024;
export const SOUND_INVALID = "Звук повреждён или не в формате WAV";

const volumeKey = (account: string) => "zanvo.soundboard.volume." + account;
const enabledKey = (account: string) => "zanvo.soundboard.enabled." + account;

export interface SoundboardSettings {
  volume: number;
  enabled: boolean;
}

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function readSoundboardSettings(account: string): SoundboardSettings {
  const s = storage();
  let raw: string | null = null;
  let on: string | null = null;
  try {
    raw = s?.getItem(volumeKey(account)) ?? null;
    on = s?.getItem(enabledKey(account)) ?? null;
  } catch {
    /* unreadable storage: defaults */
  }
  const n = raw === null || raw.trim() === "" ? NaN : Number(raw);
  return { volume: Number.isFinite(n) ? clamp01(n) : 0.5, enabled: on !== "false" };
}

export function writeSoundboardSettings(account: string, settings: SoundboardSettings): void {
  try {
    storage()?.setItem(volumeKey(account), String(clamp01(settings.volume)));
    storage()?.setItem(enabledKey(account), settings.enabled ? "true" : "false");
  } catch {
    /* the settings still hold for this page */
  }
}

const ASSET_ID = /^[0-9a-f-]{36}$/;

export interface SoundboardPlay {
  spaceId: string;
  assetId: string;
  playId: string;
}

/** Accepts each play once, for this channel, when it is fresh. */
export class SoundboardFilter {
  #seen: string[] = [];

  accept(detail: unknown, channelId: string, now: number): SoundboardPlay | null {
    if (typeof detail !== "object" || detail === null) return null;
    const d = detail as Record<string, unknown>;
    if (d.channel_id !== channelId) return null;
    if (typeof d.asset_id !== "string" || !ASSET_ID.test(d.asset_id)) return null;
    if (typeof d.space_id !== "string" || !ASSET_ID.test(d.space_id)) return null;
    if (typeof d.play_id !== "string" || d.play_id.length === 0 || d.play_id.length > 128 || this.#seen.includes(d.play_id)) return null;
    const issued = typeof d.issued_at === "string" ? Date.parse(d.issued_at) : NaN;
    if (!Number.isFinite(issued) || Math.abs(now - issued) > EVENT_MAX_AGE_MS) return null;
    this.#seen.push(d.play_id);
    if (this.#seen.length > PLAY_IDS_KEPT) this.#seen.shift();
    return { spaceId: d.space_id, assetId: d.asset_id, playId: d.play_id };
  }
}

/** A RIFF/WAVE file: the two tags and a RIFF length that fits the bytes. */
export function isRiffWave(bytes: Uint8Array): boolean {
  if (bytes.length < 12 || bytes.length > SOUND_MAX_BYTES) return false;
  const tag = (at: number) => String.fromCharCode(bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]);
  if (tag(0) !== "RIFF" || tag(8) !== "WAVE") return false;
  const declared = (bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | (bytes[7] << 24)) >>> 0;
  return declared >= 4 && declared + 8 <= bytes.length + 1;
}

/** The sound's bytes as "audio/wav", only when they pass the check. */
export async function fetchSound(spaceId: string, assetId: string, signal?: AbortSignal | null): Promise<Blob> {
  const blob = await fetchCommunityMedia(spaceId, assetId, signal);
  if (blob.type !== "audio/wav" || blob.size > SOUND_MAX_BYTES) throw new Error(SOUND_INVALID);
  const bytes = new Uint8Array(await blob.arrayBuffer());
  if (!isRiffWave(bytes)) throw new Error(SOUND_INVALID);
  return new Blob([bytes], { type: "audio/wav" });
}

export async function playForRoom(channelId: string, soundId: string): Promise<void> {
  await apiRequest(`/channels/${pathId(channelId)}/soundboard/${pathId(soundId)}/play`, { method: "POST" });
}

/** One play request at a time, and at most one per 3 s. */
export class PlayGate {
  #last = -Infinity;
  #busy = false;
  take(now: number): boolean {
    if (this.#busy || now - this.#last < SOUNDBOARD_GAP_MS) return false;
    this.#busy = true;
    this.#last = now;
    return true;
  }
  done(): void {
    this.#busy = false;
  }
}

export const soundLevel = (volume: number, outputGain: number) => Math.min(1, Math.max(0, volume * outputGain));
