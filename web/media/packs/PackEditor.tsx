// The pack editor: title and sticker order from "Мои", a new sticker from a
// file, and the save: a PUT guarded by the pack's revision, or for a new pack
// the create operation with its receipt, built once per editor so that a
// repeat or a check never makes a second pack.
import { useEffect, useRef, useState } from "preact/hooks";
import { isAbortError } from "../../net/abort.ts";
import { ApiError, errorText } from "../../net/errors.ts";
import { useViewOperationGuard } from "../../net/hooks.ts";
import {
  buildPackCreate,
  checkPackOperation,
  findPendingPackOperation,
  forgetPackOperation,
  PackOutcomeUnknown,
  submitPackOperation,
  type PackOperation,
} from "../../net/receipts/index.ts";
import { AttachmentDialog } from "../dialogs/AttachmentDialog.tsx";
import { PhotoEditorDialog } from "../photo/PhotoEditorDialog.tsx";
import { importAnimation, parseAnimation, type AnimationCost } from "../stickers/animation.ts";
import { createSticker } from "../stickers/api.ts";
import { AnimationPlayer } from "../stickers/player.ts";
import { isAnimationContainer, validateStillSticker } from "../stickers/checks.ts";
import { StickerPoster } from "../stickers/StickerViews.tsx";
import { PACK_BYTES_LIMIT, PACK_STICKER_LIMIT, packTitle, readPackSticker, type Pack, type PackSticker } from "./records.ts";
import { getPack, listPackStickers, updatePack } from "./transport.ts";

export const EDITOR_TEXTS = {
  mineFailed: "Не удалось загрузить Мои",
  oneFile: "Выберите один файл",
  isAnimation: "Это анимация. Используйте «Импортировать анимацию»",
  container: "Контейнер анимации не открывается в статичном редакторе. Импортируйте анимацию отдельно.",
  pngFailed: "Ошибка PNG",
  stillCandidate: "Статичный RGBA PNG после редактора.",
  stickerSaveFailed: "Сохранение не подтверждено",
  stickerSaveTail: ". Автоповтора нет. Проверьте Мои перед повтором.",
  conflict: "Набор изменён в другом окне. Ваш черновик сохранён. Загрузка новой версии заменит его только по отдельной кнопке.",
  reload: "Загрузить новую версию и заменить черновик",
  saveFailed: "Не удалось сохранить набор",
  checking: "Проверяем результат. Черновик и ключ сохранены; нажмите «Проверить результат».",
  check: "Проверить результат",
  sizeTail: " / 26214400 байт · удаление из набора не удаляет стикер из Моих",
} as const;

export interface PackEditorProps {
  pack: Pack | null;
  accountId: string;
  busy: boolean;
  onSaved(pack: Pack): void;
  onClose(): void;
}

type Phase = "editing" | "saving" | "checking" | "conflict";

interface Candidate {
  file: File;
  name: string;
  /** Set for an animation, which is imported as it is. */
  cost?: AnimationCost;
}

/** A play-once preview of an animated candidate, only while it can be seen. */
function AnimationPreview({ file, cost }: { file: File; cost: AnimationCost }) {
  const box = useRef<HTMLSpanElement>(null);
  const [playing, setPlaying] = useState(false);
  const [error, setError] = useState("");
  const [player] = useState(
    () =>
      new AnimationPlayer({
        attach: (image) => box.current?.replaceChildren(image),
        announce: setPlaying,
      }),
  );
  useEffect(() => () => player.stop(), [player]);
  const visible = () => {
    const rect = box.current?.getBoundingClientRect();
    const onScreen = !!rect && rect.bottom > 0 && rect.top < window.innerHeight && rect.right > 0 && rect.left < window.innerWidth;
    return onScreen && document.visibilityState === "visible" && document.hasFocus();
  };
  const toggle = () => {
    setError("");
    if (player.active) return player.stop();
    if (!visible()) return;
    player.play(file, cost).catch((e) => setError(errorText(e, "Анимация недоступна")));
  };
  return (
    <div class="pack-editor__animation">
      <span ref={box} class="pack-picture" style={{ width: "96px", height: "96px" }} />
      <button type="button" onClick={toggle}>
        {playing ? "Стоп" : "Предпросмотр один раз"}
      </button>
      {error && <p role="alert">{error}</p>}
    </div>
  );
}

function pendingCreate(): { operation: PackOperation; title: string; ids: string[] } | null {
  const operation = findPendingPackOperation("create");
  if (!operation) return null;
  const payload = operation.payload as { title: string; sticker_ids: string[] };
  return { operation, title: payload.title, ids: [...payload.sticker_ids] };
}

function asPackSticker(sticker: { id: string; name: string; size: number; width: number; height: number; created_at: string; animation: unknown }): PackSticker {
  const { id, name, size, width, height, created_at, animation } = sticker;
  return readPackSticker({ id, name, size, width, height, created_at, animation });
}

export function PackEditor({ pack, busy, onSaved, onClose }: PackEditorProps) {
  const guard = useViewOperationGuard();
  const [resumed] = useState(() => (pack ? null : pendingCreate()));
  const operation = useRef<PackOperation | null>(resumed?.operation ?? null);
  const [title, setTitle] = useState(pack?.title ?? resumed?.title ?? "");
  const [revision, setRevision] = useState(pack?.revision ?? 0);
  const [order, setOrder] = useState<string[]>(() => pack?.items.map((i) => i.sticker.id) ?? resumed?.ids ?? []);
  const [known, setKnown] = useState<PackSticker[]>(() => pack?.items.map((i) => i.sticker) ?? []);
  const [mine, setMine] = useState<PackSticker[] | null>(null);
  const [mineError, setMineError] = useState("");
  const [phase, setPhase] = useState<Phase>(resumed ? "checking" : "editing");
  const [message, setMessage] = useState(resumed ? EDITOR_TEXTS.checking : "");
  const [candidate, setCandidate] = useState<Candidate | null>(null);
  const [editing, setEditing] = useState<File | null>(null);
  const [fileError, setFileError] = useState("");
  const [stickerBusy, setStickerBusy] = useState(false);
  const inFlight = useRef(false);

  useEffect(() => {
    const op = guard.begin();
    listPackStickers(op.signal).then(
      (list) => op.current() && setMine([...list]),
      (error) => op.current() && !isAbortError(error) && setMineError(errorText(error, EDITOR_TEXTS.mineFailed)),
    ).finally(op.finish);
  }, []);

  const all = new Map<string, PackSticker>();
  for (const s of [...known, ...(mine ?? [])]) all.set(s.id.toLowerCase(), s);
  const chosen = order.map((id) => all.get(id.toLowerCase()));
  const total = chosen.reduce((n, s) => n + (s ? s.size + (s.animation?.size ?? 0) : 0), 0);
  const locked = busy || phase === "saving" || stickerBusy;
  const canSave = !locked && phase !== "checking" && packTitle(title) !== null && total <= PACK_BYTES_LIMIT;

  const toggle = (id: string, on: boolean) =>
    setOrder((now) => {
      const has = now.some((x) => x.toLowerCase() === id.toLowerCase());
      if (on && !has && now.length < PACK_STICKER_LIMIT) return [...now, id];
      if (!on) return now.filter((x) => x.toLowerCase() !== id.toLowerCase());
      return now;
    });
  const swap = (index: number, step: -1 | 1) =>
    setOrder((now) => {
      const other = index + step;
      if (other < 0 || other >= now.length) return now;
      const next = [...now];
      [next[index], next[other]] = [next[other], next[index]];
      return next;
    });

  async function finishCreate(record: PackOperation, checking: boolean) {
    const op = guard.begin();
    let receiptArrived = false;
    try {
      const receipt = checking ? await checkPackOperation(record, op.signal) : await submitPackOperation(record, op.signal);
      receiptArrived = true;
      const created = await getPack(receipt.pack_id, op.signal);
      if (!op.current()) return;
      forgetPackOperation(record);
      operation.current = null;
      setPhase("editing");
      onSaved(created);
    } catch (error) {
      if (!op.current() || isAbortError(error)) return;
      const definite = error instanceof ApiError && error.status < 500;
      if (error instanceof PackOutcomeUnknown || receiptArrived || checking || !definite) {
        setPhase("checking");
        setMessage(EDITOR_TEXTS.checking);
      } else if ((error as ApiError).status === 409) {
        // Kept: the next save repeats the same operation.
        setPhase("conflict");
        setMessage(EDITOR_TEXTS.conflict);
      } else {
        operation.current = null;
        setPhase("editing");
        setMessage(errorText(error, EDITOR_TEXTS.saveFailed));
      }
    } finally {
      op.finish();
    }
  }

  async function save(checking = false) {
    if (inFlight.current) return;
    if (!checking && !canSave) return;
    inFlight.current = true;
    setPhase("saving");
    setMessage("");
    try {
      if (pack) {
        const op = guard.begin();
        try {
          const saved = await updatePack(pack.id, { revision, title, sticker_ids: order }, op.signal);
          if (!op.current()) return;
          setPhase("editing");
          onSaved(saved);
        } catch (error) {
          if (!op.current() || isAbortError(error)) return;
          const conflict = error instanceof ApiError && error.status === 409;
          setPhase(conflict ? "conflict" : "editing");
          setMessage(conflict ? EDITOR_TEXTS.conflict : errorText(error, EDITOR_TEXTS.saveFailed));
        } finally {
          op.finish();
        }
        return;
      }
      let record = operation.current;
      if (!record) {
        try {
          record = buildPackCreate(title, order);
        } catch (error) {
          setPhase("editing");
          setMessage(errorText(error, EDITOR_TEXTS.saveFailed));
          return;
        }
        operation.current = record;
      }
      await finishCreate(record, checking);
    } finally {
      inFlight.current = false;
    }
  }

  async function reloadLatest() {
    if (!pack || inFlight.current) return;
    inFlight.current = true;
    const op = guard.begin();
    try {
      const latest = await getPack(pack.id, op.signal);
      if (!op.current()) return;
      setTitle(latest.title);
      setRevision(latest.revision);
      setOrder(latest.items.map((i) => i.sticker.id));
      setKnown((now) => [...latest.items.map((i) => i.sticker), ...now]);
      setPhase("editing");
      setMessage("");
    } catch (error) {
      if (op.current() && !isAbortError(error)) setMessage(errorText(error, EDITOR_TEXTS.saveFailed));
    } finally {
      op.finish();
      inFlight.current = false;
    }
  }

  async function pickAnimation(files: FileList | null) {
    setFileError("");
    setCandidate(null);
    if (!files || files.length !== 1) return setFileError(EDITOR_TEXTS.oneFile);
    const file = files[0];
    try {
      setCandidate({ file, name: "Мой стикер", cost: await parseAnimation(file) });
    } catch (error) {
      setFileError(errorText(error, EDITOR_TEXTS.pngFailed));
    }
  }

  async function pickStill(files: FileList | null) {
    setFileError("");
    setCandidate(null);
    if (!files || files.length !== 1) return setFileError(EDITOR_TEXTS.oneFile);
    const file = files[0];
    const animated = await parseAnimation(file).then(
      () => true,
      () => false,
    );
    if (animated) return setFileError(EDITOR_TEXTS.isAnimation);
    const head = new Uint8Array(await file.slice(0, 6).arrayBuffer());
    const gif = String.fromCharCode(...head).startsWith("GIF8");
    if (gif || (await isAnimationContainer(file))) return setFileError(EDITOR_TEXTS.container);
    setEditing(file);
  }

  async function edited(file: File) {
    setEditing(null);
    try {
      await validateStillSticker(file, true);
      setCandidate({ file, name: "Мой стикер" });
    } catch (error) {
      setFileError(errorText(error, EDITOR_TEXTS.pngFailed));
    }
  }

  async function saveSticker() {
    if (!candidate || inFlight.current) return;
    inFlight.current = true;
    setStickerBusy(true);
    setFileError("");
    const op = guard.begin();
    try {
      const saved = candidate.cost ? await importAnimation(candidate.file, candidate.name, op.signal) : await createSticker(candidate.file, candidate.name, op.signal);
      const sticker = asPackSticker(saved);
      if (!op.current()) return;
      setMine((now) => [sticker, ...(now ?? []).filter((s) => s.id !== sticker.id)]);
      setOrder((now) => (now.length < PACK_STICKER_LIMIT && !now.some((x) => x.toLowerCase() === sticker.id.toLowerCase()) ? [...now, sticker.id] : now));
      setCandidate(null);
    } catch (error) {
      if (op.current() && !isAbortError(error)) setFileError(errorText(error, EDITOR_TEXTS.stickerSaveFailed) + EDITOR_TEXTS.stickerSaveTail);
    } finally {
      op.finish();
      inFlight.current = false;
      setStickerBusy(false);
    }
  }

  const close = () => {
    if (inFlight.current) return;
    onClose();
  };

  return (
    <AttachmentDialog label={pack ? "Изменить набор" : "Создать набор"} variant="sheet" onClose={close}>
      <section class="pack-editor">
        <label class="pack-editor__title">
          Название набора
          <input value={title} maxLength={64} disabled={locked || phase === "checking"} onInput={(e) => setTitle(e.currentTarget.value)} />
        </label>
        <fieldset class="pack-editor__mine" disabled={locked || phase === "checking"}>
          <legend>
            Выбрать из Моих · {order.length}/{PACK_STICKER_LIMIT}
          </legend>
          {mineError && <p role="alert">{mineError}</p>}
          {mine === null && !mineError && <p>Загрузка Моих…</p>}
          {mine?.map((s) => {
            const on = order.some((x) => x.toLowerCase() === s.id.toLowerCase());
            return (
              <label key={s.id} class="pack-editor__choice">
                <input type="checkbox" checked={on} disabled={!on && order.length >= PACK_STICKER_LIMIT} onChange={(e) => toggle(s.id, e.currentTarget.checked)} />
                <StickerPoster source={{ kind: "owner", stickerId: s.id }} name={s.name} identity={`pack-editor:${s.id}`} size={48} />
                <span>{s.name}</span>
              </label>
            );
          })}
        </fieldset>
        <ol class="pack-editor__order" aria-label="Порядок стикеров">
          {order.map((id, index) => {
            const s = all.get(id.toLowerCase());
            return (
              <li key={id}>
                <span>{s?.name ?? "Стикер"}</span>
                <button type="button" aria-label="Выше" disabled={locked || phase === "checking" || index === 0} onClick={() => swap(index, -1)}>
                  ↑
                </button>
                <button type="button" aria-label="Ниже" disabled={locked || phase === "checking" || index === order.length - 1} onClick={() => swap(index, 1)}>
                  ↓
                </button>
                <button type="button" disabled={locked || phase === "checking"} onClick={() => toggle(id, false)}>
                  Убрать
                </button>
              </li>
            );
          })}
        </ol>
        <div class="pack-editor__add">
          <label>
            Добавить стикер из фото
            <input type="file" accept="image/png,image/jpeg,image/webp" disabled={locked} onChange={(e) => (pickStill(e.currentTarget.files), (e.currentTarget.value = ""))} />
          </label>
          <label>
            Импортировать анимацию
            <input type="file" accept="image/gif,image/webp" disabled={locked} onChange={(e) => (pickAnimation(e.currentTarget.files), (e.currentTarget.value = ""))} />
          </label>
          {candidate && (
            <div class="pack-editor__candidate">
              {candidate.cost ? (
                <>
                  <p>
                    Анимация: {candidate.cost.frames} кадров · {candidate.cost.durationMs} мс. Без редактирования.
                  </p>
                  <AnimationPreview file={candidate.file} cost={candidate.cost} />
                </>
              ) : (
                <p>{EDITOR_TEXTS.stillCandidate}</p>
              )}
              <label>
                Название стикера
                <input value={candidate.name} maxLength={64} onInput={(e) => setCandidate({ ...candidate, name: e.currentTarget.value })} />
              </label>
              <button type="button" disabled={locked} onClick={saveSticker}>
                Сохранить стикер в Мои
              </button>
            </div>
          )}
          {fileError && <p role="alert">{fileError}</p>}
        </div>
        <p class="pack-editor__size">
          {total}
          {EDITOR_TEXTS.sizeTail}
        </p>
        {message && <p role={phase === "checking" || phase === "conflict" ? "status" : "alert"}>{message}</p>}
        <div class="pack-editor__actions">
          {phase === "checking" ? (
            <button type="button" disabled={busy} onClick={() => save(true)}>
              {EDITOR_TEXTS.check}
            </button>
          ) : (
            <button type="button" class="pack-primary" disabled={!canSave} onClick={() => save(false)}>
              Сохранить набор
            </button>
          )}
          {phase === "conflict" && pack && (
            <button type="button" onClick={reloadLatest}>
              {EDITOR_TEXTS.reload}
            </button>
          )}
          <button type="button" onClick={close}>
            Закрыть редактор набора
          </button>
        </div>
        {editing && <PhotoEditorDialog file={editing} mode="sticker" onSave={edited} onClose={() => setEditing(null)} />}
      </section>
    </AttachmentDialog>
  );
}
