import { afterEach, describe, expect, it, vi } from "vitest";
import type { OpenPhotoSource } from "../photo/source.ts";
import {
  beginStroke,
  continueStroke,
  displayToPicture,
  endStroke,
  ERASER_STROKE_POINTS,
  ERASER_TEXTS,
  openEraser,
  resetEraser,
  stickerFileName,
  undoStroke,
} from "./eraser.ts";

/** A 2D context that keeps a counter as its "pixels": every dab adds one, snapshots copy it. */
class CountingContext {
  pixels = 0;
  dabs: { x: number; y: number; width: number; mode: string; line: boolean }[] = [];
  globalCompositeOperation = "source-over";
  lineWidth = 1;
  lineCap = "butt";
  lineJoin = "miter";
  #line = false;
  #to = { x: 0, y: 0 };
  drawImage() {
    this.pixels = 0;
  }
  clearRect() {}
  save() {}
  restore() {}
  beginPath() {
    this.#line = false;
  }
  moveTo() {
    this.#line = true;
  }
  lineTo(x: number, y: number) {
    this.#to = { x, y };
  }
  arc(x: number, y: number) {
    this.#to = { x, y };
  }
  stroke() {
    this.#dab();
  }
  fill() {
    this.#dab();
  }
  #dab() {
    this.pixels += 1;
    this.dabs.push({ ...this.#to, width: this.lineWidth, mode: this.globalCompositeOperation, line: this.#line });
  }
  getImageData() {
    return { pixels: this.pixels } as unknown as ImageData;
  }
  putImageData(data: ImageData) {
    this.pixels = (data as unknown as { pixels: number }).pixels;
  }
}

function fakeSource(width = 100, height = 50): OpenPhotoSource & { abort(): void } {
  const controller = new AbortController();
  return {
    picture: document.createElement("canvas"),
    type: "image/png",
    width,
    height,
    signal: controller.signal,
    disposed: false,
    dispose() {},
    abort: () => controller.abort(),
  };
}

function withContext() {
  const context = new CountingContext();
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(context as unknown as CanvasRenderingContext2D);
  return context;
}

afterEach(() => vi.restoreAllMocks());

describe("the eraser surface", () => {
  it("opens once per source of at most 512 px and disposes itself with the source", () => {
    withContext();
    const source = fakeSource();
    const surface = openEraser(source);
    expect(() => openEraser(source)).toThrow(ERASER_TEXTS.notShrunk);
    expect(() => openEraser(fakeSource(513, 10))).toThrow(ERASER_TEXTS.notShrunk);
    beginStroke(surface, { x: 1, y: 1 }, 10);
    source.abort();
    expect([surface.disposed, surface.undo.length]).toEqual([true, 0]);
  });

  it("fails without a 2D context", () => {
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
    expect(() => openEraser(fakeSource())).toThrow(ERASER_TEXTS.noCanvas);
  });

  it("erases to transparency with a clamped point and brush", () => {
    const context = withContext();
    const surface = openEraser(fakeSource());
    beginStroke(surface, { x: -20, y: 400 }, 500);
    expect(continueStroke(surface, { x: 50, y: 25 })).toBe(true);
    expect(context.dabs).toEqual([
      { x: 0, y: 50, width: 128, mode: "destination-out", line: false },
      { x: 50, y: 25, width: 128, mode: "destination-out", line: true },
    ]);
    expect(context.globalCompositeOperation).toBe("source-over");
    expect(() => beginStroke(surface, { x: Number.NaN, y: 0 }, 10)).toThrow(ERASER_TEXTS.badPoint);
    expect(() => beginStroke(surface, { x: 0, y: 0 }, Number.POSITIVE_INFINITY)).toThrow(ERASER_TEXTS.badSize);
    endStroke(surface);
    expect(continueStroke(surface, { x: 1, y: 1 })).toBe(false);
  });

  it("stops a stroke at 4,096 points until the pointer is pressed again", () => {
    withContext();
    const surface = openEraser(fakeSource());
    beginStroke(surface, { x: 1, y: 1 }, 10);
    let drawn = 1;
    for (let i = 0; i < ERASER_STROKE_POINTS + 10; i++) if (continueStroke(surface, { x: 2, y: 2 })) drawn++;
    expect(drawn).toBe(ERASER_STROKE_POINTS);
    beginStroke(surface, { x: 1, y: 1 }, 10);
    expect(continueStroke(surface, { x: 2, y: 2 })).toBe(true);
  });

  it("keeps eight snapshots: the ninth stroke drops the first, nine undos restore eight strokes", () => {
    const context = withContext();
    const source = fakeSource();
    const surface = openEraser(source);
    for (let i = 0; i < 9; i++) {
      beginStroke(surface, { x: i, y: i }, 10);
      endStroke(surface);
    }
    expect([surface.undo.length, context.pixels]).toEqual([8, 9]);
    const undone = Array.from({ length: 9 }, () => undoStroke(surface));
    expect(undone).toEqual([true, true, true, true, true, true, true, true, false]);
    // The first stroke stays: its snapshot was dropped.
    expect(context.pixels).toBe(1);
    beginStroke(surface, { x: 0, y: 0 }, 10);
    resetEraser(surface, source);
    expect([surface.undo.length, context.pixels]).toEqual([0, 0]);
  });
});

describe("display to picture points", () => {
  it.each([
    [{ quarterTurns: 0, flipX: false }, [0, 0], [0, 0]],
    [{ quarterTurns: 0, flipX: true }, [0, 0], [100, 0]],
    // One clockwise turn shows a 100 x 50 picture as 50 x 100: the frame's top-left is the picture's bottom-left.
    [{ quarterTurns: 1, flipX: false }, [0, 0], [0, 50]],
    [{ quarterTurns: 2, flipX: false }, [0.25, 0], [75, 50]],
    [{ quarterTurns: 3, flipX: false }, [0, 0], [100, 0]],
    [{ quarterTurns: 1, flipX: true }, [0, 0], [0, 0]],
    [{ quarterTurns: 0, flipX: false }, [2, -1], [100, 0]],
  ])("%j maps %j to %j", (edit, [u, v], [x, y]) => {
    const point = displayToPicture(u, v, 100, 50, edit);
    expect([point.x + 0, point.y + 0]).toEqual([x, y]);
  });
});

it("names the result after the photo", () => {
  expect(stickerFileName("C:\\fotos\\кот?.jpeg")).toBe("кот-sticker.png");
  expect(stickerFileName("")).toBe("photo-sticker.png");
});
