// The hidden container of the other participants' audio elements.
import { useEffect, useRef } from "preact/hooks";
import type { CallEngine } from "./engine.ts";

export function CallAudioRoot({ engine }: { engine: CallEngine }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    engine.setAudioRoot(ref.current);
    return () => engine.setAudioRoot(null);
  }, [engine]);
  return <div ref={ref} class="call-audio-root" hidden aria-hidden="true" />;
}
