// Community scenes: the landscape behind the channel list and the join sound.
//
// <SceneEditor spaceId={id} /> is the "Живой сервер" section of the community
// settings, for members who may manage the community:
//   spaceId: string         the community (a UUID; nothing is read for another)
//   api?: SceneEditorApi    { read(spaceId, signal), save(spaceId, scene) } for tests
// It reads the scene itself, saves the whole scene with "Применить к серверу"
// and then dispatches "zv:scene". Its styles come with it (scenes.css).
//
// The call's "connect" sound: playSound("connect", 1, sceneJoinSound(scene, callSpaceId, openSpaceId)).
import "./scenes.css";
export { SceneEditor, type SceneEditorApi, type SceneEditorProps } from "./SceneEditor";
export { SceneArt } from "./SceneArt";
export { SceneBanner } from "./SceneBanner";
export { useSpaceScene, type SceneReader } from "./useSpaceScene";
export {
  announceSceneChange,
  DEFAULT_SCENE,
  drawnLandscape,
  readScene,
  SCENE_LANDSCAPES,
  SCENE_SOUNDS,
  SceneApi,
  sceneJoinSound,
  type SceneLandscape,
  type SceneSound,
  type SpaceScene,
} from "./scene";
