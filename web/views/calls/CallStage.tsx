// Which of the call's streams the workspace shows, and the viewer that shows it.
import { useEffect, useState } from "preact/hooks";
import type { CallEngineState, ScreenShare } from "./engine";
import { ScreenShareViewer } from "./ScreenShareViewer";
import { useWorkspaceCallsContext } from "./useWorkspaceCalls";

/**
 * The stream on view: none outside a connected call; a pending watch's participant
 * once their stream is listed; else the current one while it exists, else the local
 * one, else the first.
 */
export function chooseShownStream(
  state: Pick<CallEngineState, "connected" | "screenShares">,
  currentId: string | null,
  pendingWatch: string | null = null,
): ScreenShare | null {
  if (!state.connected || state.screenShares.length === 0) return null;
  const watched = pendingWatch === null ? undefined : state.screenShares.filter((s) => s.participantIdentity === pendingWatch);
  if (watched && watched.length > 0) return watched.find((s) => s.source === "screen") ?? watched[0];
  return state.screenShares.find((s) => s.id === currentId) ?? state.screenShares.find((s) => s.isLocal) ?? state.screenShares[0];
}

/** The viewer above the content while a stream is on view; hidden until a new stream comes. */
export function CallStage() {
  const calls = useWorkspaceCallsContext();
  const [currentId, setCurrentId] = useState<string | null>(null);
  const [hiddenFor, setHiddenFor] = useState<string | null>(null);
  const [focused, setFocused] = useState(false);
  const state = calls?.state;
  const pending = calls?.pendingWatch ?? null;
  const shown = state ? chooseShownStream(state, currentId, pending) : null;
  const streams = state?.connected ? state.screenShares.map((s) => s.id).join(",") : "";
  useEffect(() => {
    if (shown?.id !== currentId) setCurrentId(shown?.id ?? null);
    // The watched stream is on view: it stays the current one, even if hidden before.
    if (shown && pending !== null && shown.participantIdentity === pending) {
      setHiddenFor(null);
      calls?.watchShown();
    }
  }, [shown?.id, pending]);
  useEffect(() => {
    if (streams === "") setFocused(false);
  }, [streams]);
  if (!calls || !shown || hiddenFor === streams) return null;
  return (
    <div class={"sv-stage" + (focused ? " focused" : "")}>
      <ScreenShareViewer
        share={shown}
        focused={focused}
        onToggleFocus={() => setFocused(!focused)}
        onClose={() => {
          setFocused(false);
          setHiddenFor(streams);
        }}
        requestQuality={(level) => calls.engine.setShareQuality(shown.id, level)}
      />
    </div>
  );
}
