// The message input under a channel or a conversation. A plain text goes to
// the view's text handler (the socket path); a message with files goes out
// over HTTP once every file is uploaded. The tools for other rich messages
// (emoji, stickers, voice notes, polls, meet-ups, scheduling) plug into the
// tools seam as their features arrive.
import "./composer.css";
import { CalendarClock, Ellipsis, LoaderCircle, Paperclip, SendHorizontal, Smile, Sticker } from "lucide-preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { AccountGuard, MESSAGE_MAX_LENGTH, sendChatMessage, uploadAttachment, type ChatMessage } from "../../net";
import type { AccountSnapshot } from "../../net/tokens";
import { AttachmentList } from "./AttachmentList";
import { composeBody, sendFailureText, type ComposerScope } from "./composer";
import { AttachmentStagingSheet, type ChooseSource } from "../../media/staging/AttachmentStagingSheet";
import { ATTACHMENTS_PER_MESSAGE } from "../../media/preview/limits";
import { confirmSelection, SELECTION_PENDING, stageFiles, type PendingSelection } from "./attachments";
import { checkSelection } from "./uploadQueue";
import { ComposerTools } from "./slots";
import { ComposerVoiceDraft, useComposerVoice } from "../../media/voice/composerVoice";
import { ComposerPicker, insertPickedText, PICKER_TRIGGER, type PickerMode } from "../../media/emoji";
import { UploadQueue, type QueueState } from "./uploadQueue";
import type { ScheduledReceipt, ScheduledTarget } from "../../net/scheduled";
import { ScheduleDialog, type SchedulePreparation } from "../scheduled/ScheduleDialog";
import { RichPanel, RichTools, useRichDraft } from "../extras/ComposerExtras";
import { AttachmentDialog } from "../../media/dialogs/AttachmentDialog";

export interface ComposerProps {
  scope: ComposerScope;
  accountId: string;
  value: string;
  onValue(value: string): void;
  /** The socket path for a plain text. */
  onText(): void;
  /** A message the composer sent itself (over HTTP). */
  onSent?(message: ChatMessage): void;
  disabled?: boolean;
  placeholder: string;
  maxLength?: number;
  /** Put before the text of a message sent over HTTP (the reply prefix). */
  contentPrefix?: string;
  replyToMessageId?: string | null;
  /** An inactive composer counts as disabled and closes its pickers. */
  active?: boolean;
  /** Focus the input when this changes (a reply was chosen, say). */
  focusKey?: unknown;
  /** Blocks scheduling only; the same as `disabled` unless given. */
  schedulingDisabled?: boolean;
  /** Turns voice recording off (during a call, say). */
  voiceDisabled?: boolean;
  /** A message the server now holds in the personal queue. */
  onScheduled?(receipt: ScheduledReceipt, kind: ScheduledKindOfDraft): void;
  /** Thread mode: everything goes through the thread's `send`; no scheduling, no reply prefix. */
  thread?: ThreadComposerContext;
  /** Opens the personal queue of scheduled messages ("Отложенные сообщения"). */
  onOpenQueue?(): void;
}

/** What the thread panel gives the composer in thread mode. */
export interface ThreadComposerContext {
  root: { kind: "channel"; channel_id: string; root_message_id: string };
  threadId: string | null;
  /** Resolves once the reply is confirmed (possibly only after a manual check of its result). */
  send(body: Record<string, unknown>, replyTo: null, signal?: AbortSignal): Promise<void>;
  setDraftDirty(dirty: boolean): void;
}

export const THREAD_GONE = "Обсуждение больше недоступно";
export const THREAD_NO_SCHEDULING = "Отложенные сообщения недоступны в обсуждениях.";

/** What the scheduled draft was; this composer schedules text with its files. */
export type ScheduledKindOfDraft = "message";

export const DRAFT_CHANGED = "Черновик изменился";

interface OpenSchedule {
  epoch: number;
  identity: string;
  snapshot: AccountSnapshot;
  committed: boolean;
}

let composerInstances = 0;

const targetOf = (scope: ComposerScope): ScheduledTarget =>
  "channelId" in scope ? { kind: "channel", channel_id: scope.channelId } : { kind: "direct", conversation_id: scope.conversationId };

const MAX_ROWS_HEIGHT = 240;

export const WAIT_FOR_UPLOADS = "Дождитесь загрузки файлов";
export const RETRY_OR_REMOVE = "Повторите загрузку файлов или уберите их из сообщения";
const REPLACEMENT_PENDING = "Сначала добавьте или очистите текущий выбор вложений";

function useQueueState(queue: UploadQueue): QueueState {
  const [, rerender] = useState(0);
  useEffect(() => queue.subscribe(() => rerender((n) => n + 1)), [queue]);
  return queue.state;
}

const filesOf = (list: FileList | null | undefined): File[] => (list ? Array.from(list) : []);

export function Composer(props: ComposerProps) {
  const input = useRef<HTMLTextAreaElement>(null);
  const form = useRef<HTMLFormElement>(null);
  const compact = useCompact(form);
  const active = props.active !== false;
  const disabled = props.disabled === true || !active;
  const maxLength = props.maxLength ?? MESSAGE_MAX_LENGTH;
  const scope = props.scope;
  const [queue] = useState(() => new UploadQueue((file, signal) => uploadAttachment(scope, file, signal)));
  const files = useQueueState(queue);
  const [pending, setPending] = useState<PendingSelection | null>(null);
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState("");
  const [sheetOpen, setSheetOpen] = useState(false);
  const [sheetError, setSheetError] = useState("");
  const [picker, setPicker] = useState<PickerMode | null>(null);
  const [pickerError, setPickerError] = useState("");
  // The input's selection as last seen, where a picked emoji goes.
  const selection = useRef<{ start: number | null; end: number | null }>({ start: null, end: null });
  const caretAfter = useRef<number | null>(null);
  const chooser = useRef<HTMLInputElement>(null);
  const galleryChooser = useRef<HTMLInputElement>(null);
  const replacing = useRef<number | null>(null);
  const live = useRef({ mounted: true, value: props.value });
  live.current.value = props.value;
  const hasFiles = files.entries.length > 0;
  const [instance] = useState(() => ++composerInstances);
  const [schedule, setSchedule] = useState<OpenSchedule | null>(null);
  const threadSend = props.thread ? (body: Record<string, unknown>) => props.thread!.send(body, null) : undefined;
  const voice = useComposerVoice(scope, props.onSent, threadSend);
  const [moreOpen, setMoreOpen] = useState(false);
  const rich = useRichDraft();
  const hasRich = rich.mode !== null;
  // The composition epoch moves with everything a scheduled message would carry.
  const fingerprint = JSON.stringify([
    props.value,
    props.contentPrefix ?? "",
    props.replyToMessageId ?? null,
    files.entries.map((e) => [e.key, e.file.name, e.file.size, e.file.lastModified, e.status, e.record?.id ?? null]),
    voice.fingerprint,
    rich.fingerprint,
  ]);
  const epochState = useRef({ fingerprint, epoch: 0 });
  if (epochState.current.fingerprint !== fingerprint) epochState.current = { fingerprint, epoch: epochState.current.epoch + 1 };
  const epoch = epochState.current.epoch;
  // A selection emptied in the sheet blocks nothing.
  const hasPending = pending !== null && pending.files.length > 0;
  const canSend = !disabled && !busy && !voice.recording && !hasPending && files.ready && (props.value.trim() !== "" || hasFiles || hasRich);
  const schedulingDisabled = props.schedulingDisabled ?? disabled;
  const canSchedule =
    !schedulingDisabled && !disabled && !busy && !voice.recording && voice.pending === null && !hasPending && files.ready && (props.value.trim() !== "" || hasFiles || hasRich);

  // A dialog opened for another composition (or a composer gone inactive) closes; one that
  // has shown its receipt stays until the user is done with it.
  useEffect(() => {
    if (schedule && (!active || (!schedule.committed && schedule.epoch !== epoch))) setSchedule(null);
  }, [schedule, epoch, active]);

  const openSchedule = () => {
    if (!canSchedule) return;
    setNotice("");
    setSchedule({ epoch, identity: [instance, epoch, "message"].join(":"), snapshot: AccountGuard.snapshot(), committed: false });
  };

  const prepareSchedule = (opened: OpenSchedule) => async (): Promise<SchedulePreparation> => {
    if (epochState.current.epoch !== opened.epoch || !live.current.mounted || !AccountGuard.isCurrent(opened.snapshot)) throw new Error(DRAFT_CHANGED);
    const replyTo = props.replyToMessageId ?? null;
    const text = live.current.value.trim();
    // An answer carries the id of its message instead of the quoted prefix.
    const built = composeBody({ prefix: replyTo !== null ? "" : (props.contentPrefix ?? ""), text, attachmentIds: queue.state.attachments.map((a) => a.id), ...rich.body });
    if ("error" in built) throw new Error(built.error);
    const message = built.body;
    return replyTo !== null ? { message, reply_to_message_id: replyTo } : { message };
  };

  const committedSchedule = (receipt: ScheduledReceipt) => {
    if (!live.current.mounted) return;
    setSchedule((open) => open && { ...open, committed: true });
    queue.clear();
    rich.clear();
    props.onValue("");
    props.onScheduled?.(receipt, "message");
  };

  // Leaving the composer aborts every upload.
  useEffect(() => {
    live.current.mounted = true;
    return () => {
      live.current.mounted = false;
      queue.clear();
    };
  }, []);

  // The box grows with its text up to a limit.
  useLayoutEffect(() => {
    const el = input.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = Math.min(el.scrollHeight, MAX_ROWS_HEIGHT) + "px";
  }, [props.value]);

  useEffect(() => {
    if (props.focusKey !== undefined && props.focusKey !== null) input.current?.focus();
  }, [props.focusKey]);

  /** Files the user chose, dropped or pasted: checked, then staged. */
  const choose = (chosen: File[]) => {
    const replaceKey = replacing.current;
    replacing.current = null;
    if (disabled || busy || chosen.length === 0) return;
    const staged = stageFiles(files.entries.length, pending, chosen, replaceKey);
    if ("error" in staged) return sheetOpen ? setSheetError(staged.error) : setNotice(staged.error);
    setNotice("");
    setSheetError("");
    setPending(staged.selection);
    setSheetOpen(true);
  };

  /** Queues the selection under the names typed in the sheet; a refusal keeps it staged. */
  const confirm = () => {
    if (pending === null || busy) return;
    const error = confirmSelection(queue, pending);
    if (error) return setSheetError(error);
    setPending(null);
    setSheetError("");
    setSheetOpen(false);
  };

  const closeSheet = () => {
    setSheetOpen(false);
    setSheetError("");
    if (!hasPending) setPending(null);
  };

  const editPending = (change: (files: PendingSelection["files"]) => PendingSelection["files"]) => {
    setSheetError("");
    setPending((current) => current && { ...current, files: change(current.files) });
  };

  const replacePending = (key: number, file: File) => {
    const refused = checkSelection(0, [file]);
    if (refused) return setSheetError(refused);
    editPending((list) => list.map((p) => (p.key === key ? { ...p, file } : p)));
  };

  const chooseFrom = (source: ChooseSource) => {
    replacing.current = null;
    (source === "gallery" ? galleryChooser : chooser).current?.click();
  };

  // An inactive composer closes its sheet; the selection stays pending.
  useEffect(() => {
    if (!active) setSheetOpen(false);
  }, [active]);

  const threadContext = props.thread;
  const draftExists = props.value.trim() !== "" || hasFiles || hasPending || hasRich || voice.pending !== null;
  useEffect(() => threadContext?.setDraftDirty(draftExists), [threadContext, draftExists]);

  const startReplacement = (key: number) => {
    if (hasPending) return setNotice(REPLACEMENT_PENDING);
    replacing.current = key;
    const input = chooser.current;
    if (!input) return;
    input.multiple = false;
    input.click();
    input.multiple = true;
  };

  const submit = () => {
    if (disabled || busy || voice.recording || schedule !== null) return;
    if (hasPending) {
      setNotice(SELECTION_PENDING);
      setSheetOpen(true);
      return;
    }
    const thread = props.thread;
    if (thread && (!("channelId" in scope) || scope.channelId !== thread.root.channel_id)) return setNotice(THREAD_GONE);
    if (!hasFiles && !hasRich && !thread) {
      if (props.value.trim() === "") return;
      props.onText();
      return;
    }
    if (!hasFiles && !hasRich && props.value.trim() === "") return;
    if (!files.ready) return setNotice(files.uploading ? WAIT_FOR_UPLOADS : RETRY_OR_REMOVE);
    const built = composeBody({ prefix: props.contentPrefix ?? "", text: props.value, inThread: thread !== undefined, attachmentIds: files.attachments.map((a) => a.id), ...rich.body });
    if ("error" in built) return setNotice(built.error);
    const sentText = props.value;
    const snapshot = AccountGuard.snapshot();
    const current = () => live.current.mounted && AccountGuard.isCurrent(snapshot);
    setBusy(true);
    setNotice("");
    if (thread) {
      // The panel shows a refusal or an unknown outcome itself.
      thread.send(built.body, null).then(
        () => {
          if (!current()) return;
          queue.clear();
          setBusy(false);
          if (live.current.value === sentText) props.onValue("");
        },
        () => current() && setBusy(false),
      );
      return;
    }
    sendChatMessage(scope, built.body).then(
      (message) => {
        if (!current()) return;
        queue.clear();
        rich.clear();
        setBusy(false);
        props.onSent?.(message);
        if (live.current.value === sentText) props.onValue("");
      },
      (error: unknown) => {
        if (!current()) return;
        setBusy(false);
        setNotice(sendFailureText(error));
      },
    );
  };

  const rememberSelection = (el: HTMLTextAreaElement) => {
    selection.current = { start: el.selectionStart, end: el.selectionEnd };
  };
  useLayoutEffect(() => {
    const at = caretAfter.current;
    if (at === null || !input.current) return;
    caretAfter.current = null;
    input.current.setSelectionRange(at, at);
    selection.current = { start: at, end: at };
  });
  useEffect(() => {
    if (!active) {
      setPicker(null);
      setMoreOpen(false);
    }
  }, [active]);

  const pickText = (picked: string) => {
    const { start, end } = selection.current;
    const result = insertPickedText(live.current.value, picked, start, end, maxLength);
    caretAfter.current = result.caret;
    selection.current = { start: result.caret, end: result.caret };
    if (result.text === live.current.value) return;
    // Two picks before the next render must both land.
    live.current.value = result.text;
    props.onValue(result.text);
  };

  const sendSticker = (body: { sticker_id: string } | { custom_sticker_id: string }) => {
    if (busy || disabled) return;
    const snapshot = AccountGuard.snapshot();
    const current = () => live.current.mounted && AccountGuard.isCurrent(snapshot);
    setBusy(true);
    setPickerError("");
    if (props.thread) {
      props.thread.send(body, null).then(
        () => {
          if (!current()) return;
          setBusy(false);
          setPicker(null);
        },
        () => current() && setBusy(false),
      );
      return;
    }
    sendChatMessage(scope, body).then(
      (message) => {
        if (!current()) return;
        setBusy(false);
        setPicker(null);
        props.onSent?.(message);
        input.current?.focus();
      },
      (error: unknown) => {
        if (!current()) return;
        setBusy(false);
        const text = error instanceof Error && error.message ? error.message : "Стикер не отправлен";
        setPickerError(text + ". Проверьте историю перед повторной отправкой.");
      },
    );
  };

  const togglePicker = (mode: PickerMode) => {
    setPickerError("");
    setPicker((open) => (open === mode ? null : mode));
  };

  return (
    <>
      <AttachmentList
        entries={files.entries}
        onRemove={(key) => queue.remove(key)}
        onRetry={(key) => queue.retry(key)}
        // No file editor yet: the edit button stays hidden.
        canEdit={() => false}
        onEdit={startReplacement}
      />
      {sheetOpen && active && pending !== null && (
        <AttachmentStagingSheet
          entries={pending.files}
          caption={props.value}
          maxLength={maxLength}
          error={sheetError}
          busy={busy || disabled}
          remaining={ATTACHMENTS_PER_MESSAGE - (pending.replaceKey !== null ? files.entries.length - 1 : files.entries.length)}
          replacing={pending.replaceKey !== null}
          onClose={closeSheet}
          onChoose={chooseFrom}
          onRemove={(key) => editPending((list) => list.filter((p) => p.key !== key))}
          onClear={() => editPending(() => [])}
          onRename={(key, name) => editPending((list) => list.map((p) => (p.key === key ? { ...p, name } : p)))}
          onReplace={replacePending}
          onCaption={props.onValue}
          onConfirm={confirm}
        />
      )}
      {schedule && (
        <ScheduleDialog
          accountId={props.accountId}
          target={targetOf(scope)}
          capturedIdentity={schedule.identity}
          scopeEpoch={schedule.epoch}
          prepare={prepareSchedule(schedule)}
          onCommitted={committedSchedule}
          onClose={() => setSchedule(null)}
          disabled={schedulingDisabled}
        />
      )}
      <RichPanel draft={rich} disabled={disabled || busy} />
      <ComposerVoiceDraft voice={voice} disabled={disabled} />
      {notice && (
        <p class="composer-notice" role="alert">
          {notice}
        </p>
      )}
      <form
        ref={form}
        class={disabled ? "composer disabled" : "composer"}
        data-compact={compact ? "" : undefined}
        onSubmit={(e) => {
          e.preventDefault();
          submit();
        }}
        onDragOver={(e) => {
          if (!disabled && e.dataTransfer?.types.includes("Files")) e.preventDefault();
        }}
        onDrop={(e) => {
          if (!e.dataTransfer?.types.includes("Files")) return;
          e.preventDefault();
          choose(filesOf(e.dataTransfer.files));
        }}
      >
        <button
          type="button"
          class="composer-attach"
          aria-label="Прикрепить файлы"
          title="Прикрепить файлы"
          disabled={disabled || busy}
          onClick={() => {
            replacing.current = null;
            chooser.current?.click();
          }}
        >
          {busy ? <LoaderCircle size={18} class="spin" aria-hidden="true" /> : <Paperclip size={18} aria-hidden="true" />}
        </button>
        <input
          ref={chooser}
          type="file"
          multiple
          hidden
          aria-label="Выбор файлов"
          onChange={(e) => {
            const input = e.currentTarget;
            const chosen = filesOf(input.files);
            input.value = "";
            choose(chosen);
          }}
        />
        <input
          ref={galleryChooser}
          type="file"
          multiple
          hidden
          accept="image/*,video/*"
          aria-label="Выбор изображений"
          onChange={(e) => {
            const input = e.currentTarget;
            const chosen = filesOf(input.files);
            input.value = "";
            choose(chosen);
          }}
        />
        <ComposerTools
          scope={props.scope}
          disabled={disabled}
          onSent={props.onSent}
          voice={voice}
          voiceDisabled={disabled || busy || props.voiceDisabled === true}
          accountId={props.accountId}
          onDone={() => input.current?.focus()}
          threadSend={threadSend}
        />
        {picker && active && (
          <ComposerPicker
            mode={picker}
            accountId={props.accountId}
            channelId={"channelId" in scope ? scope.channelId : null}
            busy={busy}
            error={pickerError}
            sendDisabled={disabled}
            onEmoji={pickText}
            onSticker={(id) => sendSticker({ sticker_id: id })}
            onCustomSticker={(id) => sendSticker({ custom_sticker_id: id })}
            onClose={() => setPicker(null)}
          />
        )}
        {"channelId" in scope && !props.thread && <RichTools draft={rich} disabled={disabled || busy} />}
        {!props.thread && <button
          type="button"
          class="composer-attach composer-schedule"
          aria-label="Запланировать сообщение"
          title="Запланировать сообщение"
          disabled={!canSchedule}
          onClick={openSchedule}
        >
          <CalendarClock size={18} aria-hidden="true" />
        </button>}
        <button
          type="button"
          class="composer-attach composer-more"
          aria-label="Другие действия"
          title="Другие действия"
          aria-expanded={moreOpen}
          onClick={() => setMoreOpen((open) => !open)}
        >
          <Ellipsis size={18} aria-hidden="true" />
        </button>
        <textarea
          ref={input}
          class="composer-input"
          name="message"
          aria-label="Сообщение"
          rows={1}
          placeholder={props.placeholder}
          maxLength={maxLength}
          value={props.value}
          onInput={(e) => {
            rememberSelection(e.currentTarget);
            props.onValue(e.currentTarget.value);
          }}
          onSelect={(e) => rememberSelection(e.currentTarget)}
          onKeyUp={(e) => rememberSelection(e.currentTarget)}
          onBlur={(e) => rememberSelection(e.currentTarget)}
          onPaste={(e) => {
            const pasted = filesOf(e.clipboardData?.files);
            if (pasted.length === 0) return;
            e.preventDefault();
            choose(pasted);
          }}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.shiftKey && !e.isComposing) {
              e.preventDefault();
              submit();
            }
          }}
        />
        <button
          type="button"
          class="composer-attach composer-emoji"
          aria-label="Выбрать эмодзи"
          title="Выбрать эмодзи"
          aria-expanded={picker === "emoji"}
          {...{ [PICKER_TRIGGER]: "" }}
          onClick={() => togglePicker("emoji")}
        >
          <Smile size={18} aria-hidden="true" />
        </button>
        <button
          type="button"
          class="composer-attach composer-sticker"
          aria-label="Выбрать стикер"
          title="Выбрать стикер"
          aria-expanded={picker === "stickers"}
          {...{ [PICKER_TRIGGER]: "" }}
          onClick={() => togglePicker("stickers")}
        >
          <Sticker size={18} aria-hidden="true" />
        </button>
        <button type="submit" class="composer-send" aria-label="Отправить сообщение" title="Отправить сообщение" disabled={!canSend}>
          <SendHorizontal size={18} aria-hidden="true" />
        </button>
      </form>
      {moreOpen && active && (
        <AttachmentDialog label="Действия сообщения" variant="sheet" onClose={() => setMoreOpen(false)}>
          <h3 class="composer-more-head">Действия</h3>
          <div class="composer-more-tools">
            {"channelId" in scope && !props.thread && (
              <>
                <button type="button" aria-pressed={rich.mode === "poll"} disabled={disabled || busy} onClick={() => (rich.toggle("poll"), setMoreOpen(false))}>
                  Создать опрос
                </button>
                <button type="button" aria-pressed={rich.mode === "event"} disabled={disabled || busy} onClick={() => (rich.toggle("event"), setMoreOpen(false))}>
                  Игровая встреча
                </button>
              </>
            )}
            {props.thread ? (
              // Scheduling has no place in a thread; the note stands where its tools would.
              <p class="composer-thread-note">{THREAD_NO_SCHEDULING}</p>
            ) : (
              <>
                <button type="button" disabled={!canSchedule} onClick={() => (setMoreOpen(false), openSchedule())}>
                  Запланировать сообщение
                </button>
                {props.onOpenQueue && (
                  <button type="button" onClick={() => (setMoreOpen(false), props.onOpenQueue?.())}>
                    Отложенные сообщения
                  </button>
                )}
              </>
            )}
          </div>
        </AttachmentDialog>
      )}
    </>
  );
}

// Below this width the tools would squeeze the text to a few letters a line.
const COMPACT_WIDTH = 600;

function useCompact(ref: { current: HTMLElement | null }): boolean {
  const [compact, setCompact] = useState(false);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setCompact(el.getBoundingClientRect().width < COMPACT_WIDTH));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  return compact;
}
