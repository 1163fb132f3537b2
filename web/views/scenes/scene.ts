// A community's scene: the landscape behind its channel list and the sound of
// joining one of its voice channels.
import { apiRequest, isObject, pathId } from "../../net";
import type { ActiveSeason } from "../../shell/season";
import type { SkylineScene } from "../../shell/season";

export type SceneLandscape = "none" | "pines" | "glacier" | "city" | "orbit";
export type SceneSound = "inherit" | "bells" | "crystal" | "mute";

export interface SpaceScene {
  landscape: SceneLandscape;
  sound: SceneSound;
}

export const SCENE_LANDSCAPES: readonly { id: SceneLandscape; label: string }[] = [
  { id: "none", label: "По теме" },
  { id: "pines", label: "Лес" },
  { id: "glacier", label: "Ледник" },
  { id: "city", label: "Город" },
  { id: "orbit", label: "Орбита" },
];

export const SCENE_SOUNDS: readonly { id: SceneSound; label: string }[] = [
  { id: "inherit", label: "Своя тема" },
  { id: "bells", label: "Бубенцы" },
  { id: "crystal", label: "Куранты" },
  { id: "mute", label: "Тишина" },
];

export const DEFAULT_SCENE: SpaceScene = Object.freeze({ landscape: "none", sound: "inherit" });

const LANDSCAPE_IDS = new Set<string>(SCENE_LANDSCAPES.map((l) => l.id));
const SOUND_IDS = new Set<string>(SCENE_SOUNDS.map((s) => s.id));

/** The scene of an answer, or null when either value is not one of ours. */
export function readScene(value: unknown): SpaceScene | null {
  if (!isObject(value)) return null;
  const { landscape, sound } = value;
  if (typeof landscape !== "string" || !LANDSCAPE_IDS.has(landscape)) return null;
  if (typeof sound !== "string" || !SOUND_IDS.has(sound)) return null;
  return { landscape: landscape as SceneLandscape, sound: sound as SceneSound };
}

const SEASON_LANDSCAPE: Record<ActiveSeason, SkylineScene> = { fir: "pines", berry: "city", frost: "glacier" };

/** What is drawn: "none" follows the personal season, anything else is drawn as chosen. */
export function drawnLandscape(landscape: SceneLandscape, season: ActiveSeason | null): SkylineScene | null {
  if (landscape !== "none") return landscape;
  return season ? SEASON_LANDSCAPE[season] : null;
}

const scenePath = (spaceId: string) => `/spaces/${pathId(spaceId)}/scene`;

export const SceneApi = {
  /** The stored scene; null when the answer holds values we do not know. */
  async read(spaceId: string, signal?: AbortSignal | null): Promise<SpaceScene | null> {
    return readScene(await apiRequest(scenePath(spaceId), { signal }));
  },

  async save(spaceId: string, scene: SpaceScene): Promise<void> {
    await apiRequest(scenePath(spaceId), { method: "PUT", body: JSON.stringify({ landscape: scene.landscape, sound: scene.sound }) });
  },
};

/** Tells every reader of scenes in this page that one changed. */
export function announceSceneChange(): void {
  window.dispatchEvent(new Event("zv:scene"));
}

/**
 * The style of the "connect" sound when a call connects: the open community's
 * scene sound for its own voice channels, the user's theme anywhere else.
 */
export function sceneJoinSound(scene: SpaceScene, callSpaceId: string | null, openSpaceId: string | null): SceneSound {
  return callSpaceId !== null && callSpaceId === openSpaceId ? scene.sound : "inherit";
}
