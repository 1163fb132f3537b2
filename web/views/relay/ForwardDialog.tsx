// Forwarding copies of messages to up to five recipients. The operation is
// built once per choice and the choice is frozen with it; after an answer that
// settles nothing the only ways on are a check and a repeat with the same key.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { isAbortError } from "../../net/abort.ts";
import {
  isDefiniteRelayRejection,
  lookupRelayReceipt,
  MAX_RELAY_COPIES,
  MAX_RELAY_SOURCES,
  MAX_RELAY_TARGETS,
  relayOperation,
  submitRelayOperation,
  type MessageSource,
  type RelayOperation,
  type RelayReceipt,
} from "../../net/receipts/relay.ts";
import { loadForwardTargets, type ForwardTarget } from "../../net/relay/transport.ts";
import { AccountGuard } from "../../net/tokens.ts";
import { AttachmentDialog } from "../../media/dialogs/AttachmentDialog.tsx";
import { selections } from "./selection.ts";
import "./relay.css";

export const FORWARD_TEXTS = {
  loadFailed: "Не удалось загрузить получателей. Закройте и попробуйте ещё раз.",
  warning: "Личное содержимое будет скопировано выбранным получателям. Они смогут сохранить и переслать копии.",
  badChoice: "Некорректный выбор сообщений или получателей. Ничего не отправлено.",
  forwarded: "Переслано",
  rejected: "Ничего не отправлено. Проверьте права и выбор получателей.",
  checking: "Проверяем результат. Не создавайте новую отправку.",
  retry: "Повторить с тем же ключом",
  closeRefused: "Результат ещё проверяется. Повторите отправку с тем же ключом.",
  nobody: "никто",
} as const;

export interface ForwardDialogProps {
  accountId: string;
  sources: readonly MessageSource[];
  /** The recipients offered (loaded when the dialog opens). */
  targets?: (signal: AbortSignal) => Promise<ForwardTarget[]>;
  /** The selection scope kept locked while the dialog is open. */
  lockKey?: string;
  onClose(): void;
  onCommitted(receipt: RelayReceipt): void;
}

const PLACE: Record<MessageSource["kind"], string> = { saved: "Избранное", direct: "Личная переписка", channel: "Канал" };

/** A choice "Переслать" accepts: 1 to 20 sources, 1 to 5 distinct targets, at most 50 copies. */
export function isValidForwardChoice(sourceCount: number, targetKeys: readonly string[]): boolean {
  const distinct = new Set(targetKeys.map((k) => k.toLowerCase())).size === targetKeys.length;
  return (
    distinct &&
    sourceCount >= 1 &&
    sourceCount <= MAX_RELAY_SOURCES &&
    targetKeys.length >= 1 &&
    targetKeys.length <= MAX_RELAY_TARGETS &&
    sourceCount * targetKeys.length <= MAX_RELAY_COPIES
  );
}

export function ForwardDialog({ accountId, sources, targets = loadForwardTargets, lockKey, onClose, onCommitted }: ForwardDialogProps) {
  const [list, setList] = useState<ForwardTarget[] | null>(null);
  const [loadError, setLoadError] = useState("");
  const [query, setQuery] = useState("");
  const [chosen, setChosen] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState("");
  const [done, setDone] = useState(false);
  const [operation, setOperation] = useState<RelayOperation | null>(null);
  const running = useRef(false);
  const alive = useRef(true);
  const snapshot = useMemo(() => AccountGuard.snapshot(), []);

  useEffect(() => {
    alive.current = true;
    const controller = new AbortController();
    if (lockKey) selections.lock(lockKey);
    targets(controller.signal).then(
      (loaded) => alive.current && setList(loaded),
      (error) => {
        if (alive.current && !isAbortError(error)) setLoadError(FORWARD_TEXTS.loadFailed);
      },
    );
    return () => {
      alive.current = false;
      controller.abort();
      if (lockKey) selections.unlock(lockKey);
    };
  }, []);

  const byKey = useMemo(() => new Map((list ?? []).map((t) => [t.key, t])), [list]);
  const frozen = operation !== null || busy || done;
  const copies = sources.length * chosen.length;
  const valid = isValidForwardChoice(sources.length, chosen);
  const needle = query.trim().toLocaleLowerCase("ru");
  const shown = (list ?? []).filter((t) => needle === "" || `${t.label}\n${t.description}`.toLocaleLowerCase("ru").includes(needle));
  const names = chosen.map((key) => byKey.get(key)?.label ?? key);

  const toggle = (key: string) => {
    if (frozen) return;
    setChosen((now) => (now.includes(key) ? now.filter((k) => k !== key) : [...now, key]));
  };
  const canAdd = (key: string) =>
    chosen.includes(key) || (chosen.length < MAX_RELAY_TARGETS && sources.length * (chosen.length + 1) <= MAX_RELAY_COPIES);

  const settle = (receipt: RelayReceipt) => {
    setOperation(null);
    setDone(true);
    setStatus(FORWARD_TEXTS.forwarded);
    onCommitted(receipt);
  };

  const send = async () => {
    if (running.current || done) return;
    let record = operation;
    if (record === null) {
      if (!valid) return;
      try {
        record = relayOperation("forward", { sources, targets: chosen.map((key) => byKey.get(key)!.target) });
      } catch {
        setStatus(FORWARD_TEXTS.badChoice);
        return;
      }
      setOperation(record);
    }
    running.current = true;
    setBusy(true);
    setStatus("");
    const stale = () => !alive.current || !AccountGuard.isCurrent(snapshot);
    try {
      const receipt = await submitRelayOperation(record);
      if (!stale()) settle(receipt);
    } catch (error) {
      if (stale() || isAbortError(error)) return;
      if (isDefiniteRelayRejection(error)) {
        setOperation(null);
        setStatus(FORWARD_TEXTS.rejected);
        return;
      }
      setStatus(FORWARD_TEXTS.checking);
      try {
        const receipt = await lookupRelayReceipt(record.operation_id);
        if (stale()) return;
        if (receipt !== null) settle(receipt);
        else setStatus(FORWARD_TEXTS.checking);
      } catch (lookupError) {
        if (stale() || isAbortError(lookupError)) return;
        setStatus(FORWARD_TEXTS.checking);
      }
    } finally {
      running.current = false;
      if (alive.current) setBusy(false);
    }
  };

  const close = () => {
    if (busy || operation !== null) {
      setStatus(FORWARD_TEXTS.closeRefused);
      return;
    }
    onClose();
  };

  return (
    <AttachmentDialog label="Переслать сообщения" variant="sheet" onClose={close}>
      <div class="forward-dialog" data-account={accountId}>
        <h2 class="forward-title">Переслать копии</h2>
        <p class="forward-summary">
          Выбрано сообщений: {sources.length}. Получателей: {chosen.length}. Будет создано копий: {copies}.
        </p>
        <p class="forward-warning">{FORWARD_TEXTS.warning}</p>
        <ol class="forward-sources">
          {sources.map((source, i) => (
            <li key={i}>
              Сообщение {i + 1} · {PLACE[source.kind]}
            </li>
          ))}
        </ol>
        <input
          type="search"
          class="forward-search"
          aria-label="Поиск получателей"
          placeholder="Найти канал или переписку"
          value={query}
          onInput={(e) => setQuery(e.currentTarget.value)}
        />
        {loadError && (
          <p class="forward-error" role="alert">
            {loadError}
          </p>
        )}
        {list === null && !loadError && <p class="forward-loading">Загрузка…</p>}
        {list !== null && (
          <ul class="forward-targets" aria-label="Получатели">
            {shown.map((t) => (
              <li key={t.key}>
                <label class="forward-target">
                  <input type="checkbox" checked={chosen.includes(t.key)} disabled={frozen || !canAdd(t.key)} onChange={() => toggle(t.key)} />
                  <span class="forward-target-label">{t.label}</span>
                  <span class="forward-target-description">{t.description}</span>
                </label>
              </li>
            ))}
          </ul>
        )}
        <p class="forward-recipients">Копии получат: {names.length > 0 ? names.join(", ") : FORWARD_TEXTS.nobody}</p>
        {status && (
          <p class="forward-status" role="status">
            {status}
          </p>
        )}
        <div class="forward-buttons">
          <button type="button" onClick={close}>
            Назад
          </button>
          <button type="button" class="primary" disabled={busy || done || (operation === null && !valid)} onClick={() => void send()}>
            {operation !== null && !busy ? FORWARD_TEXTS.retry : "Переслать"}
          </button>
        </div>
      </div>
    </AttachmentDialog>
  );
}
