// The hold-to-record button of a voice note: press and hold to record,
// release to finish, slide left to cancel, slide up to lock (then two
// buttons finish or cancel). The mode switch of the composer can drive the
// same recorder through its handle.
import "./voice.css";
import { Mic } from "lucide-preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { clockText } from "./player";
import { CONNECTING_TEXT, VoiceRecorderController, type VoiceRecorderState, type VoiceRecording } from "./recorder";

export const HOLD_TO_RECORD = "Удерживайте для записи голосового сообщения";
export const CANCEL_RECORDING = "Отменить запись голосового сообщения";
/** A slide this far to the left cancels, this far up locks (each dominating the other axis). */
export const CANCEL_SLIDE_PX = 80;
export const LOCK_SLIDE_PX = 70;

export interface VoiceRecorderHandle {
  begin(): void;
  release(): void;
  cancel(): void;
  lock(): void;
  readonly state: VoiceRecorderState;
}

export interface VoiceRecorderProps {
  onReady(recording: VoiceRecording): void;
  disabled?: boolean;
  /** Told when a recording starts and when it ends. */
  onActive?(active: boolean): void;
  /** Filled with the recorder's handle for a switch that drives it. */
  handleRef?: { current: VoiceRecorderHandle | null };
  /** False when another control (the mode switch) holds the button. */
  showButton?: boolean;
}

/** Whether a slide from the press point cancels or locks the recording. */
export function slideAction(dx: number, dy: number): "cancel" | "lock" | null {
  if (-dx > CANCEL_SLIDE_PX && Math.abs(dx) > Math.abs(dy)) return "cancel";
  if (-dy > LOCK_SLIDE_PX && Math.abs(dy) > Math.abs(dx)) return "lock";
  return null;
}

export function VoiceRecorder(props: VoiceRecorderProps) {
  const latest = useRef(props);
  latest.current = props;
  const [controller] = useState(() => new VoiceRecorderController((recording) => latest.current.onReady(recording)));
  const [state, setState] = useState(controller.state);
  const press = useRef<{ x: number; y: number } | null>(null);

  useEffect(() => {
    const off = controller.subscribe(() => setState(controller.state));
    return () => {
      off();
      controller.dispose();
    };
  }, [controller]);

  const active = state.status !== "idle";
  useEffect(() => {
    latest.current.onActive?.(active);
  }, [active]);

  useEffect(() => {
    if (props.disabled && active) void controller.cancel();
  }, [props.disabled, active]);

  if (props.handleRef) {
    props.handleRef.current = {
      begin: () => {
        if (!latest.current.disabled) controller.begin();
      },
      release: () => void controller.release(),
      cancel: () => void controller.cancel(),
      lock: () => controller.lock(),
      get state() {
        return controller.state;
      },
    };
  }

  const begin = () => {
    if (props.disabled) return;
    controller.clearError();
    controller.begin();
  };

  const status =
    state.status === "starting" ? CONNECTING_TEXT : `Запись ${clockText(state.elapsedMs)} · отпустите для завершения`;

  return (
    <div class={active ? "voice-recorder active" : "voice-recorder"}>
      {active && (
        <div class="voice-recorder-panel" role="status">
          <span class="voice-recorder-dot" aria-hidden="true" />
          <span class="voice-recorder-status">{status}</span>
          {state.locked ? (
            <>
              <button type="button" class="voice-recorder-cancel-text" onClick={() => void controller.cancel()}>
                Отменить запись
              </button>
              <button type="button" class="voice-recorder-finish" onClick={() => void controller.release()}>
                Закончить запись
              </button>
            </>
          ) : (
            <>
              <span class="voice-recorder-hint">↑ Закрепить</span>
              <span class="voice-recorder-hint">← Отмена</span>
              <button
                type="button"
                class="voice-recorder-cancel"
                aria-label={CANCEL_RECORDING}
                title={CANCEL_RECORDING}
                onPointerDown={(e) => e.stopPropagation()}
                onClick={() => void controller.cancel()}
              >
                ×
              </button>
            </>
          )}
        </div>
      )}
      {state.error && (
        <p class="voice-recorder-error" role="alert">
          {state.error}
        </p>
      )}
      {props.showButton !== false && (
        <button
          type="button"
          class={active ? "composer-attach voice-record-button recording" : "composer-attach voice-record-button"}
          aria-label={HOLD_TO_RECORD}
          title={HOLD_TO_RECORD}
          aria-pressed={active}
          disabled={props.disabled === true && !active}
          onPointerDown={(e) => {
            if (e.button !== 0 || props.disabled) return;
            e.preventDefault();
            try {
              (e.currentTarget as Element).setPointerCapture(e.pointerId);
            } catch {
              // Without the capture a slide off the button still ends at its pointer up.
            }
            press.current = { x: e.clientX, y: e.clientY };
            begin();
          }}
          onPointerMove={(e) => {
            const from = press.current;
            if (!from || controller.state.locked) return;
            const action = slideAction(e.clientX - from.x, e.clientY - from.y);
            if (action === "cancel") {
              press.current = null;
              void controller.cancel();
            } else if (action === "lock") controller.lock();
          }}
          onPointerUp={() => {
            if (!press.current) return;
            press.current = null;
            if (!controller.state.locked) void controller.release();
          }}
          onPointerCancel={() => {
            if (!press.current) return;
            press.current = null;
            if (!controller.state.locked) void controller.cancel();
          }}
          onKeyDown={(e) => {
            if ((e.key === "Enter" || e.key === " ") && !e.repeat) {
              e.preventDefault();
              begin();
            }
          }}
          onKeyUp={(e) => {
            if ((e.key === "Enter" || e.key === " ") && !controller.state.locked) {
              e.preventDefault();
              void controller.release();
            }
          }}
          onContextMenu={(e) => e.preventDefault()}
        >
          <Mic size={18} aria-hidden="true" />
        </button>
      )}
    </div>
  );
}
