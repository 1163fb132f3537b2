// The composer's record button and what it records: the circle recorder
// dialog and the pending circle with its poster, sent as a message of its own
// (the text and files stay in the draft).
import { useEffect, useRef, useState } from "preact/hooks";
import { AccountGuard, errorText, sendChatMessage, type ChatMessage } from "../../net";
import { uploadVideoCircle } from "../../media/circles/api.ts";
import { CircleRecorderDialog, type CircleRecorderControl } from "../../media/circles/CircleRecorderDialog.tsx";
import { drawCirclePoster } from "../../media/circles/composerPoster.ts";
import { CIRCLE_MAX_MS, CIRCLE_RECORDING_MAX_BYTES, CIRCLE_TEXTS } from "../../media/circles/limits.ts";
import { RecordModeSwitch, type RecorderHandle } from "../../media/circles/RecordModeSwitch.tsx";
import { VideoCirclePlayer } from "../../media/circles/VideoCirclePlayer.tsx";
import type { CircleReady } from "../../media/circles/recorder.ts";
import type { ComposerScope } from "./composer";
import { ThreadSendFailed, type ThreadSend } from "../../media/voice/composerVoice.tsx";

export const CIRCLE_NOT_CONFIRMED = "Сервер не подтвердил видеосообщение";
export const CIRCLE_NOT_SENT = "Видеосообщение не отправлено";

export interface PendingCircle {
  file: File;
  durationMs: number;
  attachmentId: string | null;
}

/** A recording the composer takes: 1 byte to the cap, a whole 1 to 60,000 ms. */
export function acceptsCircle(ready: CircleReady): boolean {
  const { file, durationMs } = ready;
  return file.size >= 1 && file.size <= CIRCLE_RECORDING_MAX_BYTES && Number.isInteger(durationMs) && durationMs >= 1 && durationMs <= CIRCLE_MAX_MS;
}

/**
 * Uploads the pending circle once (the id is kept for a repeat) and sends it;
 * the answer must be a message of this chat carrying the same circle.
 */
export async function sendPendingCircle(scope: ComposerScope, pending: PendingCircle, remember: (id: string) => void, through?: ThreadSend): Promise<ChatMessage | null> {
  let id = pending.attachmentId;
  if (id === null) {
    id = (await uploadVideoCircle(pending.file, scope)).attachment_id!;
    remember(id);
  }
  if (through) {
    await through({ video_circle_attachment_id: id }).catch((failure: unknown) => {
      throw new ThreadSendFailed(failure);
    });
    return null;
  }
  const message = await sendChatMessage(scope, { video_circle_attachment_id: id });
  const circle = message.video_circle;
  if (!circle || typeof circle.attachment_id !== "string" || circle.attachment_id.toLowerCase() !== id.toLowerCase()) throw new Error(CIRCLE_NOT_CONFIRMED);
  return message;
}

export interface RecordToolsProps {
  scope: ComposerScope;
  disabled: boolean;
  onSent?(message: ChatMessage): void;
  /** The voice recorder the switch holds in voice mode. */
  voice?: RecorderHandle | null;
  /** A voice note is pending or recording: no circle meanwhile. */
  voiceActive?: boolean;
  /** The voice recording ended: the switch resets. */
  voiceRecording?: boolean;
  /** Thread mode: the circle goes out as a reply of the thread. */
  threadSend?: ThreadSend;
}

export function RecordTools({ scope, disabled, onSent, voice = null, voiceActive = false, voiceRecording = false, threadSend }: RecordToolsProps) {
  const [dialog, setDialog] = useState<{ held: boolean } | null>(null);
  const [pending, setPending] = useState<PendingCircle | null>(null);
  const [poster, setPoster] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState("");
  const control = useRef<CircleRecorderControl | null>(null);
  const mounted = useRef(true);
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );

  // The pending circle's poster, drawn once, released with it.
  useEffect(() => {
    if (!pending) return;
    const controller = new AbortController();
    let url: string | null = null;
    void drawCirclePoster(pending.file, controller.signal).then((blob) => {
      if (!blob || controller.signal.aborted) return;
      url = URL.createObjectURL(blob);
      setPoster(url);
    });
    return () => {
      controller.abort();
      if (url) URL.revokeObjectURL(url);
      setPoster(null);
    };
  }, [pending?.file]);

  const circle: RecorderHandle = {
    begin: () => {
      if (disabled || pending || dialog) return;
      if (voiceActive) return setNotice(CIRCLE_TEXTS.busy);
      setNotice("");
      setDialog({ held: true });
    },
    release: () => control.current?.release(),
    cancel: () => control.current?.cancel(),
    lock: () => control.current?.lock(),
  };

  const ready = (recording: CircleReady) => {
    setDialog(null);
    if (!acceptsCircle(recording)) return;
    setPending({ file: recording.file, durationMs: recording.durationMs, attachmentId: null });
  };

  const send = () => {
    if (!pending || busy || disabled) return;
    const snapshot = AccountGuard.snapshot();
    const current = () => mounted.current && AccountGuard.isCurrent(snapshot);
    setBusy(true);
    setNotice("");
    sendPendingCircle(scope, pending, (id) => current() && setPending((p) => p && p.file === pending.file ? { ...p, attachmentId: id } : p), threadSend).then(
      (message) => {
        if (!current()) return;
        setBusy(false);
        setPending(null);
        if (message) onSent?.(message);
      },
      (error: unknown) => {
        if (!current()) return;
        setBusy(false);
        if (error instanceof ThreadSendFailed) return;
        setNotice(errorText(error, CIRCLE_NOT_SENT) + ". Черновик сохранён. Перед повтором проверьте историю.");
      },
    );
  };

  return (
    <>
      <RecordModeSwitch disabled={disabled || busy || pending !== null} voice={voice} circle={circle} recording={dialog !== null || voiceRecording} />
      <button
        type="button"
        class="composer-attach composer-circle"
        aria-label="Записать видеосообщение"
        title="Видеокружочек"
        disabled={disabled || busy || pending !== null || dialog !== null}
        onClick={() => {
          if (voiceActive) return setNotice(CIRCLE_TEXTS.busy);
          setNotice("");
          setDialog({ held: false });
        }}
      >
        ◯
      </button>
      {dialog && (
        <CircleRecorderDialog
          held={dialog.held}
          disabled={disabled}
          onReady={ready}
          onClose={(message) => {
            setDialog(null);
            if (message) setNotice(message);
          }}
          control={(c) => (control.current = c)}
        />
      )}
      {(pending || notice) && (
        <div class="circle-pending" {...(pending ? { role: "group", "aria-label": "Предпросмотр кружочка" } : {})}>
          {pending && <VideoCirclePlayer local={{ file: pending.file, durationMs: pending.durationMs, posterUrl: poster }} strict={false} />}
          <div>
            {pending && <p class="circle-pending-title">Предпросмотр кружочка</p>}
            {notice && (
              <p class="composer-notice" role="alert">
                {notice}
              </p>
            )}
            {pending && (
              <div class="circle-pending-actions">
                <button type="button" class="primary" disabled={busy || disabled} onClick={send}>
                  {busy ? "Отправляем…" : "Отправить"}
                </button>
                <button type="button" disabled={busy} onClick={() => (setPending(null), setNotice(""))}>
                  Удалить
                </button>
              </div>
            )}
          </div>
        </div>
      )}
    </>
  );
}
