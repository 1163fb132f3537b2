import { describe, expect, it } from "vitest";
import { editedPhotoName, renderEdit } from "./render.ts";
import type { OpenPhotoSource } from "./source.ts";
import { fakeCanvas } from "./testCanvas.ts";

const picture = { name: "decoded" };
const source = (width: number, height: number, disposed = false) =>
  ({ picture, type: "image/png", width, height, signal: new AbortController().signal, disposed, dispose() {} }) as unknown as OpenPhotoSource;
const edit = (quarterTurns: number, flipX = false, left = 0) => ({ quarterTurns, flipX, crop: { left, top: 0, right: 1, bottom: 1 } });

describe("renderEdit", () => {
  // Where the picture's top-left, top-right and bottom-left corners land on the canvas.
  it.each([
    ["as it is", 4, 2, edit(0), false, [4, 2], [[0, 0], [4, 0], [0, 2]]],
    ["a clockwise quarter turn", 4, 2, edit(1), false, [2, 4], [[2, 0], [2, 4], [0, 0]]],
    ["a half turn", 4, 2, edit(2), false, [4, 2], [[4, 2], [0, 2], [4, 0]]],
    ["three quarter turns", 4, 2, edit(3), false, [2, 4], [[0, 4], [0, 0], [2, 4]]],
    ["a mirror", 4, 2, edit(0, true), false, [4, 2], [[4, 0], [0, 0], [4, 2]]],
    ["a mirror of the turned frame", 4, 2, edit(1, true), false, [2, 4], [[0, 0], [0, 4], [2, 0]]],
    ["the crop fills the canvas", 4, 2, edit(0, false, 0.5), false, [2, 2], [[-2, 0], [2, 0], [-2, 2]]],
    ["the stage ignores the crop", 4, 2, edit(0, false, 0.5), true, [4, 2], [[0, 0], [4, 0], [0, 2]]],
    ["export scale of a turned 12 Mpx photo", 4000, 3000, edit(1), false, [1732, 2309], [[1732, 0], [1732, 2309], [0, 0]]],
  ] as const)("%s", (_case, width, height, e, preview, size, corners) => {
    const { canvas, context } = fakeCanvas();
    const geometry = renderEdit(canvas, source(width, height), e, preview);
    expect([canvas.width, canvas.height]).toEqual(size);
    expect([geometry.outputWidth, geometry.outputHeight]).toEqual(size);
    expect(context.drawn).toEqual([{ picture, corners, smoothing: "high" }]);
  });

  it("draws a mode's surface in place of the picture, and nothing for a disposed source", () => {
    const { canvas, context } = fakeCanvas();
    const surface = { canvas: { name: "eraser" } as unknown as CanvasImageSource };
    renderEdit(canvas, source(4, 2), edit(0), true, surface);
    expect(context.drawn[0].picture).toBe(surface.canvas);
    expect(() => renderEdit(canvas, source(4, 2, true), edit(0), true)).toThrow(expect.objectContaining({ name: "AbortError", message: "Редактирование отменено" }));
    expect(context.drawn).toHaveLength(1);
  });
});

describe("editedPhotoName", () => {
  it.each([
    ["закат.jpg", "jpg", "закат-edited.jpg"],
    ["C:\\Users\\me\\IMG 01.JPEG", "jpg", "IMG 01-edited.jpg"],
    ["dir/sub/archive.tar.webp", "png", "archive.tar-edited.png"],
    ['  a<b>c:d"e|f?g*h\u0001\u007f.png  ', "png", "abcdefgh-edited.png"],
    [".png", "png", "photo-edited.png"],
    ["<>?.jpg", "jpg", "photo-edited.jpg"],
    ["", "webp", "photo-edited.webp"],
    ["я".repeat(120) + ".png", "png", "я".repeat(100) + "-edited.png"],
    ["😀".repeat(101) + ".png", "png", "😀".repeat(100) + "-edited.png"],
  ])("%j -> %s", (name, extension, expected) => {
    expect(editedPhotoName(name, extension)).toBe(expected);
  });
});
