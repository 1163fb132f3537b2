// Views read the engine through this hook; it re-renders on every state change.
import { useEffect, useState } from "preact/hooks";
import type { CallEngine } from "./engine.ts";
import type { AudioSettings, CallEngineState } from "./types.ts";

export interface CallView {
  state: CallEngineState;
  audio: AudioSettings;
}

export function useCallState(engine: CallEngine): CallView {
  const [view, setView] = useState<CallView>(() => ({ state: engine.state, audio: engine.audio }));
  useEffect(() => {
    setView({ state: engine.state, audio: engine.audio });
    return engine.subscribe((state, audio) => setView({ state, audio }));
  }, [engine]);
  return view;
}
