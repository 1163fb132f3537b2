// The scene's landscape: decoration only, hidden from assistive technology.
import { Skyline, useSeason } from "../../shell/season";
import { drawnLandscape, type SceneLandscape } from "./scene";

export function SceneArt(props: { landscape: SceneLandscape; small?: boolean }) {
  const season = useSeason();
  const drawn = drawnLandscape(props.landscape, season);
  if (!drawn) return null;
  const classes = `zv-cardscape zv-scene-${props.landscape}${props.small ? " zv-server-art" : ""}`;
  return (
    <div class={classes} aria-hidden="true" data-drawn={drawn}>
      <Skyline scene={drawn} />
    </div>
  );
}
