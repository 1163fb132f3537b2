// The photo editor's view: quarter turns, a mirror and a crop, applied to a
// fresh encoding of the picture. The chosen file is only read; the result goes
// to `onSave` and the caller decides what it replaces. Shown inside
// PhotoEditorDialog, which also closes it when the account changes.
//
// This module is the editor's lazy chunk: it imports nothing of the net layer
// (the bundler would split such shared modules out of the entry chunk).
import { FlipHorizontal2, RotateCcw, RotateCw, X } from "lucide-preact";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { defaultEdit, editGeometry, FULL_CROP, normaliseCrop, type PhotoCrop, type PhotoEdit } from "./geometry.ts";
import { isEditorAbort, messageOf, type EditablePhotoType } from "./limits.ts";
import { exportEditedPhoto, renderEdit } from "./render.ts";
import { openPhotoSource, type OpenPhotoSource } from "./source.ts";
import { exportSticker } from "../stickers/eraser.ts";
import { EraserPanel, STICKER_EDITOR_NOTE, StickerStage, useStickerEraser } from "../stickers/StickerEraser.tsx";
import "./photo.css";

export const PHOTO_OPENING = "Проверяем и открываем фото…";
export const PHOTO_OPEN_FAILED = "Не удалось открыть фото";
export const PHOTO_EVICTED = "Предпросмотр освобождён для ограничения памяти. Закройте фото и откройте снова.";
export const PHOTO_SAVE_FAILED = "Не удалось сохранить фото. Исходный файл не изменён.";
export const PHOTO_NO_SOURCE_SIZE = "Только статичные PNG, JPEG и WebP";

/** What differs between the editor's uses. */
export interface PhotoEditorMode {
  readonly title: string;
  readonly applyLabel: string;
  /** Under an opening failure. */
  readonly openFailureNote: string;
  /** The footer note for a source of `type`. */
  note(type: EditablePhotoType | null): string;
  /** The working copy's largest side, when the mode shrinks the picture on opening. */
  readonly stickerSide?: number;
  /** The sticker mode: the eraser stage and panel, and the RGBA PNG export. */
  readonly eraser?: boolean;
}

export type PhotoEditorModeName = "attachment" | "sticker";

export const PHOTO_EDITOR_MODES: Readonly<Record<PhotoEditorModeName, PhotoEditorMode>> = Object.freeze({
  attachment: {
    title: "Редактировать фото",
    applyLabel: "Применить",
    openFailureNote: "Исходный файл не изменён. Его можно отправить без редактирования.",
    note: (type) =>
      "Поворот сбрасывает обрезку. Фото до 10 МБ и 12 Мп; результат — до 4 Мп / 4096 px. После применения исходные EXIF/GPS-метаданные не сохраняются." +
      (type === "image/webp" ? " Если браузер не умеет сохранять WebP, результат будет PNG." : ""),
  },
  sticker: {
    title: "Создать стикер",
    applyLabel: "Сохранить стикер",
    openFailureNote: "Исходный файл не изменён. Выберите другое статичное фото для стикера.",
    note: () => STICKER_EDITOR_NOTE,
    stickerSide: 512,
    eraser: true,
  },
});

export interface AttachmentPhotoEditorProps {
  file: File;
  mode?: PhotoEditorModeName;
  onSave(file: File): void;
  onClose(): void;
}

type Opening = { phase: "opening" } | { phase: "open"; source: OpenPhotoSource } | { phase: "failed"; message: string; evicted: boolean };

const percent = (fraction: number) => Math.round(fraction * 100);

function CropSlider(props: { label: string; value: number; min: number; max: number; disabled: boolean; onValue(value: number): void }) {
  return (
    <label class="photo-slider">
      <span>
        {props.label} <output>{props.value} %</output>
      </span>
      <input
        type="range"
        min={props.min}
        max={props.max}
        step={1}
        value={props.value}
        disabled={props.disabled}
        onInput={(e) => props.onValue(Number(e.currentTarget.value))}
      />
    </label>
  );
}

function Stage({ source, edit }: { source: OpenPhotoSource; edit: PhotoEdit }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const { quarterTurns, flipX } = edit;
  useLayoutEffect(() => {
    const element = canvas.current;
    if (!element || source.disposed) return;
    try {
      renderEdit(element, source, { quarterTurns, flipX, crop: { ...FULL_CROP } }, true);
    } catch (error) {
      if (!isEditorAbort(error)) console.error("photo stage failed", error);
    }
  }, [source, quarterTurns, flipX]);
  useEffect(
    () => () => {
      const element = canvas.current;
      if (element) {
        element.width = 0;
        element.height = 0;
      }
    },
    [],
  );
  const geometry = editGeometry(source.width, source.height, edit, false);
  const { crop, rotatedWidth, rotatedHeight } = geometry;
  const box = {
    left: (crop.x / rotatedWidth) * 100 + "%",
    top: (crop.y / rotatedHeight) * 100 + "%",
    width: (crop.width / rotatedWidth) * 100 + "%",
    height: (crop.height / rotatedHeight) * 100 + "%",
  };
  return (
    <div class="photo-stage">
      <div class="photo-frame" style={{ "--photo-ratio": String(rotatedWidth / rotatedHeight) }}>
        <canvas ref={canvas} class="photo-canvas" aria-label="Предпросмотр фото" role="img" />
        <div class="photo-crop" style={box} aria-hidden="true" />
      </div>
    </div>
  );
}

export function AttachmentPhotoEditor({ file, mode = "attachment", onSave, onClose }: AttachmentPhotoEditorProps) {
  const config = PHOTO_EDITOR_MODES[mode] ?? PHOTO_EDITOR_MODES.attachment;
  const [opening, setOpening] = useState<Opening>({ phase: "opening" });
  const [edit, setEdit] = useState<PhotoEdit>(defaultEdit);
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState("");
  const live = useRef({ onClose, mounted: true });
  live.current.onClose = onClose;

  useEffect(() => {
    live.current.mounted = true;
    return () => {
      live.current.mounted = false;
    };
  }, []);

  useEffect(() => {
    const controller = new AbortController();
    let opened: OpenPhotoSource | null = null;
    setOpening({ phase: "opening" });
    setEdit(defaultEdit());
    setSaveError("");
    openPhotoSource(file, controller.signal, config.stickerSide === undefined ? {} : { stickerSide: config.stickerSide }).then(
      (source) => {
        if (controller.signal.aborted) return source.dispose();
        opened = source;
        source.signal.addEventListener("abort", () => {
          if (!controller.signal.aborted) setOpening({ phase: "failed", message: PHOTO_EVICTED, evicted: true });
        });
        setOpening({ phase: "open", source });
      },
      (error: unknown) => {
        if (controller.signal.aborted || isEditorAbort(error)) return;
        setOpening({ phase: "failed", message: messageOf(error, PHOTO_OPEN_FAILED), evicted: false });
      },
    );
    return () => {
      controller.abort();
      opened?.dispose();
    };
  }, [file, config]);

  const source = opening.phase === "open" ? opening.source : null;
  const eraser = useStickerEraser(config.eraser ? source : null);
  const disabled = !source || saving || (config.eraser === true && !eraser.surface);
  const output = useMemo(() => (source ? editGeometry(source.width, source.height, edit, false) : null), [source, edit]);
  const cropPercent = {
    left: percent(edit.crop.left),
    top: percent(edit.crop.top),
    right: percent(edit.crop.right),
    bottom: percent(edit.crop.bottom),
  };

  const turn = (step: -1 | 1) => setEdit((e) => ({ ...e, quarterTurns: (e.quarterTurns + step + 4) % 4, crop: { ...FULL_CROP } }));
  const setCrop = (side: keyof PhotoCrop, value: number) => setEdit((e) => ({ ...e, crop: normaliseCrop({ ...e.crop, [side]: value / 100 }) }));

  const save = async () => {
    if (!source || saving) return;
    setSaving(true);
    setSaveError("");
    try {
      const result = config.eraser && eraser.surface ? await exportSticker(source, eraser.surface, file, edit) : await exportEditedPhoto(source, file, edit);
      if (!live.current.mounted) return;
      onSave(result);
      live.current.onClose();
    } catch (error) {
      if (live.current.mounted && !isEditorAbort(error)) setSaveError(messageOf(error, PHOTO_SAVE_FAILED));
    } finally {
      if (live.current.mounted) setSaving(false);
    }
  };

  return (
    <div class="photo-editor">
      <header class="photo-head">
        <h2>{config.title}</h2>
        <button type="button" class="photo-close" aria-label="Закрыть редактор фото" title="Закрыть редактор фото" onClick={onClose}>
          <X size={18} aria-hidden="true" />
        </button>
      </header>

      {opening.phase === "opening" && (
        <p class="photo-status" role="status">
          {PHOTO_OPENING}
        </p>
      )}
      {opening.phase === "failed" && (
        <div class="photo-failure" role="alert">
          <p>{opening.message}</p>
          {!opening.evicted && <p class="photo-failure-note">{config.openFailureNote}</p>}
        </div>
      )}
      {source && (config.eraser ? <StickerStage source={source} edit={edit} eraser={eraser} /> : <Stage source={source} edit={edit} />)}

      <div class="photo-tools" role="group" aria-label="Поворот и отражение">
        <button type="button" disabled={disabled} onClick={() => turn(-1)}>
          <RotateCcw size={16} aria-hidden="true" /> Влево 90°
        </button>
        <button type="button" disabled={disabled} onClick={() => turn(1)}>
          <RotateCw size={16} aria-hidden="true" /> Вправо 90°
        </button>
        <button type="button" aria-pressed={edit.flipX} disabled={disabled} onClick={() => setEdit((e) => ({ ...e, flipX: !e.flipX }))}>
          <FlipHorizontal2 size={16} aria-hidden="true" /> Отразить
        </button>
      </div>

      <fieldset class="photo-crop-panel" disabled={disabled}>
        <legend>Обрезка</legend>
        <p class="photo-note">Белая рамка — область, которая останется. Настройте её границы ползунками.</p>
        <div class="photo-sliders">
          <CropSlider label="Левая граница" value={cropPercent.left} min={0} max={cropPercent.right - 1} disabled={disabled} onValue={(v) => setCrop("left", v)} />
          <CropSlider label="Правая граница" value={cropPercent.right} min={cropPercent.left + 1} max={100} disabled={disabled} onValue={(v) => setCrop("right", v)} />
          <CropSlider label="Верхняя граница" value={cropPercent.top} min={0} max={cropPercent.bottom - 1} disabled={disabled} onValue={(v) => setCrop("top", v)} />
          <CropSlider label="Нижняя граница" value={cropPercent.bottom} min={cropPercent.top + 1} max={100} disabled={disabled} onValue={(v) => setCrop("bottom", v)} />
        </div>
      </fieldset>

      {config.eraser && source && <EraserPanel eraser={eraser} disabled={disabled} />}

      {saveError && (
        <p class="photo-error" role="alert">
          {saveError}
        </p>
      )}
      <footer class="photo-foot">
        <button type="button" class="photo-reset" disabled={disabled} onClick={() => {
            setEdit(defaultEdit());
            if (config.eraser) eraser.reset();
          }}>
          Сбросить
        </button>
        <span class="photo-size">{output ? `${output.outputWidth} × ${output.outputHeight} px` : PHOTO_NO_SOURCE_SIZE}</span>
        <button type="button" class="photo-apply" disabled={disabled} onClick={() => void save()}>
          {saving ? "Сохраняем…" : config.applyLabel}
        </button>
      </footer>
      <p class="photo-note">{config.note(source?.type ?? null)}</p>
    </div>
  );
}
