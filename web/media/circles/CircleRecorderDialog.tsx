// The dialog of the video circle recorder: the round camera preview, the
// timer and the controls. Everything it records goes through CircleRecorder;
// the dialog only shows its state and forwards the user's choices.
import "./circles.css";
import { useEffect, useRef, useState } from "preact/hooks";
import { TokenStore } from "../../net/tokens.ts";
import { AttachmentDialog } from "../dialogs/AttachmentDialog.tsx";
import { conformVideoCircle } from "../video/circle.ts";
import { probeVideo } from "../video/probe.ts";
import { captureLock } from "./captureLock.ts";
import { CircleRecorder, type CircleReady, type CircleRecorderDeps, type CircleRecorderState } from "./recorder.ts";

export interface CircleRecorderControl {
  /** The end of a hold: stops the recording (or cancels before it started). */
  release(): void;
  cancel(): void;
  /** A hold becomes a normal recording that "Готово" finishes. */
  lock(): void;
}

export interface CircleRecorderDialogProps {
  /** Started by holding the record button. */
  held?: boolean;
  disabled?: boolean;
  onReady(ready: CircleReady): void;
  /** Closed without a recording; `message` says why when it closed by itself or failed. */
  onClose(message: string): void;
  /** Receives the control for the record button while the dialog is open. */
  control?: (control: CircleRecorderControl | null) => void;
  deps?: CircleRecorderDeps;
}

export function browserCircleDeps(): CircleRecorderDeps {
  return {
    media: navigator.mediaDevices,
    Recorder: (globalThis as { MediaRecorder?: CircleRecorderDeps["Recorder"] }).MediaRecorder as CircleRecorderDeps["Recorder"],
    makeStream: (tracks) => new MediaStream(tracks),
    lock: captureLock,
    conform: conformVideoCircle,
    probe: probeVideo,
    newId: () => crypto.randomUUID(),
  };
}

const timerText = (ms: number) => {
  const s = Math.min(60, Math.floor(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
};

export function CircleRecorderDialog(props: CircleRecorderDialogProps) {
  const [held, setHeld] = useState(props.held === true);
  const [state, setState] = useState<CircleRecorderState | null>(null);
  const preview = useRef<HTMLVideoElement>(null);
  const latest = useRef(props);
  latest.current = props;
  const [recorder] = useState(
    () =>
      new CircleRecorder(props.deps ?? browserCircleDeps(), {
        held: props.held === true,
        onChange: (s) => setState(s),
        onReady: (ready) => latest.current.onReady(ready),
      }),
  );

  useEffect(() => {
    void recorder.open();
    props.control?.({
      release: () => recorder.finish(),
      cancel: () => recorder.cancel(),
      lock: () => setHeld(false),
    });
    const cancel = () => recorder.cancel();
    const onHidden = () => document.visibilityState === "hidden" && cancel();
    document.addEventListener("visibilitychange", onHidden);
    window.addEventListener("blur", cancel);
    window.addEventListener("pagehide", cancel);
    window.addEventListener("popstate", cancel);
    const offToken = TokenStore.subscribe(cancel);
    return () => {
      props.control?.(null);
      document.removeEventListener("visibilitychange", onHidden);
      window.removeEventListener("blur", cancel);
      window.removeEventListener("pagehide", cancel);
      window.removeEventListener("popstate", cancel);
      offToken();
      recorder.cancel();
    };
  }, []);

  useEffect(() => {
    if (props.disabled) recorder.cancel();
  }, [props.disabled]);

  // A closed recorder closes the dialog; the reason, if any, goes to the composer.
  useEffect(() => {
    if (state?.phase === "closed") latest.current.onClose(state.message);
  }, [state?.phase]);

  useEffect(() => {
    const el = preview.current;
    if (!el) return;
    if (el.srcObject !== (state?.stream ?? null)) el.srcObject = state?.stream ?? null;
    if (state?.stream) el.play().catch(() => {});
  }, [state?.stream]);

  const phase = state?.phase ?? "opening";
  // The recorder's "closed" state closes the dialog.
  const close = () => recorder.cancel();
  const overlay =
    phase === "recording" || phase === "processing" ? (
      <span class="circle-recorder-timer">{timerText(state!.elapsedMs)}</span>
    ) : phase === "preview" ? (
      "До 60 секунд"
    ) : phase === "failed" ? null : (
      "Подготавливаем видео…"
    );
  return (
    <AttachmentDialog label="Запись видеосообщения" variant="sheet" onClose={close} passive={held}>
      <div class="circle-recorder" data-phase={phase}>
        <h2>Видеосообщение</h2>
        <div class="circle-recorder-preview">
          <video ref={preview} muted playsInline autoPlay class={state?.facing === "user" ? "mirrored" : ""} />
          {overlay && <div class="circle-recorder-overlay">{overlay}</div>}
        </div>
        {phase === "failed" ? (
          <p class="circle-recorder-error" role="alert">
            {state!.message}
          </p>
        ) : (
          <p class="circle-recorder-hint">
            {phase === "recording" && !held ? "Нажмите «Готово», чтобы посмотреть запись" : "Кружочек появится в чате перед отправкой"}
          </p>
        )}
        {held ? (
          <div class="circle-recorder-actions" aria-hidden="true">
            <span>← Отмена</span>
            <span>↑ Закрепить</span>
          </div>
        ) : (
          <div class="circle-recorder-actions">
            {phase === "preview" && (
              <button type="button" class="primary" onClick={() => void recorder.start()}>
                Начать запись
              </button>
            )}
            {phase === "recording" && (
              <button type="button" class="primary" onClick={() => recorder.finish()}>
                Готово
              </button>
            )}
            {phase === "preview" && state!.canSwitch && (
              <button type="button" aria-label="Переключить камеру" title="Переключить камеру" onClick={() => void recorder.switchCamera()}>
                {state!.facing === "user" ? "Основная" : "Фронтальная"}
              </button>
            )}
            <button type="button" onClick={close}>
              Отмена
            </button>
            <button type="button" aria-label="Закрыть запись" title="Закрыть запись" onClick={close}>
              ✕
            </button>
          </div>
        )}
      </div>
    </AttachmentDialog>
  );
}
