import { describe, expect, it } from "vitest";
import { gif, riffChunk, vp8l, vp8x, webp } from "../preview/testImages.ts";
import { isAnimationContainer, STILL_TEXTS, validateStillSticker } from "./checks.ts";
import { fileOf, pngWith } from "./testStickers.ts";

const animatedWebp = webp([vp8x(4, 3, 2), riffChunk("ANIM", [0, 0, 0, 0, 1, 0])]);

describe("isAnimationContainer", () => {
  it.each([
    ["a GIF", gif(), true],
    ["a WebP with the VP8X animation flag", animatedWebp, true],
    ["a WebP with an ANMF chunk after VP8X without the flag", webp([vp8x(4, 3), riffChunk("ANMF", new Array(16).fill(0))]), true],
    ["a still WebP", webp(), false],
    ["a PNG", pngWith(4, 3), false],
  ])("%s -> %s", async (_, bytes, expected) => {
    expect(await isAnimationContainer(fileOf(bytes))).toBe(expected);
  });

  it("refuses a WebP whose chunk runs past the end", async () => {
    const cut = webp([vp8l(4, 3)]).slice(0, 24);
    await expect(isAnimationContainer(fileOf(cut))).rejects.toThrow(STILL_TEXTS.truncatedWebp);
  });
});

describe("validateStillSticker", () => {
  it("gives the type and size of a still PNG and WebP", async () => {
    expect(await validateStillSticker(fileOf(pngWith(300, 200)), true)).toEqual({ type: "image/png", width: 300, height: 200 });
    expect(await validateStillSticker(fileOf(webp([vp8l(40, 30)]), "image/webp"), false)).toEqual({ type: "image/webp", width: 40, height: 30 });
  });

  it.each([
    ["a 16-bit RGBA PNG", pngWith(64, 64, 16, 6), "image/png", true, STILL_TEXTS.notRgba],
    ["an 8-bit RGB PNG", pngWith(64, 64, 8, 2), "image/png", true, STILL_TEXTS.notRgba],
    ["a 513 px PNG from the editor", pngWith(513, 10), "image/png", true, STILL_TEXTS.editorPng],
    ["a WebP from the editor", webp([vp8l(4, 3)]), "image/webp", true, STILL_TEXTS.editorPng],
    ["a 2049 px PNG", pngWith(2049, 10), "image/png", false, STILL_TEXTS.wrongPicture],
    ["a PNG over 4 Mpx", pngWith(2048, 1954), "image/png", false, STILL_TEXTS.wrongPicture],
    ["a JPEG-typed PNG", pngWith(4, 3), "image/jpeg", false, STILL_TEXTS.wrongType],
    ["a PNG-typed file that is no picture", new Uint8Array([1, 2, 3]), "image/png", false, STILL_TEXTS.wrongPicture],
    ["an empty file", new Uint8Array(0), "image/png", false, STILL_TEXTS.tooLarge],
    ["an animated WebP", animatedWebp, "image/webp", false, STILL_TEXTS.animation],
    ["a GIF", gif(), "image/gif", false, STILL_TEXTS.animation],
  ])("refuses %s", async (_, bytes, type, fromEditor, text) => {
    await expect(validateStillSticker(fileOf(bytes, type), fromEditor)).rejects.toThrow(text);
  });

  it("refuses a file over 2 MiB before sniffing it", async () => {
    const big = new Uint8Array(2_097_153);
    big.set(pngWith(4, 3));
    await expect(validateStillSticker(fileOf(big), false)).rejects.toThrow(STILL_TEXTS.tooLarge);
  });
});
