// The sticker eraser: a canvas copy of the shrunk photo that strokes erase to
// transparency, with up to eight undo snapshots, and the export of a true
// 8-bit RGBA PNG. Part of the photo editor's lazy chunk: it imports nothing
// of the net layer.
import { editedPhotoName, renderEdit } from "../photo/render.ts";
import { holdForExport, type OpenPhotoSource } from "../photo/source.ts";
import { verifyEditablePhoto } from "../photo/verify.ts";
import type { PhotoEdit } from "../photo/geometry.ts";

export const ERASER_TEXTS = {
  notShrunk: "Сначала уменьшите фото стикера до 512 пикселей",
  noCanvas: "Ластик Canvas недоступен в этом браузере",
  badPoint: "Некорректная точка ластика",
  badSize: "Некорректный размер ластика",
  encodeFailed: "Браузер не смог сохранить PNG стикер",
  tooLarge: "Результат стикера должен быть не больше 2 МБ",
  notRgba: "Браузер не создал настоящий RGBA PNG стикер",
  overSide: "Размер PNG стикера превышает 512 пикселей",
  cancelled: "Редактирование стикера отменено",
  busy: "Редактор фото занят или закрыт",
} as const;

export const ERASER_UNDO_LIMIT = 8;
export const ERASER_STROKE_POINTS = 4096;
export const ERASER_DEFAULT_SIZE = 24;
export const ERASER_MIN_SIZE = 2;
export const ERASER_MAX_SIZE = 128;
const SIDE_LIMIT = 512;
const RESULT_MAX_BYTES = 2_097_152;

export interface EraserPoint {
  x: number;
  y: number;
}

export interface EraserSurface {
  readonly canvas: HTMLCanvasElement;
  readonly context: CanvasRenderingContext2D;
  readonly width: number;
  readonly height: number;
  /** Oldest first. */
  readonly undo: ImageData[];
  diameter: number;
  last: EraserPoint | null;
  points: number;
  /** A stroke is open (between begin and end). */
  drawing: boolean;
  readonly disposed: boolean;
  dispose(): void;
}

const surfaces = new WeakMap<OpenPhotoSource, EraserSurface>();

export const stickerEditorAbort = () => new DOMException(ERASER_TEXTS.cancelled, "AbortError");

/** The surface of an open, shrunk source; one per source, disposed with it. */
export function openEraser(source: OpenPhotoSource): EraserSurface {
  const { width, height } = source;
  const fits = Number.isInteger(width) && Number.isInteger(height) && width >= 1 && height >= 1 && width <= SIDE_LIMIT && height <= SIDE_LIMIT;
  if (source.disposed || !fits || surfaces.has(source)) throw new Error(ERASER_TEXTS.notShrunk);
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext("2d", { willReadFrequently: true }) as CanvasRenderingContext2D | null;
  if (!context) {
    canvas.width = 0;
    canvas.height = 0;
    throw new Error(ERASER_TEXTS.noCanvas);
  }
  context.drawImage(source.picture, 0, 0, width, height);
  let disposed = false;
  const surface: EraserSurface = {
    canvas,
    context,
    width,
    height,
    undo: [],
    diameter: ERASER_DEFAULT_SIZE,
    last: null,
    points: 0,
    drawing: false,
    get disposed() {
      return disposed;
    },
    dispose() {
      if (disposed) return;
      disposed = true;
      surface.undo.length = 0;
      canvas.width = 0;
      canvas.height = 0;
      surfaces.delete(source);
    },
  };
  surfaces.set(source, surface);
  source.signal.addEventListener("abort", () => surface.dispose(), { once: true });
  return surface;
}

const clamp = (v: number, min: number, max: number) => Math.min(max, Math.max(min, v));

/**
 * A point given as fractions of the displayed (turned and mirrored) frame, in
 * the picture's own pixels.
 */
export function displayToPicture(u: number, v: number, width: number, height: number, edit: Pick<PhotoEdit, "quarterTurns" | "flipX">): EraserPoint {
  const turns = ((Math.round(edit.quarterTurns) % 4) + 4) % 4;
  const rotatedWidth = turns % 2 ? height : width;
  const rotatedHeight = turns % 2 ? width : height;
  let x = clamp(Number.isFinite(u) ? u : 0.5, 0, 1) * rotatedWidth - rotatedWidth / 2;
  let y = clamp(Number.isFinite(v) ? v : 0.5, 0, 1) * rotatedHeight - rotatedHeight / 2;
  if (edit.flipX) x = -x;
  for (let i = 0; i < turns; i++) [x, y] = [y, -x];
  return { x: x + width / 2, y: y + height / 2 };
}

function drawPoint(surface: EraserSurface, point: EraserPoint): void {
  const c = surface.context;
  c.save();
  c.globalCompositeOperation = "destination-out";
  c.lineCap = "round";
  c.lineJoin = "round";
  c.lineWidth = surface.diameter;
  c.beginPath();
  if (surface.last) {
    c.moveTo(surface.last.x, surface.last.y);
    c.lineTo(point.x, point.y);
    c.stroke();
  } else {
    c.arc(point.x, point.y, surface.diameter / 2, 0, Math.PI * 2);
    c.fill();
  }
  c.restore();
  c.globalCompositeOperation = "source-over";
  surface.last = point;
  surface.points += 1;
}

function inside(surface: EraserSurface, point: EraserPoint): EraserPoint {
  if (!point || !Number.isFinite(point.x) || !Number.isFinite(point.y)) throw new Error(ERASER_TEXTS.badPoint);
  return { x: clamp(point.x, 0, surface.width), y: clamp(point.y, 0, surface.height) };
}

/** Starts a stroke: a snapshot for undo (the oldest dropped beyond eight), then the first dab. */
export function beginStroke(surface: EraserSurface, point: EraserPoint, diameter: number): void {
  if (surface.disposed) return;
  const at = inside(surface, point);
  if (!Number.isFinite(diameter)) throw new Error(ERASER_TEXTS.badSize);
  surface.diameter = clamp(diameter, ERASER_MIN_SIZE, ERASER_MAX_SIZE);
  if (surface.undo.length >= ERASER_UNDO_LIMIT) surface.undo.shift();
  surface.undo.push(surface.context.getImageData(0, 0, surface.width, surface.height));
  surface.last = null;
  surface.points = 0;
  surface.drawing = true;
  drawPoint(surface, at);
}

/** Continues the open stroke; false once it holds 4,096 points or none is open. */
export function continueStroke(surface: EraserSurface, point: EraserPoint): boolean {
  if (surface.disposed || !surface.drawing || surface.points >= ERASER_STROKE_POINTS) return false;
  drawPoint(surface, inside(surface, point));
  return true;
}

export function endStroke(surface: EraserSurface): void {
  surface.last = null;
  surface.drawing = false;
}

/** Restores the newest snapshot; false when there is none. */
export function undoStroke(surface: EraserSurface): boolean {
  endStroke(surface);
  surface.points = 0;
  const snapshot = surface.undo.pop();
  if (!snapshot || surface.disposed) return false;
  surface.context.putImageData(snapshot, 0, 0);
  return true;
}

/** Empties the undo stack and draws the picture again. */
export function resetEraser(surface: EraserSurface, source: OpenPhotoSource): void {
  endStroke(surface);
  surface.points = 0;
  surface.undo.length = 0;
  if (surface.disposed || source.disposed) return;
  surface.context.clearRect(0, 0, surface.width, surface.height);
  surface.context.drawImage(source.picture, 0, 0, surface.width, surface.height);
}

function encodePng(canvas: HTMLCanvasElement): Promise<Blob | null> {
  return new Promise((resolve) => {
    try {
      canvas.toBlob(resolve, "image/png");
    } catch {
      resolve(null);
    }
  });
}

const PNG_SIGNATURE = [137, 80, 78, 71, 13, 10, 26, 10];

/** "<name>-sticker.png" from the photo's name, cleaned like an edited photo's. */
export function stickerFileName(sourceName: unknown): string {
  return editedPhotoName(sourceName, "png").replace(/-edited\.png$/, "-sticker.png");
}

/**
 * Renders the erased surface with the edit at export size and encodes it as
 * PNG; the result must be an 8-bit RGBA PNG of 1 byte to 2 MiB and at most
 * 512 px that passes the photo verification.
 */
export async function exportSticker(source: OpenPhotoSource, surface: EraserSurface, file: Blob, edit: PhotoEdit, signal?: AbortSignal | null): Promise<File> {
  const release = holdForExport(source);
  if (!release || surface.disposed) {
    release?.();
    throw new Error(ERASER_TEXTS.busy);
  }
  const canvas = document.createElement("canvas");
  const aborted = () => source.signal.aborted || surface.disposed || signal?.aborted === true;
  try {
    renderEdit(canvas, source, edit, false, surface);
    const encoded = await encodePng(canvas);
    canvas.width = 0;
    canvas.height = 0;
    if (aborted()) throw stickerEditorAbort();
    if (!encoded) throw new Error(ERASER_TEXTS.encodeFailed);
    if (encoded.size < 1 || encoded.size > RESULT_MAX_BYTES) throw new Error(ERASER_TEXTS.tooLarge);
    const head = new Uint8Array(await encoded.slice(0, 26).arrayBuffer());
    if (head.length < 26 || PNG_SIGNATURE.some((b, i) => head[i] !== b) || head[24] !== 8 || head[25] !== 6) throw new Error(ERASER_TEXTS.notRgba);
    const verified = await verifyEditablePhoto(encoded, signal ?? undefined);
    if (aborted()) throw stickerEditorAbort();
    if (verified.type !== "image/png" || verified.width > SIDE_LIMIT || verified.height > SIDE_LIMIT) throw new Error(ERASER_TEXTS.overSide);
    return new File([verified.blob], stickerFileName(file instanceof File ? file.name : ""), { type: "image/png" });
  } finally {
    canvas.width = 0;
    canvas.height = 0;
    release();
  }
}
