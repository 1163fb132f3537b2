// "Отложенные сообщения": the user's personal queue of scheduled messages
// across all chats, with the checking of changes whose outcome is not known.
import "./scheduledQueue.css";
import { X } from "lucide-preact";
import type { ComponentType } from "preact";
import { useEffect, useMemo, useReducer } from "preact/hooks";
import { AttachmentDialog } from "../../media/dialogs/AttachmentDialog.tsx";
import type { ScheduledReceipt } from "../../net/receipts/index.ts";
import { isActiveRow, ScheduledQueue, type QueueApi, type QueueRow } from "./queueModel.ts";
import {
  CONFIRM_CHECK,
  CONFIRM_KEEP,
  CONFIRM_TEXTS,
  DELIVERED,
  FAILURE_LABELS,
  FILTERS,
  QUEUE_EMPTY,
  QUEUE_INTRO,
  QUEUE_LOADING,
  QUEUE_TITLE,
  receiptLine,
  STALE_TEXT,
  STATUS_LABELS,
  STORED_NOTE,
  STORED_TITLE,
  storedCheckLabel,
  storedCheckName,
  usageLine,
  type QueueFilter,
} from "./texts.ts";

/** What the panel hands the scheduling dialog for a reschedule. */
export interface RescheduleDialogProps {
  accountId: string;
  row: QueueRow;
  scopeEpoch: number | null;
  onCommitted(receipt: ScheduledReceipt): void;
  onClose(): void;
}

export interface QueueBindings {
  api: QueueApi;
  /** A due time with its zone, as the user reads it. */
  formatTime(timestamp: string): string;
  RescheduleDialog: ComponentType<RescheduleDialogProps>;
}

export interface ScheduledQueuePanelProps {
  user: { id: string };
  onClose(): void;
  /** The composer's epoch when the composer opened the panel. */
  epoch?: number | null;
  /** The composer reports that the target may not be changed. */
  targetLocked?: boolean;
  onCommitted?: ((receipt: ScheduledReceipt) => void) | null;
  bindings: QueueBindings;
}

function mediaLine(item: NonNullable<QueueRow["media"]>[number]): string {
  const name = item.video_circle
    ? "Видеосообщение"
    : item.kind === "voice"
      ? "Голосовое сообщение"
      : item.kind === "sticker" && item.sticker_name
        ? item.sticker_name
        : item.filename;
  return `${name} · ${item.size} байт`;
}

function Row(props: {
  row: QueueRow;
  model: ScheduledQueue;
  formatTime(timestamp: string): string;
  locked: boolean;
  acting: boolean;
}) {
  const { row, model, formatTime } = props;
  const active = isActiveRow(row);
  const failure = row.failure_code ? FAILURE_LABELS[row.failure_code] : null;
  const busy = props.acting;
  return (
    <li class={`zv-queue-row zv-queue-row--${row.status}`} data-scheduled-id={row.id}>
      <div class="zv-queue-row-head">
        <span class="zv-queue-status">{STATUS_LABELS[row.status] ?? row.status}</span>
        <span class="zv-queue-revision">Текущая версия {row.revision}</span>
      </div>
      <div class="zv-queue-due">{formatTime(row.due_at)}</div>
      {row.content && <p class="zv-queue-content">{row.content}</p>}
      {row.sticker_id && <p class="zv-queue-extra">Стикер: {row.sticker_id}</p>}
      {row.poll && (
        <div class="zv-queue-extra">
          <p>{row.poll.question}</p>
          <ul class="zv-queue-options">
            {row.poll.options.map((option, i) => (
              <li key={i}>{option}</li>
            ))}
          </ul>
          <p>Закрывается: {formatTime(row.poll.closes_at)}</p>
        </div>
      )}
      {row.event && (
        <div class="zv-queue-extra">
          <p>{row.event.title}</p>
          <p>Начало: {formatTime(row.event.starts_at)}</p>
        </div>
      )}
      {active && row.media && row.media.length > 0 && (
        <ul class="zv-queue-media">
          {row.media.map((item) => (
            <li key={item.binding_id}>{mediaLine(item)}</li>
          ))}
        </ul>
      )}
      {failure && <p class="zv-queue-failure">{failure}</p>}
      {row.status === "sent" && row.result && <p class="zv-queue-delivered">{DELIVERED}</p>}
      {active && (
        <div class="zv-queue-actions">
          <button type="button" disabled={busy || props.locked} onClick={() => model.act(row, "reschedule")}>
            Перенести
          </button>
          <button type="button" disabled={busy || props.locked} onClick={() => model.act(row, "send_now")}>
            Отправить сейчас
          </button>
          <button type="button" class="zv-queue-danger" disabled={busy} onClick={() => model.act(row, "cancel")}>
            Отменить сообщение
          </button>
        </div>
      )}
      {model.state.confirmation?.row.id === row.id && <ConfirmBox model={model} />}
    </li>
  );
}

function ConfirmBox({ model }: { model: ScheduledQueue }) {
  const { confirmation, acting } = model.state;
  if (!confirmation) return null;
  const texts = CONFIRM_TEXTS[confirmation.kind];
  return (
    <section class="zv-queue-confirm" aria-label={texts.question}>
      <h3>{texts.question}</h3>
      <p>{texts.note}</p>
      <p class="zv-queue-muted">Изменение версии {confirmation.row.revision}</p>
      <div class="zv-queue-actions">
        <button type="button" class="zv-queue-primary" disabled={acting} onClick={() => void model.confirm()}>
          {confirmation.operation ? CONFIRM_CHECK : texts.confirm}
        </button>
        <button type="button" disabled={acting} onClick={() => model.closeConfirmation()}>
          {CONFIRM_KEEP}
        </button>
      </div>
    </section>
  );
}

export function ScheduledQueuePanel({ user, onClose, epoch = null, targetLocked = false, onCommitted, bindings }: ScheduledQueuePanelProps) {
  const model = useMemo(() => new ScheduledQueue(bindings.api, { accountId: user.id, epoch, onCommitted }), []);
  const [, rerender] = useReducer((n: number, _: number) => n + 1, 0);

  useEffect(() => {
    const unsubscribe = model.subscribe(() => rerender(0));
    model.open();
    const onPageHide = () => {
      model.dispose();
      onClose();
    };
    window.addEventListener("pagehide", onPageHide);
    return () => {
      window.removeEventListener("pagehide", onPageHide);
      unsubscribe();
      model.dispose();
    };
  }, [model]);

  useEffect(() => model.setScope(user.id, epoch), [user.id, epoch]);

  const state = model.state;
  const { RescheduleDialog, formatTime } = bindings;

  if (state.stale) {
    return (
      <AttachmentDialog label={QUEUE_TITLE} variant="sheet" onClose={onClose}>
        <div class="zv-queue">
          <h2 class="zv-queue-title">{QUEUE_TITLE}</h2>
          <p class="zv-queue-notice" role="status">
            {STALE_TEXT}
          </p>
          <button type="button" class="zv-queue-primary" onClick={onClose}>
            Закрыть очередь
          </button>
        </div>
      </AttachmentDialog>
    );
  }

  const rows = state.rows;
  return (
    <AttachmentDialog label={QUEUE_TITLE} variant="sheet" onClose={onClose}>
      <div class="zv-queue">
        <header class="zv-queue-header">
          <h2 class="zv-queue-title">{QUEUE_TITLE}</h2>
          <button type="button" class="zv-queue-close" aria-label="Закрыть очередь" title="Закрыть очередь" onClick={onClose}>
            <X size={18} aria-hidden="true" />
          </button>
        </header>
        <p class="zv-queue-muted">{QUEUE_INTRO}</p>
        {state.active !== null && <p class="zv-queue-usage">{usageLine(state.active)}</p>}
        <div class="zv-queue-toolbar">
          <label class="zv-queue-filter">
            <span>Показывать</span>
            <select value={state.filter} onChange={(e) => model.setFilter(e.currentTarget.value as QueueFilter)}>
              {FILTERS.map(([value, label]) => (
                <option key={value} value={value}>
                  {label}
                </option>
              ))}
            </select>
          </label>
          <button type="button" onClick={() => model.refresh()}>
            Обновить очередь
          </button>
        </div>
        {state.notice && (
          <p class="zv-queue-notice" role="status">
            {state.notice}
          </p>
        )}
        {(state.stored.length > 0 || state.storedError) && (
          <section class="zv-queue-stored" aria-label={STORED_TITLE}>
            <h3>{STORED_TITLE}</h3>
            <p class="zv-queue-muted">{STORED_NOTE}</p>
            {state.storedError && <p class="zv-queue-notice">{state.storedError}</p>}
            {state.stored.map((meta) => (
              <button
                key={meta.operationId}
                type="button"
                aria-label={storedCheckName(meta.operationId)}
                disabled={state.acting}
                onClick={() => void model.checkStored(meta)}
              >
                {storedCheckLabel(meta.kind)}
              </button>
            ))}
          </section>
        )}
        {state.receipts.length > 0 && (
          <ul class="zv-queue-receipts" aria-label="Квитанции">
            {state.receipts.map((receipt) => (
              <li key={receipt.operation_id}>{receiptLine(receipt)}</li>
            ))}
          </ul>
        )}
        {rows.length === 0 ? (
          state.loading ? (
            <p class="zv-queue-muted">{QUEUE_LOADING}</p>
          ) : (
            !state.notice && <p class="zv-queue-muted">{QUEUE_EMPTY}</p>
          )
        ) : (
          <ul class="zv-queue-rows">
            {rows.map((row) => (
              <Row
                key={row.id}
                row={row}
                model={model}
                formatTime={formatTime}
                locked={targetLocked}
                acting={state.acting}
              />
            ))}
          </ul>
        )}
        {state.nextCursor !== null && (
          <button type="button" class="zv-queue-more" disabled={state.loading} onClick={() => void model.load(true)}>
            Загрузить ещё
          </button>
        )}
      </div>
      {state.rescheduling && (
        <RescheduleDialog
          accountId={user.id}
          row={state.rescheduling}
          scopeEpoch={epoch}
          onCommitted={(receipt) => void model.committedElsewhere(receipt)}
          onClose={() => model.closeReschedule()}
        />
      )}
    </AttachmentDialog>
  );
}
