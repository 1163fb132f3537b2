import { describe, expect, it } from "vitest";
import { editGeometry, normaliseCrop, normaliseEdit, normaliseQuarterTurns, type PhotoCrop } from "./geometry.ts";

const edit = (quarterTurns = 0, crop: Partial<PhotoCrop> = {}, flipX = false) => ({
  quarterTurns,
  flipX,
  crop: { left: 0, top: 0, right: 1, bottom: 1, ...crop },
});

describe("photo edit normalisation", () => {
  it.each([
    [0, 0],
    [3, 3],
    [4, 0],
    [5, 1],
    [-1, 3],
    [-6, 2],
    [1.4, 1],
    [2.5, 3],
    [Number.NaN, 0],
    [Number.POSITIVE_INFINITY, 0],
    ["2", 0],
  ])("quarter turns %s become %s", (turns, expected) => {
    expect(normaliseQuarterTurns(turns)).toBe(expected);
  });

  it.each([
    // [case, crop, normalised]
    ["non-finite edges", { left: Number.NaN, top: Number.POSITIVE_INFINITY, right: Number.NaN, bottom: undefined }, [0, 0, 1, 1]],
    ["edges outside the picture", { left: -0.5, top: -1, right: 7, bottom: 1.5 }, [0, 0, 1, 1]],
    ["right slider reaching the left one", { left: 0.4, right: 0.4 }, [0.4, 0, 0.41, 1]],
    ["right slider past the left one", { left: 0.6, right: 0.2, top: 0.3, bottom: 0.1 }, [0.6, 0.3, 0.61, 0.31]],
    ["left and top at the far edge", { left: 1, top: 1, right: 1, bottom: 1 }, [0.99, 0.99, 1, 1]],
  ])("%s", (_case, crop, [left, top, right, bottom]) => {
    const normal = normaliseCrop(crop as Partial<PhotoCrop>);
    expect(normal.left).toBeCloseTo(left, 12);
    expect(normal.top).toBeCloseTo(top, 12);
    expect(normal.right).toBeCloseTo(right, 12);
    expect(normal.bottom).toBeCloseTo(bottom, 12);
  });

  it("a missing or odd edit is the default edit", () => {
    expect(normaliseEdit(null)).toEqual(edit());
    expect(normaliseEdit({ flipX: "yes" as unknown as boolean, quarterTurns: 9 })).toEqual(edit(1));
  });
});

describe("editGeometry", () => {
  it.each([
    // [case, width, height, edit, preview, output, crop rectangle, rotated size]
    ["a quarter turn of 4000 x 3000, export", 4000, 3000, edit(1), false, [1732, 2309], [0, 0, 3000, 4000], [3000, 4000]],
    ["a half turn keeps the frame", 4000, 3000, edit(2), false, [2309, 1732], [0, 0, 4000, 3000], [4000, 3000]],
    ["three turns swap again", 4000, 3000, edit(3), false, [1732, 2309], [0, 0, 3000, 4000], [3000, 4000]],
    ["a small photo is not scaled", 800, 600, edit(1), false, [600, 800], [0, 0, 600, 800], [600, 800]],
    ["the crop decides the scale", 4000, 3000, edit(0, { left: 0.5 }), false, [1632, 2449], [2000, 0, 2000, 3000], [4000, 3000]],
    ["a long side is held at 4096", 8000, 100, edit(), false, [4096, 51], [0, 0, 8000, 100], [8000, 100]],
    ["the stage at 1 Mpx shows the full picture", 4000, 3000, edit(1, { left: 0.5, bottom: 0.2 }), true, [866, 1154], [0, 0, 3000, 4000], [3000, 4000]],
    ["the stage holds a side at 1200", 2000, 100, edit(), true, [1200, 60], [0, 0, 2000, 100], [2000, 100]],
    // Whole-percent fractions are not exact in binary: 0.29 x 100 is 28.999999999999996.
    ["whole-percent edges land on whole pixels", 100, 100, edit(0, { left: 0.29, top: 0.57, right: 0.58, bottom: 0.7 }), false, [29, 13], [29, 57, 29, 13], [100, 100]],
    ["a crop edge inside a pixel takes the whole pixel", 3, 3, edit(0, { left: 0.5, top: 0.2, right: 0.6, bottom: 0.5 }), false, [1, 2], [1, 0, 1, 2], [3, 3]],
    ["the smallest crop of a 1 px picture", 1, 1, edit(0, { left: 0.99, top: 0.99 }), false, [1, 1], [0, 0, 1, 1], [1, 1]],
    ["a mirror changes no size", 4000, 3000, edit(1, {}, true), false, [1732, 2309], [0, 0, 3000, 4000], [3000, 4000]],
  ] as const)("%s", (_case, width, height, e, preview, [ow, oh], [x, y, cw, ch], [rw, rh]) => {
    const g = editGeometry(width, height, e, preview);
    expect([g.outputWidth, g.outputHeight]).toEqual([ow, oh]);
    expect(g.crop).toEqual({ x, y, width: cw, height: ch });
    expect([g.rotatedWidth, g.rotatedHeight]).toEqual([rw, rh]);
  });
});
