// The composer's record button: a press switches between voice notes and
// video circles, a hold records the current kind, and while holding a swipe
// left cancels and a swipe up locks the recording.
import { Circle, Mic } from "lucide-preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { readRecordMode, storeRecordMode, type RecordMode } from "./limits.ts";

export const HOLD_MS = 280;
export const CANCEL_PX = 80;
export const LOCK_PX = 70;

/** What each recorder offers the switch. */
export interface RecorderHandle {
  begin(): void;
  release(): void;
  cancel(): void;
  lock(): void;
}

export interface RecordModeSwitchProps {
  disabled?: boolean;
  voice: RecorderHandle | null;
  circle: RecorderHandle;
  /** False once the recording ended: the switch resets. */
  recording: boolean;
  onMode?(mode: RecordMode): void;
}

type Gesture = { phase: "idle" } | { phase: "pressed"; x: number; y: number } | { phase: "holding" | "locked"; x: number; y: number };

export function RecordModeSwitch(props: RecordModeSwitchProps) {
  const [mode, setMode] = useState<RecordMode>(readRecordMode);
  const [gesture, setGesture] = useState<Gesture>({ phase: "idle" });
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const live = useRef({ gesture, mode, props });
  live.current = { gesture, mode, props };
  const handle = () => (live.current.mode === "circle" ? live.current.props.circle : live.current.props.voice);

  const clearTimer = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => clearTimer, []);

  const toggle = () => {
    const next: RecordMode = live.current.mode === "circle" ? "voice" : "circle";
    storeRecordMode(next);
    setMode(next);
    props.onMode?.(next);
  };

  const begin = (x: number, y: number) => {
    clearTimer();
    const recorder = handle();
    if (!recorder) return setGesture({ phase: "idle" });
    setGesture({ phase: "holding", x, y });
    recorder.begin();
  };

  // The recording ended (sent, cancelled or failed): back to a plain button.
  useEffect(() => {
    if (!props.recording && (gesture.phase === "holding" || gesture.phase === "locked")) setGesture({ phase: "idle" });
  }, [props.recording]);

  useEffect(() => {
    if (props.disabled && gesture.phase !== "idle") {
      clearTimer();
      if (gesture.phase !== "pressed") handle()?.cancel();
      setGesture({ phase: "idle" });
    }
  }, [props.disabled]);

  const up = () => {
    const g = live.current.gesture;
    clearTimer();
    if (g.phase === "pressed") {
      setGesture({ phase: "idle" });
      toggle();
    } else if (g.phase === "holding") {
      setGesture({ phase: "idle" });
      handle()?.release();
    }
  };

  const move = (x: number, y: number) => {
    const g = live.current.gesture;
    if (g.phase !== "holding") return;
    const dx = x - g.x;
    const dy = y - g.y;
    if (-dx > CANCEL_PX && Math.abs(dx) > Math.abs(dy)) {
      setGesture({ phase: "idle" });
      handle()?.cancel();
    } else if (-dy > LOCK_PX && Math.abs(dy) > Math.abs(dx)) {
      setGesture({ ...g, phase: "locked" });
      handle()?.lock();
    }
  };

  const title = mode === "voice" ? "Удерживайте для записи, нажмите — переключить на кружок" : "Удерживайте для записи, нажмите — переключить на голосовое";
  return (
    <div class="record-switch" data-mode={mode} data-gesture={gesture.phase}>
      {/* The voice recorder shows its own hints and, once locked, its finish and cancel buttons. */}
      <button
        type="button"
        class="composer-attach record-switch-button"
        aria-label={title}
        title={title}
        disabled={props.disabled}
        onPointerDown={(e) => {
          if (e.button !== 0 || props.disabled || live.current.gesture.phase !== "idle") return;
          try {
            e.currentTarget.setPointerCapture(e.pointerId);
          } catch {
            // Without the capture the hold still ends at its pointer up on the button.
          }
          const { clientX: x, clientY: y } = e;
          setGesture({ phase: "pressed", x, y });
          timer.current = setTimeout(() => begin(x, y), HOLD_MS);
        }}
        onPointerMove={(e) => move(e.clientX, e.clientY)}
        onPointerUp={up}
        onPointerCancel={() => {
          const g = live.current.gesture;
          clearTimer();
          if (g.phase === "pressed") return setGesture({ phase: "idle" });
          if (g.phase !== "holding") return;
          // A lost pointer keeps a circle running (locked) but drops a voice note.
          if (live.current.mode === "circle") {
            setGesture({ ...g, phase: "locked" });
            handle()?.lock();
          } else {
            setGesture({ phase: "idle" });
            handle()?.cancel();
          }
        }}
        onKeyDown={(e) => {
          if (props.disabled) return;
          if (e.key === "ArrowLeft" || e.key === "ArrowRight") {
            e.preventDefault();
            if (live.current.gesture.phase === "idle") toggle();
          } else if ((e.key === "Enter" || e.key === " ") && !e.repeat && live.current.gesture.phase === "idle") {
            e.preventDefault();
            begin(0, 0);
          }
        }}
        onKeyUp={(e) => {
          if (e.key === "Enter" || e.key === " ") {
            e.preventDefault();
            up();
          }
        }}
        onClick={(e) => e.preventDefault()}
      >
        {mode === "voice" ? <Mic size={18} aria-hidden="true" /> : <Circle size={18} aria-hidden="true" />}
      </button>
    </div>
  );
}
