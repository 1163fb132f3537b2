// The open community's scene, read again on "zv:scene" and on window focus.
import { useEffect, useReducer, useRef } from "preact/hooks";
import { DEFAULT_SCENE, SceneApi, type SpaceScene } from "./scene";

export interface SceneReader {
  read(spaceId: string, signal: AbortSignal): Promise<SpaceScene | null>;
}

const serverReader: SceneReader = { read: (spaceId, signal) => SceneApi.read(spaceId, signal) };

/**
 * The last accepted scene of `spaceId`, or the default. A failed read or an
 * answer with unknown values leaves what was accepted before.
 */
export function useSpaceScene(spaceId: string | null, reader: SceneReader = serverReader): SpaceScene {
  const accepted = useRef(new Map<string, SpaceScene>());
  const [, accept] = useReducer((n: number) => n + 1, 0);
  const [tick, bump] = useReducer((n: number) => n + 1, 0);

  useEffect(() => {
    const again = () => bump(undefined);
    window.addEventListener("zv:scene", again);
    window.addEventListener("focus", again);
    return () => {
      window.removeEventListener("zv:scene", again);
      window.removeEventListener("focus", again);
    };
  }, []);

  useEffect(() => {
    if (!spaceId) return;
    const controller = new AbortController();
    reader.read(spaceId, controller.signal).then(
      (scene) => {
        if (controller.signal.aborted || !scene) return;
        accepted.current.set(spaceId, scene);
        accept(undefined);
      },
      () => {
        // the scene is decoration: a failure keeps the last one
      },
    );
    return () => controller.abort();
  }, [spaceId, tick, reader]);

  return (spaceId && accepted.current.get(spaceId)) || DEFAULT_SCENE;
}
