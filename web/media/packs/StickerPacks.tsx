// The packs view: personal packs and incoming offers, an open pack's
// stickers to send, the editor and the offer dialog. Creating, offering and
// installing never send a message; sending a sticker is its own action.
import { useEffect, useRef, useState } from "preact/hooks";
import { isAbortError } from "../../net/abort.ts";
import { errorText } from "../../net/errors.ts";
import { useAccountRevision, useViewOperationGuard } from "../../net/hooks.ts";
import { pendingPackInstalls } from "../../net/receipts/index.ts";
import { isOtherDialogOpen } from "../dialogs/dialogStack.ts";
import { AttachmentDialog } from "../dialogs/AttachmentDialog.tsx";
import { PackEditor } from "./PackEditor.tsx";
import { PackOfferDialog } from "./PackOfferDialog.tsx";
import { StickerPoster, StickerView } from "../stickers/StickerViews.tsx";
import { PACK_LIMIT, type OfferSummary, type Pack, type PackSticker, type PackSummary } from "./records.ts";
import { deletePack, getPack, listIncomingOffers, listPacks, withdrawOffer } from "./transport.ts";
import "./packs.css";

export const PACKS_TEXTS = {
  loading: "Загрузка наборов…",
  loadFailed: "Не удалось загрузить наборы",
  intro: "Личные наборы. Создание, предложение и установка не отправляют сообщения.",
  empty: "Пока нет наборов. Можно создать пустой и добавить стикеры позже.",
  deleteNote:
    "Удаляется только набор. Его стикеры останутся в «Мои». Уже отправленные сообщения и установленные другими личные копии не изменятся. Предложения будут отозваны.",
  deleted: "Набор удалён. Стикеры остались в «Мои», отправленные сообщения не изменены.",
  declineAsk: "Отклонить предложение?",
  declineNote: "Набор не установится. Установленные ранее личные копии сохранятся.",
  declined: "Предложение отклонено.",
  unsettled: "Результат не подтверждён. Обновите наборы перед повтором.",
  saved: "Набор сохранён. Отправка стикера — отдельное действие.",
  accountChanged: "Аккаунт изменился. Откройте наборы заново.",
} as const;

export interface StickerPacksProps {
  accountId: string;
  busy: boolean;
  onSticker(sticker: PackSticker): void;
  sendDisabled: boolean;
  onSchedule?: ((sticker: PackSticker) => void) | null;
}

type Overlay =
  | { kind: "editor"; pack: Pack | null }
  | { kind: "offer"; pack: Pack }
  | { kind: "preview"; shareId: string }
  | { kind: "delete"; pack: PackSummary }
  | { kind: "decline"; offer: OfferSummary }
  | null;

const summaryOf = ({ items: _items, ...summary }: Pack): PackSummary => summary;

export function StickerPacks({ accountId, busy, onSticker, sendDisabled, onSchedule }: StickerPacksProps) {
  const guard = useViewOperationGuard();
  const revision = useAccountRevision();
  const [startRevision] = useState(revision);
  const root = useRef<HTMLElement>(null);
  const [packs, setPacks] = useState<PackSummary[] | null>(null);
  const [incoming, setIncoming] = useState<OfferSummary[]>([]);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState("");
  const [open, setOpen] = useState<Pack | null>(null);
  const [selected, setSelected] = useState<PackSticker | null>(null);
  const [overlay, setOverlay] = useState<Overlay>(null);
  const [status, setStatus] = useState("");
  const [error, setError] = useState("");
  const [installs, setInstalls] = useState<{ operationId: string; shareId: string }[] | null>(null);
  const [working, setWorking] = useState(false);
  const inFlight = useRef(false);
  const opening = useRef(0);
  const sendTaken = useRef(false);
  const openerRef = useRef<HTMLElement | null>(null);

  async function load() {
    const op = guard.begin();
    setLoading(true);
    setLoadError("");
    try {
      const [list, offers] = await Promise.all([listPacks(op.signal), listIncomingOffers(op.signal)]);
      if (!op.current()) return;
      setPacks([...list]);
      setIncoming([...offers]);
    } catch (e) {
      if (op.current() && !isAbortError(e)) setLoadError(errorText(e, PACKS_TEXTS.loadFailed));
    } finally {
      if (op.current()) setLoading(false);
      op.finish();
    }
  }

  useEffect(() => {
    load();
  }, []);

  async function openPack(id: string, then?: (pack: Pack) => void) {
    const ticket = ++opening.current;
    const op = guard.begin();
    setError("");
    try {
      const pack = await getPack(id, op.signal);
      if (!op.current() || ticket !== opening.current) return;
      if (then) then(pack);
      else {
        setOpen(pack);
        setSelected(null);
      }
    } catch (e) {
      if (op.current() && ticket === opening.current && !isAbortError(e)) setError(errorText(e, PACKS_TEXTS.loadFailed));
    } finally {
      op.finish();
    }
  }

  function placeFirst(pack: Pack) {
    setPacks((now) => [summaryOf(pack), ...(now ?? []).filter((p) => p.id !== pack.id)]);
    setOpen(pack);
    setSelected(null);
    setStatus(PACKS_TEXTS.saved);
  }

  async function mutate(work: (signal: AbortSignal) => Promise<void>) {
    if (inFlight.current) return;
    inFlight.current = true;
    setWorking(true);
    setError("");
    setStatus("");
    const op = guard.begin();
    try {
      await work(op.signal);
    } catch (e) {
      if (op.current() && !isAbortError(e)) setError(errorText(e, PACKS_TEXTS.unsettled));
    } finally {
      op.finish();
      inFlight.current = false;
      setWorking(false);
    }
  }

  const removePack = (pack: PackSummary) =>
    mutate(async (signal) => {
      await deletePack(pack.id, pack.revision, signal);
      setPacks((now) => (now ?? []).filter((p) => p.id !== pack.id));
      if (open?.id === pack.id) setOpen(null);
      setOverlay(null);
      setStatus(PACKS_TEXTS.deleted);
    });

  const decline = (offer: OfferSummary) =>
    mutate(async (signal) => {
      await withdrawOffer(offer.id, signal);
      setIncoming((now) => now.filter((o) => o.id !== offer.id));
      setOverlay(null);
      setStatus(PACKS_TEXTS.declined);
    });

  const send = (sticker: PackSticker) => {
    if (sendTaken.current || busy || sendDisabled) return;
    sendTaken.current = true;
    queueMicrotask(() => (sendTaken.current = false));
    onSticker(sticker);
  };

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || overlay || isOtherDialogOpen(root.current)) return;
      if (selected) setSelected(null);
      else if (open) {
        setOpen(null);
        openerRef.current?.focus();
      } else return;
      event.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [selected, open, overlay]);

  if (revision !== startRevision) {
    return (
      <section class="sticker-packs" aria-label="Наборы">
        <p role="status">{PACKS_TEXTS.accountChanged}</p>
      </section>
    );
  }

  const locked = busy || working;
  return (
    <section ref={root} class="sticker-packs" aria-label="Наборы">
      <p class="sticker-packs__intro">{PACKS_TEXTS.intro}</p>
      <div class="sticker-packs__bar">
        <button type="button" disabled={locked || loading} onClick={load}>
          Обновить наборы
        </button>
        <button type="button" disabled={locked || packs === null || packs.length >= PACK_LIMIT} onClick={() => setOverlay({ kind: "editor", pack: null })}>
          Создать набор
        </button>
      </div>
      {loading && <p role="status">{PACKS_TEXTS.loading}</p>}
      {loadError && <p role="alert">{loadError}</p>}
      {status && <p role="status">{status}</p>}
      {error && <p role="alert">{error}</p>}
      {packs?.length === 0 && <p>{PACKS_TEXTS.empty}</p>}
      {packs && packs.length > 0 && (
        <ul class="sticker-packs__list" aria-label="Мои наборы">
          {packs.map((p) => (
            <li key={p.id} class={open?.id === p.id ? "is-open" : ""}>
              <button
                type="button"
                class="sticker-packs__pack"
                onClick={(e) => {
                  openerRef.current = e.currentTarget;
                  openPack(p.id);
                }}
              >
                {p.title} · {p.count}
              </button>
              <button type="button" disabled={locked} onClick={() => openPack(p.id, (pack) => setOverlay({ kind: "editor", pack }))}>
                Изменить
              </button>
              <button type="button" disabled={locked || p.count === 0} onClick={() => openPack(p.id, (pack) => setOverlay({ kind: "offer", pack }))}>
                Предложить другу
              </button>
              <button type="button" disabled={locked} onClick={() => setOverlay({ kind: "delete", pack: p })}>
                Удалить набор
              </button>
            </li>
          ))}
        </ul>
      )}
      {open && (
        <div class="sticker-packs__open" aria-label={`Набор «${open.title}»`} role="group">
          <ul class="sticker-packs__stickers">
            {open.items.map(({ sticker }) => (
              <li key={sticker.id}>
                <button type="button" class={selected?.id === sticker.id ? "is-selected" : ""} aria-label={`Стикер ${sticker.name}`} onClick={() => setSelected(sticker)}>
                  <StickerPoster source={{ kind: "owner", stickerId: sticker.id }} name={sticker.name} identity={`pack:${open.id}:${sticker.id}`} size={56} />
                </button>
              </li>
            ))}
          </ul>
          {selected && (
            <div class="sticker-packs__selected">
              <StickerView source={{ kind: "owner", stickerId: selected.id }} sticker={selected} identity={`pack-selected:${selected.id}`} size={96} />
              <button type="button" class="pack-primary" disabled={busy || sendDisabled} onClick={() => send(selected)}>
                Отправить стикер
              </button>
              {onSchedule && (
                <button type="button" disabled={busy || sendDisabled} onClick={() => onSchedule(selected)}>
                  Запланировать стикер
                </button>
              )}
            </div>
          )}
        </div>
      )}
      <h3>Входящие предложения</h3>
      {incoming.length > 0 && (
        <ul class="sticker-packs__offers" aria-label="Входящие предложения">
          {incoming.map((o) => (
            <li key={o.id}>
              <span>
                {o.sender.display_name}: {o.title} · {o.count}
                {o.installed ? " · установлен" : ""}
              </span>
              <button type="button" disabled={locked} onClick={() => setOverlay({ kind: "preview", shareId: o.id })}>
                Предпросмотр
              </button>
              <button type="button" disabled={locked} onClick={() => setOverlay({ kind: "decline", offer: o })}>
                Отклонить
              </button>
            </li>
          ))}
        </ul>
      )}
      <button type="button" onClick={() => setInstalls(pendingPackInstalls())}>
        Проверить свои установки
      </button>
      {installs && (
        <ul class="sticker-packs__installs" aria-label="Незавершённые установки">
          {installs.length === 0 && <li>Незавершённых установок нет.</li>}
          {installs.map((i) => (
            <li key={i.operationId}>
              <button type="button" onClick={() => setOverlay({ kind: "preview", shareId: i.shareId })}>
                Продолжить проверку установки
              </button>
            </li>
          ))}
        </ul>
      )}
      {overlay?.kind === "editor" && (
        <PackEditor
          pack={overlay.pack}
          accountId={accountId}
          busy={busy}
          onSaved={(pack) => {
            setOverlay(null);
            placeFirst(pack);
          }}
          onClose={() => setOverlay(null)}
        />
      )}
      {(overlay?.kind === "offer" || overlay?.kind === "preview") && (
        <PackOfferDialog
          pack={overlay.kind === "offer" ? overlay.pack : null}
          shareId={overlay.kind === "preview" ? overlay.shareId : null}
          accountId={accountId}
          busy={busy}
          onInstalled={(pack) => {
            placeFirst(pack);
            setIncoming((now) => now.map((o) => (overlay.kind === "preview" && o.id === overlay.shareId ? { ...o, installed: true } : o)));
            setInstalls((now) => now && pendingPackInstalls());
          }}
          onClose={() => setOverlay(null)}
        />
      )}
      {overlay?.kind === "delete" && (
        <AttachmentDialog label="Удалить набор" variant="sheet" onClose={() => !inFlight.current && setOverlay(null)}>
          <div class="pack-confirm">
            <h2>Удалить «{overlay.pack.title}»?</h2>
            <p>{PACKS_TEXTS.deleteNote}</p>
            {error && <p role="alert">{error}</p>}
            <button type="button" class="pack-danger" disabled={locked} onClick={() => removePack(overlay.pack)}>
              Удалить набор
            </button>
            <button type="button" disabled={working} onClick={() => setOverlay(null)}>
              Отмена
            </button>
          </div>
        </AttachmentDialog>
      )}
      {overlay?.kind === "decline" && (
        <AttachmentDialog label="Отклонить предложение" variant="sheet" onClose={() => !inFlight.current && setOverlay(null)}>
          <div class="pack-confirm">
            <h2>{PACKS_TEXTS.declineAsk}</h2>
            <p>{PACKS_TEXTS.declineNote}</p>
            {error && <p role="alert">{error}</p>}
            <button type="button" class="pack-danger" disabled={locked} onClick={() => decline(overlay.offer)}>
              Отклонить
            </button>
            <button type="button" disabled={working} onClick={() => setOverlay(null)}>
              Отмена
            </button>
          </div>
        </AttachmentDialog>
      )}
    </section>
  );
}
