// Scheduling a message, or moving a scheduled one, to a local wall-clock time
// in an IANA zone. The time is resolved to an instant first (a time that does
// not exist is refused, one that occurs twice is chosen explicitly), then the
// write goes out once with a stored key. A write whose outcome is not known is
// only ever checked afterwards, never sent again under a new key.
import "./schedule.css";
import { useEffect, useRef, useState } from "preact/hooks";
import { AttachmentDialog } from "../../media/dialogs/AttachmentDialog.tsx";
import { isAbortError } from "../../net/abort.ts";
import { errorText } from "../../net/errors.ts";
import {
  acknowledgeScheduledOperation,
  browserTimeZone,
  buildScheduledAction,
  buildScheduledCreate,
  checkScheduledOperation,
  isScheduledOperationPending,
  localTimeText,
  onScheduledReceiptSettled,
  RECEIPTS_UNREADABLE,
  requireScheduleHorizon,
  resolveLocalTime,
  ScheduledOutcomeUnknown,
  ScheduleTimeError,
  scheduledTargetKey,
  submitScheduledOperation,
  type ScheduledMessagePayload,
  type ScheduledOperation,
  type ScheduledReceipt,
  type ScheduledTarget,
  type TimeCandidate,
} from "../../net/scheduled";
import { AccountGuard, TokenStore } from "../../net/tokens.ts";
import {
  canRememberMore,
  forgetOperation,
  peekOperation,
  rememberOperation,
  resumableOperation,
  scheduleDialogKey,
  storedKeyBlock,
  TOO_MANY_PENDING,
} from "./dialogOperations.ts";

export const SCHEDULE_TEXTS = Object.freeze({
  gap: "Это местное время не существует из-за перехода часового пояса. Выберите другое время.",
  fold: "Это время встречается дважды. Выберите нужное смещение явно.",
  blocked:
    "Есть незавершённая операция. Откройте личную очередь и проверьте сохранённую квитанцию. Тело сообщения после перезагрузки не отправляется повторно.",
  newIntent: "Это новое намерение, а не повтор запроса. Предыдущее сообщение уже могло быть создано. Его ключ останется в личной очереди для проверки.",
  keyKept: "Ключ операции сохранён. Повторно загружать вложения или отправлять запрос не нужно.",
  settledElsewhere: "Результат этой операции уже проверен в очереди. Этот черновик не менялся.",
  invalidated: "Аккаунт или черновик изменился. Закройте окно и откройте заново.",
  intro: "Сообщение хранится в вашей личной очереди. Отправляет сервер — приложение можно закрыть.",
  saveFailed: "Не удалось сохранить расписание",
  timeFallback: "Проверьте время",
});

export interface SchedulePreparation {
  message: ScheduledMessagePayload;
  reply_to_message_id?: string | null;
}

export interface ScheduleDialogProps {
  accountId: string;
  target: ScheduledTarget;
  /** What the dialog schedules, as its opener identifies it; a change invalidates the dialog. */
  capturedIdentity: string;
  scopeEpoch?: number | null;
  initialZone?: string | null;
  /** A date-time input value ("2027-03-01T10:00"). */
  initialLocal?: string | null;
  /** Moving a scheduled message instead of creating one. */
  reschedule?: { id: string; revision: number } | null;
  /** The message to schedule; may upload attachments. Not called for a reschedule. */
  prepare?: (signal: AbortSignal) => Promise<SchedulePreparation>;
  onCommitted(receipt: ScheduledReceipt): void;
  onClose(): void;
  disabled?: boolean;
  disabledReason?: string | null;
}

type Phase =
  | { name: "choosing" }
  | { name: "confirming"; candidates: readonly TimeCandidate[]; chosen: number | null }
  | { name: "pending" }
  | { name: "receipt"; receipt: ScheduledReceipt }
  | { name: "blocked"; unreadable: boolean }
  | { name: "settled" }
  | { name: "invalidated" };

function initialTime(zone: string | null | undefined, local: string | null | undefined): { zone: string; local: string } {
  const chosen = zone ?? browserTimeZone();
  if (local) return { zone: chosen, local };
  const inAnHour = new Date(Date.now() + 3_600_000).toISOString();
  try {
    return { zone: chosen, local: localTimeText(inAnHour, chosen) };
  } catch {
    const fallback = browserTimeZone();
    return { zone: chosen, local: localTimeText(inAnHour, fallback) };
  }
}

export function ScheduleDialog(props: ScheduleDialogProps) {
  const { accountId, target, capturedIdentity, reschedule } = props;
  const targetKey = scheduledTargetKey(target);
  const epoch = props.scopeEpoch ?? null;
  const [setup] = useState(() => {
    const snapshot = AccountGuard.snapshot();
    const key = scheduleDialogKey({ accountId, revision: snapshot.revision, target, capturedIdentity, scopeEpoch: epoch });
    const resumed = resumableOperation(key);
    let phase: Phase = { name: "choosing" };
    if (resumed) phase = { name: "pending" };
    else {
      const block = storedKeyBlock(accountId, reschedule?.id ?? null);
      if (block !== "none") phase = { name: "blocked", unreadable: block === "unreadable" };
    }
    return { snapshot, key, resumed, phase, opened: { accountId, targetKey, capturedIdentity, epoch }, ...initialTime(props.initialZone, props.initialLocal) };
  });
  const { key, snapshot } = setup;
  const [phase, setPhase] = useState<Phase>(setup.phase);
  const [zone, setZone] = useState(setup.zone);
  const [local, setLocal] = useState(setup.local);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [newIntent, setNewIntent] = useState(false);
  const operation = useRef<ScheduledOperation | null>(setup.resumed);
  const saving = useRef(false);
  const committed = useRef(false);
  const ended = useRef(false);
  const controller = useRef(new AbortController());
  const onCommitted = useRef(props.onCommitted);
  onCommitted.current = props.onCommitted;
  const onClose = useRef(props.onClose);
  onClose.current = props.onClose;

  /** Stops every step of this dialog for good and shows why. */
  const end = (next: Phase) => {
    if (ended.current) return;
    ended.current = true;
    controller.current.abort();
    setBusy(false);
    setError("");
    setPhase(next);
  };
  const alive = () => {
    if (ended.current) return false;
    if (!AccountGuard.isCurrent(snapshot)) {
      end({ name: "invalidated" });
      return false;
    }
    return true;
  };

  // The account, the target, what is scheduled or its epoch changed: nothing of this dialog may go on.
  const opened = setup.opened;
  useEffect(() => {
    if (opened.accountId !== accountId || opened.targetKey !== targetKey || opened.capturedIdentity !== capturedIdentity || opened.epoch !== epoch) {
      end({ name: "invalidated" });
    }
  }, [accountId, targetKey, capturedIdentity, epoch]);

  useEffect(() => {
    const offToken = TokenStore.subscribe(() => end({ name: "invalidated" }));
    const offSettled = onScheduledReceiptSettled((s) => {
      const op = operation.current;
      if (s.reason !== "acknowledged" || committed.current || op === null) return;
      if (s.accountId === op.accountId && s.operationId === op.operationId) end({ name: "settled" });
    });
    const onPageHide = () => onClose.current();
    window.addEventListener("pagehide", onPageHide);
    const signal = controller.current;
    return () => {
      offToken();
      offSettled();
      window.removeEventListener("pagehide", onPageHide);
      signal.abort();
    };
  }, []);

  const commit = (op: ScheduledOperation, receipt: ScheduledReceipt) => {
    committed.current = true;
    setPhase({ name: "receipt", receipt });
    setError("");
    forgetOperation(key, op);
    acknowledgeScheduledOperation(op);
    onCommitted.current(receipt);
  };

  const failed = (op: ScheduledOperation | null, failure: unknown) => {
    // Nothing of it is under way any more (refused, or never sent): a new attempt builds a new one.
    if (op !== null && !isScheduledOperationPending(op)) {
      forgetOperation(key, op);
      operation.current = null;
    }
    if (isAbortError(failure)) return;
    if (failure instanceof ScheduledOutcomeUnknown && operation.current !== null) setPhase({ name: "pending" });
    else if (operation.current === null) setPhase((current) => (current.name === "pending" ? { name: "choosing" } : current));
    setError(errorText(failure, SCHEDULE_TEXTS.saveFailed));
  };

  const run = async (work: () => Promise<void>) => {
    if (saving.current || ended.current) return;
    saving.current = true;
    setBusy(true);
    setError("");
    try {
      await work();
    } finally {
      saving.current = false;
      if (!ended.current) setBusy(false);
    }
  };

  const check = (op: ScheduledOperation) =>
    run(async () => {
      try {
        const receipt = await checkScheduledOperation(op, controller.current.signal);
        if (alive()) commit(op, receipt);
      } catch (failure) {
        if (alive()) failed(op, failure);
      }
    });

  const checkTime = () => {
    setError("");
    try {
      const candidates = resolveLocalTime(local, zone);
      if (candidates.length === 0) return setError(SCHEDULE_TEXTS.gap);
      for (const candidate of candidates) requireScheduleHorizon(candidate.dueAt);
      setPhase({ name: "confirming", candidates, chosen: candidates.length === 1 ? 0 : null });
    } catch (failure) {
      setError(failure instanceof ScheduleTimeError && failure.message ? failure.message : SCHEDULE_TEXTS.timeFallback);
    }
  };

  const confirm = () => {
    const existing = operation.current ?? peekOperation(key);
    if (existing !== null) {
      if (isScheduledOperationPending(existing)) return check(existing);
      return end({ name: "settled" });
    }
    if (phase.name !== "confirming" || phase.chosen === null || props.disabled) return;
    const candidate = phase.candidates[phase.chosen];
    return run(async () => {
      let op: ScheduledOperation | null = null;
      try {
        const dueAt = requireScheduleHorizon(candidate.dueAt);
        if (!canRememberMore(key)) throw new Error(TOO_MANY_PENDING);
        if (reschedule) {
          op = buildScheduledAction(accountId, { kind: "reschedule", scheduledId: reschedule.id, revision: reschedule.revision, dueAt });
        } else {
          if (!props.prepare) throw new Error(SCHEDULE_TEXTS.saveFailed);
          const prepared = await props.prepare(controller.current.signal);
          if (!alive()) return;
          op = buildScheduledCreate(accountId, {
            target,
            due_at: dueAt,
            message: prepared.message,
            reply_to_message_id: prepared.reply_to_message_id ?? null,
          });
        }
        rememberOperation(key, op);
        operation.current = op;
        const receipt = await submitScheduledOperation(op, controller.current.signal);
        if (alive()) commit(op, receipt);
      } catch (failure) {
        if (!alive()) return;
        if (failure instanceof ScheduleTimeError) {
          setPhase({ name: "choosing" });
          return setError(failure.message || SCHEDULE_TEXTS.timeFallback);
        }
        failed(op, failure);
      }
    });
  };

  const editTime = (change: () => void) => {
    change();
    setError("");
    if (phase.name === "confirming") setPhase({ name: "choosing" });
  };

  const title =
    phase.name === "invalidated"
      ? "Расписание недоступно"
      : phase.name === "settled"
        ? "Операция уже проверена"
        : reschedule
          ? "Перенести сообщение"
          : "Отложенное сообщение";
  const editable = phase.name === "choosing" || phase.name === "confirming";

  return (
    <AttachmentDialog label={reschedule ? "Перенести сообщение" : "Запланировать сообщение"} variant="sheet" onClose={props.onClose}>
      <div class="schedule-dialog">
        <h2>{title}</h2>
        {phase.name === "invalidated" && <p role="alert">{SCHEDULE_TEXTS.invalidated}</p>}
        {phase.name === "settled" && <p role="status">{SCHEDULE_TEXTS.settledElsewhere}</p>}
        {phase.name === "blocked" && (
          <div class="schedule-blocked" role="alert">
            <p>{phase.unreadable ? RECEIPTS_UNREADABLE : SCHEDULE_TEXTS.blocked}</p>
            {!phase.unreadable && !reschedule && (
              <button
                type="button"
                onClick={() => {
                  setNewIntent(true);
                  setPhase({ name: "choosing" });
                }}
              >
                Создать новое отдельное расписание
              </button>
            )}
          </div>
        )}
        {editable && (
          <>
            <p class="schedule-intro">{SCHEDULE_TEXTS.intro}</p>
            {newIntent && <p class="schedule-note">{SCHEDULE_TEXTS.newIntent}</p>}
            <label class="schedule-field">
              <span>Дата и время</span>
              <input
                type="datetime-local"
                value={local}
                disabled={busy}
                onInput={(e) => {
                  const value = e.currentTarget.value;
                  editTime(() => setLocal(value));
                }}
              />
            </label>
            <label class="schedule-field">
              <span>Часовой пояс IANA</span>
              <input
                type="text"
                value={zone}
                placeholder="Europe/Moscow"
                spellcheck={false}
                autocomplete="off"
                disabled={busy}
                onInput={(e) => {
                  const value = e.currentTarget.value;
                  editTime(() => setZone(value));
                }}
              />
            </label>
            <p class="schedule-zone">Выбранный часовой пояс: {zone}</p>
            {phase.name === "choosing" && (
              <div class="schedule-actions">
                <button type="button" class="schedule-primary" disabled={busy} onClick={checkTime}>
                  Проверить время
                </button>
              </div>
            )}
            {phase.name === "confirming" && (
              <section class="schedule-confirm" aria-label="Подтвердите местное время и смещение">
                <h3>Подтвердите местное время и смещение</h3>
                {phase.candidates.length > 1 ? (
                  <>
                    <p>{SCHEDULE_TEXTS.fold}</p>
                    <div class="schedule-candidates" role="radiogroup" aria-label="Смещение">
                      {phase.candidates.map((candidate, i) => (
                        <label key={candidate.dueAt} class="schedule-candidate">
                          <input
                            type="radio"
                            name="schedule-offset"
                            checked={phase.chosen === i}
                            disabled={busy}
                            onChange={() => setPhase({ ...phase, chosen: i })}
                          />
                          <span>{candidate.label}</span>
                        </label>
                      ))}
                    </div>
                  </>
                ) : (
                  <p class="schedule-label">{phase.candidates[0].label}</p>
                )}
                <div class="schedule-actions">
                  <button type="button" class="schedule-primary" disabled={busy || props.disabled || phase.chosen === null} onClick={confirm}>
                    Подтвердить расписание
                  </button>
                  <button type="button" disabled={busy} onClick={() => editTime(() => {})}>
                    Изменить время
                  </button>
                </div>
              </section>
            )}
          </>
        )}
        {phase.name === "pending" && (
          <div class="schedule-pending">
            <p>{SCHEDULE_TEXTS.keyKept}</p>
            <div class="schedule-actions">
              <button type="button" class="schedule-primary" disabled={busy} onClick={confirm}>
                Проверить результат
              </button>
            </div>
          </div>
        )}
        {phase.name === "receipt" && (
          <div class="schedule-receipt" role="status">
            <p class="schedule-receipt-title">{phase.receipt.effect === "rescheduled" ? "Время изменено" : "Расписание сохранено"}</p>
            <p>{"Квитанция: версия " + phase.receipt.revision + ". Это не подтверждение доставки."}</p>
          </div>
        )}
        {busy && (
          <p class="schedule-busy" role="status">
            Сохраняем действие…
          </p>
        )}
        {props.disabledReason && editable && <p class="schedule-disabled">{props.disabledReason}</p>}
        {error && (
          <p class="schedule-error" role="alert">
            {error}
          </p>
        )}
        <div class="schedule-footer">
          {phase.name === "receipt" ? (
            <button type="button" class="schedule-primary" onClick={props.onClose}>
              Готово
            </button>
          ) : (
            <button type="button" onClick={props.onClose}>
              Отмена
            </button>
          )}
        </div>
      </div>
    </AttachmentDialog>
  );
}
