// Room activity: the state record under "/channels/{id}/activity", its
// updates, the read schedule, the watch sync decisions and the reactions.
import { apiRequest, ApiError, pathId } from "../../net";

export const ROOM_DATA_INVALID = "Некорректные данные комнаты";
export const ROOM_REFRESH_FAILED = "Не удалось обновить состояние комнаты";
export const ROOM_UPDATE_FAILED = "Обновление не удалось";
export const WATCH_LABEL = "Смотрим вместе";

export const STATUS_MAX = 60;
export const STATUS_PRESETS = ["Собираем пати", "Играем", "Просто общаемся", "Смотрим кино"] as const;
export const REACTIONS = ["❤️", "😂", "🔥", "👏", "😮"] as const;

export const REACTION_GAP_MS = 900;
export const REACTION_LIFE_S = 5;
export const SYNC_TOLERANCE_S = 0.7;
export const HOST_RESEND_MS = 15_000;
export const SEEK_STEP_S = 10;

export interface WatchState {
  readonly host: string;
  readonly clip: string;
  readonly fingerprint: string;
  readonly position: number;
  readonly playing: boolean;
  readonly at: number;
  readonly revision: number;
}

export interface RoomReaction {
  readonly id: string;
  readonly emoji: string;
  readonly at: number;
}

export interface RoomState {
  readonly now: number;
  readonly status: string;
  readonly watch: WatchState | null;
  readonly reactions: readonly RoomReaction[];
  /** Local clock (ms) when the state arrived. */
  readonly receivedAt: number;
}

export type RoomUpdate =
  | { kind: "status"; text: string }
  | { kind: "watch"; clip: string; fingerprint: string; position: number; playing: boolean; revision: number }
  | { kind: "stop"; revision: number }
  | { kind: "reaction"; emoji: string; fingerprint: string };

const FINGERPRINT = /^[0-9a-f]{64}$/;
const isObj = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const onlyKeys = (o: Record<string, unknown>, keys: readonly string[]) => Object.keys(o).every((k) => keys.includes(k));

function readWatch(v: unknown): WatchState | null | undefined {
  if (v === null) return null;
  if (!isObj(v) || !onlyKeys(v, ["host", "clip", "fingerprint", "position", "playing", "at", "revision"])) return undefined;
  const { host, clip, fingerprint, position, playing, at, revision } = v;
  if (typeof host !== "string" || host.length < 1 || host.length > 128) return undefined;
  if (typeof clip !== "string" || (clip !== "" && !/^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i.test(clip))) return undefined;
  if (typeof fingerprint !== "string" || !FINGERPRINT.test(fingerprint)) return undefined;
  if (!finite(position) || position < 0 || typeof playing !== "boolean" || !finite(at) || !Number.isSafeInteger(revision) || (revision as number) < 0) return undefined;
  return { host, clip: clip.toLowerCase(), fingerprint, position, playing, at, revision: revision as number };
}

/**
 * A room state from the server. null when it has no "now" (such an answer is
 * ignored); anything else malformed is refused as a whole.
 */
export function readRoomState(body: unknown, receivedAt: number): RoomState | null {
  if (!isObj(body)) throw new ApiError(ROOM_DATA_INVALID, 200);
  if (body.now === undefined || body.now === null) return null;
  if (!onlyKeys(body, ["now", "status", "watch", "reactions"])) throw new ApiError(ROOM_DATA_INVALID, 200);
  const { now, status } = body;
  if (!finite(now)) throw new ApiError(ROOM_DATA_INVALID, 200);
  const text = status === undefined || status === null ? "" : status;
  if (typeof text !== "string" || text.length > STATUS_MAX) throw new ApiError(ROOM_DATA_INVALID, 200);
  const watch = readWatch(body.watch ?? null);
  if (watch === undefined) throw new ApiError(ROOM_DATA_INVALID, 200);
  const rawReactions = body.reactions ?? [];
  if (!Array.isArray(rawReactions) || rawReactions.length > 200) throw new ApiError(ROOM_DATA_INVALID, 200);
  const reactions: RoomReaction[] = [];
  for (const r of rawReactions) {
    if (!isObj(r) || !onlyKeys(r, ["id", "emoji", "at"])) throw new ApiError(ROOM_DATA_INVALID, 200);
    if (typeof r.id !== "string" || r.id.length < 1 || r.id.length > 64) throw new ApiError(ROOM_DATA_INVALID, 200);
    if (typeof r.emoji !== "string" || !(REACTIONS as readonly string[]).includes(r.emoji) || !finite(r.at)) throw new ApiError(ROOM_DATA_INVALID, 200);
    reactions.push({ id: r.id, emoji: r.emoji, at: r.at });
  }
  return Object.freeze({ now, status: text, watch, reactions: Object.freeze(reactions), receivedAt });
}

/** An update checked before it is sent; a fault is refused with its text. */
export function checkUpdate(update: RoomUpdate): RoomUpdate {
  switch (update.kind) {
    case "status":
      if (update.text.trim().length > STATUS_MAX) throw new Error(`Статус — не больше ${STATUS_MAX} символов`);
      return { kind: "status", text: update.text.trim() };
    case "watch":
      if (!FINGERPRINT.test(update.fingerprint) || !finite(update.position) || !Number.isSafeInteger(update.revision) || update.revision < 0) {
        throw new Error(ROOM_UPDATE_FAILED);
      }
      return { ...update, position: Math.max(0, update.position) };
    case "stop":
      if (!Number.isSafeInteger(update.revision)) throw new Error(ROOM_UPDATE_FAILED);
      return update;
    case "reaction":
      if (!(REACTIONS as readonly string[]).includes(update.emoji) || !FINGERPRINT.test(update.fingerprint)) throw new Error("Неизвестная реакция");
      return update;
  }
}

export async function readRoom(channelId: string, signal?: AbortSignal | null): Promise<RoomState | null> {
  const body = await apiRequest(`/channels/${pathId(channelId)}/activity`, { signal });
  return readRoomState(body, Date.now());
}

export async function writeRoom(channelId: string, update: RoomUpdate): Promise<RoomState | null> {
  const body = await apiRequest(`/channels/${pathId(channelId)}/activity`, { method: "PUT", body: JSON.stringify(checkUpdate(update)) });
  return readRoomState(body, Date.now());
}

/** The label of the channel list and "zanvo:room-status". */
export function roomLabel(state: Pick<RoomState, "status" | "watch">): string {
  return state.watch ? WATCH_LABEL : state.status;
}

export interface PollInputs {
  /** The watch panel is open with a video loaded. */
  videoLoaded: boolean;
  eco: boolean;
  watching: boolean;
}

export function pollDelay(p: PollInputs): number {
  if (p.videoLoaded) return 1_400;
  if (p.eco) return 30_000;
  if (p.watching) return 5_000;
  return 10_000;
}

export const skipRead = (hidden: boolean, videoLoaded: boolean) => hidden && !videoLoaded;

/** Delay of the channel list's room label reads. */
export const labelDelay = (eco: boolean) => (eco ? 60_000 : 20_000);

/** Where the host's video is now, in seconds, by the state and the local clock (ms). */
export function expectedPosition(watch: WatchState, state: Pick<RoomState, "now" | "receivedAt">, localNow: number): number {
  if (!watch.playing) return watch.position;
  return watch.position + Math.max(0, state.now - watch.at + (localNow - state.receivedAt) / 1000);
}

export interface SyncDecision {
  /** Seek to this time, or null to stay. */
  seek: number | null;
  play: boolean;
}

/**
 * What a follower's video does: with no watch or another file it pauses; else
 * it plays or pauses as the host and seeks only when more than 0.7 s off.
 */
export function followerSync(
  video: { currentTime: number },
  state: RoomState | null,
  fingerprint: string | null,
  localNow: number,
): SyncDecision {
  const watch = state?.watch ?? null;
  if (!state || !watch || fingerprint === null || watch.fingerprint !== fingerprint) return { seek: null, play: false };
  const expected = expectedPosition(watch, state, localNow);
  return { seek: Math.abs(video.currentTime - expected) > SYNC_TOLERANCE_S ? expected : null, play: watch.playing };
}

/** Ten seconds back or forward, never below 0 (nor past the end when known). */
export function seekTarget(current: number, delta: number, duration: number): number {
  const t = Math.max(0, current + delta);
  return Number.isFinite(duration) && duration > 0 ? Math.min(t, duration) : t;
}

/** At most one reaction per 900 ms. */
export class ReactionGate {
  #last = -Infinity;
  take(now: number): boolean {
    if (now - this.#last < REACTION_GAP_MS) return false;
    this.#last = now;
    return true;
  }
}

export interface FloatingReaction {
  id: string;
  emoji: string;
  left: number;
  duration: number;
}

/** Reactions younger than 5 s, placed and timed by their order and age. */
export function floatingReactions(state: RoomState | null, localNow: number): FloatingReaction[] {
  if (!state) return [];
  const serverNow = state.now + (localNow - state.receivedAt) / 1000;
  const out: FloatingReaction[] = [];
  state.reactions.forEach((r, index) => {
    const age = serverNow - r.at;
    if (age >= REACTION_LIFE_S) return;
    out.push({ id: r.id, emoji: r.emoji, left: 9 + ((index * 19) % 79), duration: Math.max(0.5, REACTION_LIFE_S - Math.max(0, age)) });
  });
  return out;
}

const PIECE = 65_536;

/**
 * SHA-256 (lower-case hex) of the size as decimal text, the first 64 KiB, the
 * 64 KiB from floor(size / 2) and the last 64 KiB.
 */
export async function videoFingerprint(file: Blob): Promise<string> {
  const size = file.size;
  const half = Math.floor(size / 2);
  const parts: BlobPart[] = [
    new TextEncoder().encode(String(size)),
    file.slice(0, Math.min(PIECE, size)),
    file.slice(half, Math.min(half + PIECE, size)),
    file.slice(Math.max(0, size - PIECE), size),
  ];
  const bytes = await new Blob(parts).arrayBuffer();
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
  return [...digest].map((b) => b.toString(16).padStart(2, "0")).join("");
}

export const WATCH_CLIP_MAX = 20 * 1024 * 1024;

export interface WatchClip {
  id: string;
  filename: string;
  size: number;
  media_type: string;
}

/**
 * The clips one may watch: video attachments of the latest messages up to
 * 20 MiB; a follower of a hosted clip gets only that one.
 */
export function watchableClips(
  messages: readonly { attachments: readonly WatchClip[] }[],
  hostClip: string | null,
): WatchClip[] {
  const out: WatchClip[] = [];
  const seen = new Set<string>();
  for (const m of messages.slice(-50)) {
    for (const a of m.attachments) {
      const type = a.media_type.toLowerCase().split(";")[0].trim();
      if (type !== "video/mp4" && type !== "video/webm") continue;
      if (a.size < 1 || a.size > WATCH_CLIP_MAX || seen.has(a.id)) continue;
      if (hostClip !== null && a.id !== hostClip) continue;
      seen.add(a.id);
      out.push(a);
    }
  }
  return out;
}

export const LOCAL_VIDEO_TYPE_REFUSED = "Нужен файл MP4 или WebM";
export const isLocalVideoType = (type: string) => type === "video/mp4" || type === "video/webm";
