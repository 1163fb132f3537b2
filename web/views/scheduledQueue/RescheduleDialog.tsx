// Moving a queued message to another moment: a local time in an IANA zone,
// resolved with its gaps and folds, confirmed, and sent once under its own key.
import { useEffect, useRef, useState } from "preact/hooks";
import { AttachmentDialog } from "../../media/dialogs/AttachmentDialog.tsx";
import { isAbortError } from "../../net/abort.ts";
import { errorText } from "../../net/errors.ts";
import {
  acknowledgeScheduledOperation,
  browserTimeZone,
  buildScheduledAction,
  checkScheduledOperation,
  localTimeText,
  requireScheduleHorizon,
  resolveLocalTime,
  ScheduledApiError,
  ScheduledOutcomeUnknown,
  submitScheduledOperation,
  type ScheduledOperation,
  type ScheduledReceipt,
  type TimeCandidate,
} from "../../net/scheduled/index.ts";
import { AccountGuard } from "../../net/tokens.ts";
import type { RescheduleDialogProps } from "./ScheduledQueuePanel.tsx";

const TITLE = "Перенести сообщение";
const GAP = "Это местное время не существует из-за перехода часового пояса. Выберите другое время.";
const FOLD = "Это время встречается дважды. Выберите нужное смещение явно.";
const KEY_KEPT = "Ключ операции сохранён. Повторно загружать вложения или отправлять запрос не нужно.";
const STALE = "Аккаунт или черновик изменился. Закройте окно и откройте заново.";

export function RescheduleDialog({ accountId, row, onCommitted, onClose }: RescheduleDialogProps) {
  const [zone, setZone] = useState(browserTimeZone);
  const [local, setLocal] = useState(() => {
    try {
      return localTimeText(row.due_at, zone);
    } catch {
      return "";
    }
  });
  const [candidates, setCandidates] = useState<readonly TimeCandidate[] | null>(null);
  const [chosen, setChosen] = useState<TimeCandidate | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [receipt, setReceipt] = useState<ScheduledReceipt | null>(null);
  const [stale, setStale] = useState(false);
  const operation = useRef<ScheduledOperation | null>(null);
  const saving = useRef(false);
  const owner = useRef(AccountGuard.snapshot());
  const controller = useRef(new AbortController());

  useEffect(() => {
    const work = controller.current;
    const unsubscribe = AccountGuard.subscribe(() => {
      if (!AccountGuard.isCurrent(owner.current)) {
        work.abort();
        setStale(true);
      }
    });
    return () => {
      unsubscribe();
      work.abort();
    };
  }, []);

  const editTime = (next: () => void) => {
    next();
    setCandidates(null);
    setChosen(null);
    setError(null);
  };

  const check = () => {
    setError(null);
    try {
      const found = resolveLocalTime(local, zone.trim());
      if (found.length === 0) return setError(GAP);
      for (const candidate of found) requireScheduleHorizon(candidate.dueAt);
      setCandidates(found);
      setChosen(found.length === 1 ? found[0] : null);
    } catch (e) {
      setError(errorText(e, "Проверьте время"));
    }
  };

  const save = async () => {
    if (saving.current || !chosen) return;
    saving.current = true;
    setBusy(true);
    setError(null);
    let built = false;
    try {
      let record = operation.current;
      if (record === null) {
        const dueAt = requireScheduleHorizon(chosen.dueAt);
        record = buildScheduledAction(accountId, { kind: "reschedule", scheduledId: row.id, revision: row.revision, dueAt });
        operation.current = record;
        built = true;
      }
      const done = built
        ? await submitScheduledOperation(record, controller.current.signal)
        : await checkScheduledOperation(record, controller.current.signal);
      if (controller.current.signal.aborted) return;
      setReceipt(done);
      onCommitted(done);
      acknowledgeScheduledOperation(record);
    } catch (e) {
      if (controller.current.signal.aborted || isAbortError(e)) return;
      // A refusal ends this key: a new attempt is a new operation.
      if (e instanceof ScheduledApiError && built) operation.current = null;
      setError(e instanceof ScheduledOutcomeUnknown ? KEY_KEPT : errorText(e, "Не удалось сохранить расписание"));
    } finally {
      saving.current = false;
      setBusy(false);
    }
  };

  const pending = operation.current !== null && receipt === null;
  return (
    <AttachmentDialog label={TITLE} variant="sheet" onClose={onClose}>
      <div class="zv-queue zv-reschedule">
        <h2 class="zv-queue-title">{stale ? "Расписание недоступно" : TITLE}</h2>
        {stale ? (
          <p class="zv-queue-notice">{STALE}</p>
        ) : receipt ? (
          <>
            <p class="zv-queue-usage">Время изменено</p>
            <p class="zv-queue-muted">Квитанция: версия {receipt.revision}. Это не подтверждение доставки.</p>
            <button type="button" class="zv-queue-primary" onClick={onClose}>
              Готово
            </button>
          </>
        ) : (
          <>
            <p class="zv-queue-muted">Сообщение хранится в вашей личной очереди. Отправляет сервер — приложение можно закрыть.</p>
            <p class="zv-queue-muted">Выбранный часовой пояс: {zone}</p>
            <label class="zv-reschedule-field">
              <span>Дата и время</span>
              <input
                type="datetime-local"
                aria-label="Дата и время"
                value={local}
                disabled={busy || pending}
                onInput={(e) => editTime(() => setLocal(e.currentTarget.value))}
              />
            </label>
            <label class="zv-reschedule-field">
              <span>Часовой пояс IANA</span>
              <input
                type="text"
                aria-label="Часовой пояс IANA"
                placeholder="Europe/Moscow"
                value={zone}
                disabled={busy || pending}
                onInput={(e) => editTime(() => setZone(e.currentTarget.value))}
              />
            </label>
            {error && (
              <p class="zv-queue-notice" role="status">
                {error}
              </p>
            )}
            {candidates === null ? (
              <div class="zv-queue-actions">
                <button type="button" class="zv-queue-primary" onClick={check}>
                  Проверить время
                </button>
              </div>
            ) : (
              <section class="zv-queue-confirm" aria-label="Подтвердите местное время и смещение">
                <h3>Подтвердите местное время и смещение</h3>
                {candidates.length > 1 && !pending && (
                  <>
                    <p>{FOLD}</p>
                    {candidates.map((candidate) => (
                      <label key={candidate.dueAt} class="zv-reschedule-choice">
                        <input type="radio" name="offset" checked={chosen === candidate} onChange={() => setChosen(candidate)} />
                        {candidate.label}
                      </label>
                    ))}
                  </>
                )}
                {candidates.length === 1 && <p>{candidates[0].label}</p>}
                {busy && <p class="zv-queue-muted">Сохраняем действие…</p>}
                <div class="zv-queue-actions">
                  <button type="button" class="zv-queue-primary" disabled={busy || chosen === null} onClick={() => void save()}>
                    {pending ? "Проверить результат" : "Подтвердить расписание"}
                  </button>
                  {!pending && (
                    <button type="button" disabled={busy} onClick={() => editTime(() => {})}>
                      Изменить время
                    </button>
                  )}
                </div>
              </section>
            )}
          </>
        )}
        {!receipt && (
          <button type="button" onClick={onClose}>
            Отмена
          </button>
        )}
      </div>
    </AttachmentDialog>
  );
}
