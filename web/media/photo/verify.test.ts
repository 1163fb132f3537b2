import { describe, expect, it } from "vitest";
import { previewRegistry } from "../preview/registry.ts";
import { concat, gif, gifHeader, jpeg, png, pngChunk, riffChunk, vp8l, vp8x, webp } from "../preview/testImages.ts";
import {
  PHOTO_ANIMATION_REFUSED,
  PHOTO_FORMAT_REFUSED,
  PHOTO_GIF_REFUSED,
  PHOTO_SIZE_RULE,
  PHOTO_TOO_LARGE,
  PHOTO_VERIFY_BUSY,
} from "./limits.ts";
import { photoVerificationsRunning, verifyEditablePhoto } from "./verify.ts";

const file = (bytes: BlobPart, type = "image/png") => new File([bytes], "photo", { type });
const MiB = 1024 * 1024;

describe("verifyEditablePhoto", () => {
  it.each([
    ["an empty file", new Uint8Array(0), PHOTO_SIZE_RULE],
    ["a file over 10 MiB", concat(jpeg(4, 3), new Uint8Array(10 * MiB)), PHOTO_SIZE_RULE],
    ["a GIF89a", gif(4, 3), PHOTO_GIF_REFUSED],
    ["a one-frame GIF87a", concat(gifHeader(4, 3, 0, "GIF87a"), [0x3b]), PHOTO_GIF_REFUSED],
    ["an APNG (acTL)", png(4, 3, [pngChunk("acTL", [0, 0, 0, 2, 0, 0, 0, 0]), pngChunk("IDAT", [1])]), PHOTO_ANIMATION_REFUSED],
    ["an APNG (fcTL only)", png(4, 3, [pngChunk("IDAT", [1]), pngChunk("fcTL", new Array(26).fill(0))]), PHOTO_ANIMATION_REFUSED],
    ["an animated WebP (ANIM)", webp([vp8x(4, 3, 0x02), riffChunk("ANIM", [0, 0, 0, 0, 0, 0]), vp8l(4, 3)]), PHOTO_ANIMATION_REFUSED],
    ["a WebP with only the animation flag", webp([vp8x(4, 3, 0x02), vp8l(4, 3)]), PHOTO_ANIMATION_REFUSED],
    ["a PNG without IEND", png(4, 3).subarray(0, 45), PHOTO_FORMAT_REFUSED],
    ["a PNG with bytes after IEND", concat(png(4, 3), [0]), PHOTO_FORMAT_REFUSED],
    ["a text file called .png", new TextEncoder().encode("не картинка, а текст"), PHOTO_FORMAT_REFUSED],
    ["a 9000 x 1000 photo (one side over 8192)", png(9000, 1000), PHOTO_TOO_LARGE],
    ["a 4000 x 3001 photo (over 12 Mpx)", jpeg(4000, 3001), PHOTO_TOO_LARGE],
  ])("refuses %s", async (_case, bytes, text) => {
    await expect(verifyEditablePhoto(file(bytes), null)).rejects.toThrow(text);
    expect(photoVerificationsRunning()).toBe(0);
  });

  it.each([
    ["a JPEG declared as PNG", jpeg(4000, 3000), "image/jpeg", 4000, 3000],
    ["a PNG at the side limit", png(8192, 1464), "image/png", 8192, 1464],
    ["a still WebP", webp([vp8x(6, 5), vp8l(6, 5)]), "image/webp", 6, 5],
  ])("accepts %s with its sniffed type and the pipeline's verified blob", async (_case, bytes, type, width, height) => {
    const verified = await verifyEditablePhoto(file(bytes, "image/png"), null);
    expect([verified.type, verified.width, verified.height, verified.blob.type]).toEqual([type, width, height, type]);
    expect(previewRegistry.isVerified(verified.blob)).toBe(true);
    expect(new Uint8Array(await verified.blob.arrayBuffer())).toEqual(bytes);
  });

  it("runs two checks at once and refuses a third", async () => {
    const first = verifyEditablePhoto(file(png(4, 3)), null);
    const second = verifyEditablePhoto(file(png(4, 3)), null);
    await expect(verifyEditablePhoto(file(png(4, 3)), null)).rejects.toThrow(PHOTO_VERIFY_BUSY);
    await Promise.all([first, second]);
    await expect(verifyEditablePhoto(file(png(4, 3)), null)).resolves.toMatchObject({ type: "image/png" });
  });

  it("an abort gives the editor's AbortError", async () => {
    const controller = new AbortController();
    const running = verifyEditablePhoto(file(png(4, 3)), controller.signal);
    controller.abort();
    await expect(running).rejects.toMatchObject({ name: "AbortError", message: "Редактирование отменено" });
    expect(photoVerificationsRunning()).toBe(0);
  });
});
