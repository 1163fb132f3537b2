// The photo editor's sticker mode: the erasing stage over a checkerboard and
// the "Ручное удаление фона" panel. Part of the editor's lazy chunk.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { editGeometry, FULL_CROP, type PhotoEdit } from "../photo/geometry.ts";
import type { OpenPhotoSource } from "../photo/source.ts";
import { renderEdit } from "../photo/render.ts";
import {
  beginStroke,
  continueStroke,
  displayToPicture,
  endStroke,
  ERASER_DEFAULT_SIZE,
  ERASER_MAX_SIZE,
  ERASER_MIN_SIZE,
  openEraser,
  resetEraser,
  undoStroke,
  type EraserSurface,
} from "./eraser.ts";
import "./stickers.css";

export const ERASER_HELP =
  "Проведите по фото мышью или пальцем. Шахматный фон — прозрачность. С клавиатуры: стрелки перемещают ластик от центра, Shift ускоряет, пробел стирает. Можно отменить последние 8 штрихов.";
export const STICKER_EDITOR_NOTE =
  "Фото уменьшается до 512 px до стирания. Сохраняется настоящий RGBA PNG до 2 МБ без EXIF/GPS. Сохранение не отправляет стикер. Поворот сбрасывает обрезку.";

export interface StickerEraserState {
  readonly surface: EraserSurface | null;
  readonly error: string;
  readonly erasing: boolean;
  readonly size: number;
  readonly undoCount: number;
  /** Grows with every change of the surface's pixels. */
  readonly revision: number;
  setErasing(on: boolean): void;
  setSize(size: number): void;
  /** After strokes or undo: redraw and count the snapshots again. */
  changed(): void;
  undo(): void;
  reset(): void;
}

/** The eraser surface of `source` while the sticker mode shows it; disposed with the source. */
export function useStickerEraser(source: OpenPhotoSource | null): StickerEraserState {
  const [surface, setSurface] = useState<EraserSurface | null>(null);
  const [error, setError] = useState("");
  const [erasing, setErasing] = useState(true);
  const [size, setSize] = useState(ERASER_DEFAULT_SIZE);
  const [revision, setRevision] = useState(0);

  useEffect(() => {
    setSurface(null);
    setError("");
    setErasing(true);
    setSize(ERASER_DEFAULT_SIZE);
    if (!source) return;
    let opened: EraserSurface | null = null;
    try {
      opened = openEraser(source);
      setSurface(opened);
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : String(failure));
    }
    return () => opened?.dispose();
  }, [source]);

  const changed = () => setRevision((r) => r + 1);
  return {
    surface,
    error,
    erasing,
    size,
    undoCount: surface?.undo.length ?? 0,
    revision,
    setErasing: (on) => {
      if (surface) endStroke(surface);
      setErasing(on);
    },
    setSize,
    changed,
    undo: () => {
      if (surface && undoStroke(surface)) changed();
    },
    reset: () => {
      if (surface && source) resetEraser(surface, source);
      changed();
    },
  };
}

const KEY_STEP = 0.01;
const KEY_STEP_FAST = 0.1;

/** The sticker stage: the whole turned and mirrored surface over a checkerboard, erased by pointer or keyboard. */
export function StickerStage({ source, edit, eraser }: { source: OpenPhotoSource; edit: PhotoEdit; eraser: StickerEraserState }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const pointer = useRef<number | null>(null);
  const [cursor, setCursor] = useState({ u: 0.5, v: 0.5 });
  const { quarterTurns, flipX } = edit;
  const { surface } = eraser;

  useLayoutEffect(() => {
    const element = canvas.current;
    if (!element || source.disposed || !surface || surface.disposed) return;
    try {
      renderEdit(element, source, { quarterTurns, flipX, crop: { ...FULL_CROP } }, true, surface);
    } catch (error) {
      console.error("sticker stage failed", error);
    }
  }, [source, surface, quarterTurns, flipX, eraser.revision]);

  // A change of the edit or of erasing ends any stroke.
  useEffect(() => {
    pointer.current = null;
    if (surface) endStroke(surface);
  }, [surface, quarterTurns, flipX, edit.crop, eraser.erasing]);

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

  const mapped = (clientX: number, clientY: number) => {
    const box = canvas.current!.getBoundingClientRect();
    const u = box.width > 0 ? (clientX - box.left) / box.width : 0.5;
    const v = box.height > 0 ? (clientY - box.top) / box.height : 0.5;
    return displayToPicture(u, v, source.width, source.height, edit);
  };

  const onPointerDown = (e: PointerEvent) => {
    if (e.button !== 0 || !eraser.erasing || !surface || pointer.current !== null) return;
    e.preventDefault();
    pointer.current = e.pointerId;
    beginStroke(surface, mapped(e.clientX, e.clientY), eraser.size);
    try {
      canvas.current?.setPointerCapture(e.pointerId);
    } catch {
      // A pointer the page cannot capture still draws while it moves over the stage.
    }
    canvas.current?.focus();
    eraser.changed();
  };
  const onPointerMove = (e: PointerEvent) => {
    if (pointer.current !== e.pointerId || !surface) return;
    if (continueStroke(surface, mapped(e.clientX, e.clientY))) eraser.changed();
  };
  const onPointerEnd = (e: PointerEvent) => {
    if (pointer.current !== e.pointerId) return;
    pointer.current = null;
    if (surface) endStroke(surface);
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if (!surface || !eraser.erasing) return;
    const step = e.shiftKey ? KEY_STEP_FAST : KEY_STEP;
    const moves: Record<string, [number, number]> = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step] };
    const move = moves[e.key];
    if (move) {
      e.preventDefault();
      setCursor((c) => ({ u: Math.min(1, Math.max(0, c.u + move[0])), v: Math.min(1, Math.max(0, c.v + move[1])) }));
      return;
    }
    if (e.key === " " || e.key === "Enter") {
      e.preventDefault();
      beginStroke(surface, displayToPicture(cursor.u, cursor.v, source.width, source.height, edit), eraser.size);
      endStroke(surface);
      eraser.changed();
    }
  };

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
      <div class="photo-frame sticker-frame" style={{ "--photo-ratio": String(rotatedWidth / rotatedHeight) }}>
        <canvas
          ref={canvas}
          class="photo-canvas sticker-canvas"
          data-erasing={eraser.erasing ? "on" : "off"}
          tabIndex={0}
          aria-label="Стикер: область стирания"
          role="img"
          onPointerDown={onPointerDown}
          onPointerMove={onPointerMove}
          onPointerUp={onPointerEnd}
          onPointerCancel={onPointerEnd}
          onLostPointerCapture={onPointerEnd}
          onKeyDown={onKeyDown}
        />
        <div class="photo-crop" style={box} aria-hidden="true" />
        {eraser.erasing && <div class="sticker-cursor" style={{ left: cursor.u * 100 + "%", top: cursor.v * 100 + "%" }} aria-hidden="true" />}
      </div>
    </div>
  );
}

/** "Ручное удаление фона": the toggle, undo, the brush size and the help text. */
export function EraserPanel({ eraser, disabled }: { eraser: StickerEraserState; disabled: boolean }) {
  return (
    <fieldset class="sticker-eraser-panel" disabled={disabled}>
      <legend>Ручное удаление фона</legend>
      {eraser.error && (
        <p class="photo-error" role="alert">
          {eraser.error}
        </p>
      )}
      <div class="sticker-eraser-tools">
        <button type="button" aria-pressed={eraser.erasing} onClick={() => eraser.setErasing(!eraser.erasing)}>
          {"Ластик " + (eraser.erasing ? "включён" : "выключен")}
        </button>
        <button type="button" disabled={eraser.undoCount === 0} onClick={eraser.undo}>
          Отменить стирание
        </button>
      </div>
      <label class="photo-slider">
        <span>
          Размер ластика <output>{eraser.size} px</output>
        </span>
        <input
          type="range"
          min={ERASER_MIN_SIZE}
          max={ERASER_MAX_SIZE}
          step={1}
          value={eraser.size}
          onInput={(e) => eraser.setSize(Number(e.currentTarget.value))}
        />
      </label>
      <p class="photo-note">{ERASER_HELP}</p>
    </fieldset>
  );
}
