// The side bar's banner: the open community's scene above its channel list.
import { SceneArt } from "./SceneArt";
import type { SpaceScene } from "./scene";

export function SceneBanner({ scene }: { scene: SpaceScene }) {
  return <SceneArt landscape={scene.landscape} small />;
}
