// The composer's voice note: a recording handed over by the recorder waits
// as a draft until "Отправить голосовое" uploads it once (the id is kept for
// a retry) and sends it as a message of its own; text and files stay.
import { useEffect, useRef, useState } from "preact/hooks";
import { apiRequest } from "../../net/api";
import { errorText } from "../../net/errors";
import { pathId } from "../../net/ids";
import { readMessage, type ChatMessage } from "../../net/messageRecord";
import { AccountGuard } from "../../net/tokens";
import { isAbortError } from "../../net/abort";
import { VOICE_NOTE_MAX_BYTES } from "./chunks";
import { DraftVoiceNote } from "./player";
import { readVoiceNote, VOICE_MAX_DURATION_MS } from "./record";
import type { VoiceRecording } from "./recorder";
import { uploadVoiceNote, type VoiceChat } from "./transfer";

export const VOICE_DRAFT_NOTE = "Голосовое отправится отдельно. Текст и файлы останутся в черновике.";
export const VOICE_NOT_CONFIRMED = "Сервер не подтвердил голосовое сообщение";
export const VOICE_NOT_SENT = "Голосовое не отправлено";
export const VOICE_DRAFT_KEPT = ". Черновик сохранён. Перед повтором проверьте историю.";

export type VoiceScope = { channelId: string } | { conversationId: string };

export interface PendingVoice {
  file: File;
  durationMs: number;
  /** Set once uploaded, so a retry sends the same note. */
  attachmentId: string | null;
}

/** A recording the composer takes: 1 byte to 8 MiB, a whole number of ms from 1 to 300,000. */
export function acceptsRecording(recording: VoiceRecording): boolean {
  const { file, durationMs } = recording;
  return (
    file instanceof Blob &&
    file.size >= 1 &&
    file.size <= VOICE_NOTE_MAX_BYTES &&
    Number.isSafeInteger(durationMs) &&
    durationMs >= 1 &&
    durationMs <= VOICE_MAX_DURATION_MS
  );
}

const chatOf = (scope: VoiceScope): VoiceChat =>
  "channelId" in scope ? { channel_id: scope.channelId } : { conversation_id: scope.conversationId };

/**
 * Uploads the draft once and sends it; the answer must be a message of this
 * chat carrying the same note.
 */
export async function sendVoiceDraft(
  scope: VoiceScope,
  draft: PendingVoice,
  uploaded: (attachmentId: string) => void,
  signal?: AbortSignal,
  through?: ThreadSend,
): Promise<ChatMessage | null> {
  let id = draft.attachmentId;
  if (id === null) {
    id = (await uploadVoiceNote(draft.file, chatOf(scope), signal)).attachment_id;
    uploaded(id);
  }
  if (through) {
    // The thread confirms the reply through its receipt and shows its own refusals.
    await through({ voice_attachment_id: id }).catch((failure: unknown) => {
      throw new ThreadSendFailed(failure);
    });
    return null;
  }
  const channel = "channelId" in scope;
  const path = channel ? `/channels/${pathId(scope.channelId)}/messages` : `/social/conversations/${pathId(scope.conversationId)}/messages`;
  const answer = await apiRequest(path, { method: "POST", body: JSON.stringify({ voice_attachment_id: id }), signal });
  const message = readMessage(answer, channel ? "channel" : "conversation");
  const place = channel ? message?.channel_id : message?.conversation_id;
  const wanted = channel ? scope.channelId : scope.conversationId;
  const note = readVoiceNote(message?.voice_note);
  if (!message || place?.toLowerCase() !== wanted.toLowerCase() || note?.attachment_id.toLowerCase() !== id.toLowerCase()) {
    throw new Error(VOICE_NOT_CONFIRMED);
  }
  return message;
}

/** A thread's send path: resolves once the reply is confirmed. */
export type ThreadSend = (body: Record<string, unknown>) => Promise<void>;

/** The thread refused or could not confirm the note; the thread panel says why. */
export class ThreadSendFailed extends Error {
  constructor(readonly failure: unknown) {
    super(failure instanceof Error ? failure.message : "");
  }
}

export interface ComposerVoice {
  pending: PendingVoice | null;
  recording: boolean;
  busy: boolean;
  error: string;
  /** For the composition's fingerprint. */
  fingerprint: unknown;
  setRecording(active: boolean): void;
  accept(recording: VoiceRecording): void;
  send(): void;
  remove(): void;
}

export function useComposerVoice(scope: VoiceScope, onSent?: (message: ChatMessage) => void, through?: ThreadSend): ComposerVoice {
  const [pending, setPending] = useState<PendingVoice | null>(null);
  const [recording, setRecording] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const live = useRef({ mounted: true, pending, onSent, controller: null as AbortController | null });
  live.current.pending = pending;
  live.current.onSent = onSent;

  useEffect(() => {
    live.current.mounted = true;
    return () => {
      live.current.mounted = false;
      live.current.controller?.abort();
    };
  }, []);

  const send = () => {
    const draft = live.current.pending;
    if (draft === null || busy) return;
    const snapshot = AccountGuard.snapshot();
    const current = () => live.current.mounted && AccountGuard.isCurrent(snapshot) && live.current.pending?.file === draft.file;
    const controller = new AbortController();
    live.current.controller = controller;
    setBusy(true);
    setError("");
    sendVoiceDraft(
      scope,
      draft,
      (attachmentId) => {
        if (current()) setPending((p) => (p && p.file === draft.file ? { ...p, attachmentId } : p));
      },
      controller.signal,
      through,
    ).then(
      (message) => {
        if (!current()) return;
        setBusy(false);
        setPending(null);
        if (message) live.current.onSent?.(message);
      },
      (failure: unknown) => {
        if (!live.current.mounted) return;
        setBusy(false);
        if (!current() || isAbortError(failure) || failure instanceof ThreadSendFailed) return;
        setError(errorText(failure, VOICE_NOT_SENT) + VOICE_DRAFT_KEPT);
      },
    );
  };

  return {
    pending,
    recording,
    busy,
    error,
    fingerprint: pending && [pending.file.size, pending.durationMs, pending.attachmentId],
    setRecording,
    accept: (recorded) => {
      if (!acceptsRecording(recorded)) return;
      setError("");
      setPending({ file: recorded.file, durationMs: recorded.durationMs, attachmentId: null });
    },
    send,
    remove: () => {
      if (busy) return;
      setError("");
      setPending(null);
    },
  };
}

export function ComposerVoiceDraft(props: { voice: ComposerVoice; disabled?: boolean }) {
  const { pending, busy, error } = props.voice;
  if (pending === null) return null;
  return (
    <div class="composer-voice-draft" aria-label="Голосовое сообщение">
      <DraftVoiceNote file={pending.file} durationMs={pending.durationMs} />
      <button
        type="button"
        class="composer-voice-action composer-voice-send"
        disabled={busy || props.disabled}
        onClick={props.voice.send}
      >
        {busy ? "Отправляем…" : "Отправить голосовое"}
      </button>
      <button type="button" class="composer-voice-action" disabled={busy} onClick={props.voice.remove}>
        Удалить запись
      </button>
      <p class="composer-voice-draft-note">{VOICE_DRAFT_NOTE}</p>
      {error && (
        <p class="composer-notice" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
