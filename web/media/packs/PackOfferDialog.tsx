// A pack offer. Given a pack, its owner offers it to one accepted friend and
// sees the open offers; given an offer identifier, its recipient previews it
// and may install an independent copy, at most once through the install
// operation's receipt.
import { useEffect, useRef, useState } from "preact/hooks";
import { isAbortError } from "../../net/abort.ts";
import { ApiError, errorText } from "../../net/errors.ts";
import { useViewOperationGuard } from "../../net/hooks.ts";
import {
  buildPackInstall,
  checkPackOperation,
  findPendingPackOperation,
  forgetPackOperation,
  PackOutcomeUnknown,
  submitPackOperation,
  type PackOperation,
} from "../../net/receipts/index.ts";
import { AttachmentDialog } from "../dialogs/AttachmentDialog.tsx";
import { StickerPoster } from "../stickers/StickerViews.tsx";
import type { Offer, OfferSummary, Pack, Person } from "./records.ts";
import { getOffer, getPack, listFriends, listOutgoingOffers, offerPack, withdrawOffer } from "./transport.ts";

export const OFFER_TEXTS = {
  rules: "Только одному принятому другу. Предложение действует 7 дней, не устанавливает набор и не отправляет сообщение.",
  noFriends: "Нет доступных принятых друзей.",
  offerFailed: "Не удалось предложить набор. Обновите список перед повтором.",
  withdrawAsk: "Отозвать предложение? Уже установленные независимые копии останутся у получателя.",
  withdrawn: "Предложение отозвано. Уже установленные копии сохранены.",
  withdrawFailed: "Результат отзыва не подтверждён",
  pendingInstall: "Результат вашей установки можно проверить, даже если предложение больше недоступно. Новая установка автоматически не запускается.",
  checkInstall: "Проверить результат установки",
  unavailable: "Предложение недоступно",
  copyNote: "Установится независимая личная копия. Изменения и удаление исходного набора не изменяют вашу копию. Просмотр ничего не устанавливает и не отправляет.",
  installed: "Этот набор уже установлен.",
  install: "Установить личную копию",
  done: "Личная независимая копия установлена. Для отправки выберите стикер и отдельно нажмите «Отправить».",
  checking: "Проверяем результат установки. Ключ сохранён. Новый ключ не создаётся.",
  installFailed: "Установка не подтверждена",
} as const;

export interface PackOfferDialogProps {
  pack?: Pack | null;
  shareId?: string | null;
  accountId: string;
  busy: boolean;
  onInstalled?(pack: Pack): void;
  onClose(): void;
}

export function PackOfferDialog(props: PackOfferDialogProps) {
  const inFlight = useRef(false);
  const close = () => {
    if (!inFlight.current) props.onClose();
  };
  return (
    <AttachmentDialog label={props.pack ? "Предложить набор" : "Предложение набора"} variant="sheet" onClose={close}>
      <div class="pack-offer">
        {props.pack ? <SenderSide {...props} pack={props.pack} inFlight={inFlight} /> : <RecipientSide {...props} shareId={props.shareId ?? ""} inFlight={inFlight} />}
        <button type="button" class="pack-offer__close" onClick={close}>
          Закрыть
        </button>
      </div>
    </AttachmentDialog>
  );
}

type Side<T> = PackOfferDialogProps & T & { inFlight: { current: boolean } };

function SenderSide({ pack, accountId, busy, inFlight }: Side<{ pack: Pack }>) {
  const guard = useViewOperationGuard();
  const [friends, setFriends] = useState<readonly Person[] | null>(null);
  const [outgoing, setOutgoing] = useState<OfferSummary[]>([]);
  const [error, setError] = useState("");
  const [status, setStatus] = useState("");
  const [friendId, setFriendId] = useState("");
  const [confirming, setConfirming] = useState(false);
  const [withdrawing, setWithdrawing] = useState<OfferSummary | null>(null);
  const [working, setWorking] = useState(false);

  useEffect(() => {
    const op = guard.begin();
    Promise.all([listFriends(accountId, op.signal), listOutgoingOffers(pack.id, op.signal)])
      .then(
        ([people, offers]) => {
          if (!op.current()) return;
          setFriends(people);
          setOutgoing([...offers]);
        },
        (e) => op.current() && !isAbortError(e) && setError(errorText(e, OFFER_TEXTS.offerFailed)),
      )
      .finally(op.finish);
  }, [pack.id]);

  const friend = friends?.find((f) => f.id === friendId) ?? null;
  const nameOf = (id: string) => friends?.find((f) => f.id.toLowerCase() === id.toLowerCase())?.display_name ?? "Выбранный друг";

  async function run(work: (signal: AbortSignal) => Promise<void>, fallback: string) {
    if (inFlight.current) return;
    inFlight.current = true;
    setWorking(true);
    setError("");
    setStatus("");
    const op = guard.begin();
    try {
      await work(op.signal);
    } catch (e) {
      if (op.current() && !isAbortError(e)) setError(errorText(e, fallback));
    } finally {
      op.finish();
      inFlight.current = false;
      setWorking(false);
    }
  }

  const offer = () =>
    run(async (signal) => {
      if (!friend) return;
      const made = await offerPack(pack.id, pack.revision, friend.id, signal);
      setOutgoing((now) => [made, ...now.filter((o) => o.id !== made.id)]);
      setConfirming(false);
      setStatus(`Набор предложен: ${friend.display_name}. Получатель сам решает, устанавливать ли копию. Сообщение не отправлено.`);
    }, OFFER_TEXTS.offerFailed);

  const withdraw = (target: OfferSummary) =>
    run(async (signal) => {
      await withdrawOffer(target.id, signal);
      setOutgoing((now) => now.filter((o) => o.id !== target.id));
      setWithdrawing(null);
      setStatus(OFFER_TEXTS.withdrawn);
    }, OFFER_TEXTS.withdrawFailed);

  const locked = busy || working;
  return (
    <>
      <h2>Предложить набор «{pack.title}»</h2>
      <p>{OFFER_TEXTS.rules}</p>
      {friends === null && !error && <p>Загрузка друзей…</p>}
      {friends?.length === 0 && <p>{OFFER_TEXTS.noFriends}</p>}
      {friends && friends.length > 0 && !confirming && (
        <div class="pack-offer__choose">
          <label>
            Выберите друга
            <select value={friendId} disabled={locked} onChange={(e) => setFriendId(e.currentTarget.value)}>
              <option value="">—</option>
              {friends.map((f) => (
                <option key={f.id} value={f.id}>
                  {f.display_name}
                </option>
              ))}
            </select>
          </label>
          <button type="button" disabled={locked || !friend || pack.count === 0} onClick={() => setConfirming(true)}>
            Проверить получателя
          </button>
        </div>
      )}
      {confirming && friend && (
        <div class="pack-offer__confirm" role="group" aria-label="Подтверждение предложения">
          <p>
            Предложить личную копию набора «{pack.title}» другу {friend.display_name}?
          </p>
          <button type="button" class="pack-primary" disabled={locked} onClick={offer}>
            Предложить {friend.display_name}
          </button>
          <button type="button" disabled={locked} onClick={() => setConfirming(false)}>
            Отмена предложения
          </button>
        </div>
      )}
      {status && <p role="status">{status}</p>}
      {error && <p role="alert">{error}</p>}
      {outgoing.length > 0 && (
        <ul class="pack-offer__outgoing" aria-label="Открытые предложения">
          {outgoing.map((o) => (
            <li key={o.id}>
              <span>
                {nameOf(o.recipient_id)} · до {o.expires_at}
              </span>
              {withdrawing?.id === o.id ? (
                <span role="group" aria-label="Подтверждение отзыва">
                  <span>{OFFER_TEXTS.withdrawAsk}</span>
                  <button type="button" disabled={locked} onClick={() => withdraw(o)}>
                    Подтвердить отзыв
                  </button>
                  <button type="button" disabled={locked} onClick={() => setWithdrawing(null)}>
                    Не отзывать
                  </button>
                </span>
              ) : (
                <button type="button" disabled={locked} onClick={() => setWithdrawing(o)}>
                  Отозвать
                </button>
              )}
            </li>
          ))}
        </ul>
      )}
    </>
  );
}

type Install = "viewing" | "installing" | "installed" | "checking";

function RecipientSide({ shareId, busy, onInstalled, inFlight }: Side<{ shareId: string }>) {
  const guard = useViewOperationGuard();
  const operation = useRef<PackOperation | null>(findPendingPackOperation("install", shareId));
  const [offer, setOffer] = useState<Offer | null>(null);
  const [error, setError] = useState("");
  const [state, setState] = useState<Install>(operation.current ? "checking" : "viewing");
  const [status, setStatus] = useState("");

  useEffect(() => {
    if (operation.current) return;
    const op = guard.begin();
    getOffer(shareId, op.signal)
      .then(
        (loaded) => op.current() && setOffer(loaded),
        (e) => op.current() && !isAbortError(e) && setError(OFFER_TEXTS.unavailable),
      )
      .finally(op.finish);
  }, [shareId]);

  async function install(checking: boolean) {
    if (inFlight.current) return;
    let record = operation.current;
    if (!record) {
      try {
        record = buildPackInstall(shareId);
      } catch (e) {
        setError(errorText(e, OFFER_TEXTS.installFailed));
        return;
      }
      operation.current = record;
    }
    inFlight.current = true;
    setState("installing");
    setError("");
    setStatus("");
    const op = guard.begin();
    let receiptArrived = false;
    try {
      const receipt = checking ? await checkPackOperation(record, op.signal) : await submitPackOperation(record, op.signal);
      receiptArrived = true;
      const pack = await getPack(receipt.pack_id, op.signal);
      if (!op.current()) return;
      forgetPackOperation(record);
      operation.current = null;
      setOffer((now) => (now ? { ...now, installed: true } : now));
      setState("installed");
      setStatus(OFFER_TEXTS.done);
      onInstalled?.(pack);
    } catch (e) {
      if (!op.current() || isAbortError(e)) return;
      const definite = e instanceof ApiError && e.status < 500;
      if (e instanceof PackOutcomeUnknown || receiptArrived || checking || !definite) {
        setState("checking");
        setStatus(OFFER_TEXTS.checking);
      } else {
        operation.current = null;
        setState("viewing");
        setError(errorText(e, OFFER_TEXTS.installFailed));
      }
    } finally {
      op.finish();
      inFlight.current = false;
    }
  }

  const locked = busy || state === "installing";
  if (state === "checking" || (state === "installing" && !offer)) {
    return (
      <>
        <h2>Установка набора</h2>
        <p>{offer ? OFFER_TEXTS.checking : OFFER_TEXTS.pendingInstall}</p>
        {offer && status && status !== OFFER_TEXTS.checking && <p role="status">{status}</p>}
        {error && <p role="alert">{error}</p>}
        <button type="button" class="pack-primary" disabled={locked} onClick={() => install(true)}>
          {OFFER_TEXTS.checkInstall}
        </button>
      </>
    );
  }
  if (!offer) {
    return (
      <>
        <h2>Предложение набора</h2>
        {state === "installed" ? <p role="status">{status}</p> : <p role={error ? "alert" : "status"}>{error || "Загрузка предложения…"}</p>}
      </>
    );
  }
  return (
    <>
      <h2>«{offer.title}»</h2>
      <p class="pack-offer__from">
        От {offer.sender.display_name} · {offer.count} стикеров · до {offer.expires_at}
      </p>
      <p>{OFFER_TEXTS.copyNote}</p>
      <ul class="pack-offer__stickers" aria-label="Стикеры набора">
        {offer.items.map((item) => (
          <li key={item.sticker.id}>
            <StickerPoster source={{ kind: "share", shareId: offer.id, stickerId: item.sticker.id }} name={item.sticker.name} identity={`share:${offer.id}:${item.sticker.id}`} size={80} />
          </li>
        ))}
      </ul>
      {status && <p role="status">{status}</p>}
      {error && <p role="alert">{error}</p>}
      {offer.installed ? (
        <p>{OFFER_TEXTS.installed}</p>
      ) : (
        <button type="button" class="pack-primary" disabled={locked} onClick={() => install(false)}>
          {OFFER_TEXTS.install}
        </button>
      )}
    </>
  );
}
