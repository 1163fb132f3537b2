// "В Избранное", "Переслать" and "Снять выбор" for a set of messages. A save
// keeps its one operation until it is settled, so a repeat after a lost
// answer asks about, or resends, the same identifier.
import { useEffect, useRef, useState } from "preact/hooks";
import { isAbortError } from "../../net/abort.ts";
import {
  isDefiniteRelayRejection,
  lookupRelayReceipt,
  relayOperation,
  submitRelayOperation,
  type MessageSource,
  type RelayOperation,
  type RelayReceipt,
} from "../../net/receipts/relay.ts";
import { AccountGuard } from "../../net/tokens.ts";
import { ForwardDialog } from "./ForwardDialog.tsx";
import { selections } from "./selection.ts";
import "./relay.css";

export const SAVE_TEXTS = {
  save: "В Избранное",
  saving: "Сохраняем…",
  saved: "Сохранено",
  recheck: "Проверить / повторить",
  savedStatus: "Сохранено в Избранном",
  rejected: "Ничего не сохранено. Проверьте права или свободное место.",
  undeterminedTail: ". Проверьте результат или повторите с тем же ключом.",
  forwarded: "Копии пересланы",
} as const;

export interface RelayActionsProps {
  accountId: string;
  sources: readonly MessageSource[];
  onClear(): void;
  /** The selection scope locked while a save or forward runs. */
  lockKey: string;
  /** Called after a forward was committed (the caller may close a menu). */
  onForwarded?(receipt: RelayReceipt): void;
  /** Each new status text (empty when cleared). */
  onStatus?(text: string): void;
}

const messageOf = (error: unknown) => (error instanceof Error && error.message ? error.message : "Не удалось выполнить действие");

export function RelayActions({ accountId, sources, onClear, lockKey, onForwarded, onStatus }: RelayActionsProps) {
  const [busy, setBusy] = useState(false);
  const [saved, setSaved] = useState(false);
  const [status, setStatusText] = useState("");
  const setStatus = (text: string) => {
    setStatusText(text);
    onStatus?.(text);
  };
  const [forwarding, setForwarding] = useState(false);
  // The unsettled save (kept after an undetermined failure).
  const pending = useRef<RelayOperation | null>(null);
  const [unsettled, setUnsettled] = useState(false);
  const running = useRef(false);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      if (pending.current !== null || running.current) selections.unlock(lockKey);
    };
  }, [lockKey]);

  // A new choice of messages is a new intent; the last result stays shown until one is made.
  const sourcesKey = JSON.stringify(sources);
  useEffect(() => {
    if (pending.current !== null || sources.length === 0) return;
    setSaved(false);
    setStatusText("");
  }, [sourcesKey]);

  const save = async () => {
    if (running.current || sources.length === 0) return;
    let operation = pending.current;
    if (operation === null) {
      try {
        operation = relayOperation("save", { sources });
      } catch (error) {
        setStatus(messageOf(error));
        return;
      }
    }
    const snapshot = AccountGuard.snapshot();
    pending.current = operation;
    running.current = true;
    setUnsettled(true);
    setBusy(true);
    setStatus("");
    selections.lock(lockKey);
    try {
      if ((await lookupRelayReceipt(operation.operation_id)) === null) await submitRelayOperation(operation);
      pending.current = null;
      if (!alive.current || !AccountGuard.isCurrent(snapshot)) return;
      setUnsettled(false);
      selections.unlock(lockKey);
      setSaved(true);
      setStatus(SAVE_TEXTS.savedStatus);
      onClear();
    } catch (error) {
      if (isAbortError(error) || !AccountGuard.isCurrent(snapshot)) {
        pending.current = null;
        if (alive.current) setUnsettled(false);
        selections.unlock(lockKey);
        return;
      }
      if (isDefiniteRelayRejection(error)) {
        pending.current = null;
        selections.unlock(lockKey);
        if (!alive.current) return;
        setUnsettled(false);
        setStatus(SAVE_TEXTS.rejected);
      } else if (alive.current) {
        setStatus(messageOf(error) + SAVE_TEXTS.undeterminedTail);
      }
    } finally {
      running.current = false;
      if (alive.current) setBusy(false);
    }
  };

  const saveLabel = busy ? SAVE_TEXTS.saving : unsettled ? SAVE_TEXTS.recheck : saved ? SAVE_TEXTS.saved : SAVE_TEXTS.save;
  return (
    <div class="relay-actions" data-account={accountId}>
      <button type="button" class="relay-save" disabled={busy || sources.length === 0} onClick={() => void save()}>
        {saveLabel}
      </button>
      <button type="button" class="relay-forward" disabled={busy || unsettled || sources.length === 0} onClick={() => setForwarding(true)}>
        Переслать
      </button>
      <button type="button" class="relay-clear" disabled={busy || unsettled} onClick={onClear}>
        Снять выбор
      </button>
      {status && (
        <p class="relay-status" role="status">
          {status}
        </p>
      )}
      {forwarding && (
        <ForwardDialog
          accountId={accountId}
          sources={sources}
          lockKey={lockKey}
          onClose={() => setForwarding(false)}
          onCommitted={(receipt) => {
            setForwarding(false);
            onClear();
            setStatus(SAVE_TEXTS.forwarded);
            onForwarded?.(receipt);
          }}
        />
      )}
    </div>
  );
}
