import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { previewRegistry } from "../preview/registry.ts";
import { concat, gif, jpeg, png, vp8l, webp } from "../preview/testImages.ts";
import { defaultEdit } from "./geometry.ts";
import {
  PHOTO_DECODE_FAILED,
  PHOTO_EDITOR_UNAVAILABLE,
  PHOTO_ENCODE_FAILED,
  PHOTO_GIF_REFUSED,
  PHOTO_MEMORY_BUSY,
  PHOTO_RESULT_OVER_CHECK,
  PHOTO_RESULT_TOO_LARGE,
  PHOTO_UNEXPECTED_SIZE,
  STICKER_SIDE_INVALID,
} from "./limits.ts";
import { exportEditedPhoto } from "./render.ts";
import { openPhotoSource, photoMemoryReserved, type OpenPhotoSource } from "./source.ts";
import { FakeContext } from "./testCanvas.ts";

interface FakeBitmap {
  width: number;
  height: number;
  closed: boolean;
  close(): void;
}

let bitmaps: FakeBitmap[];
let decoder: ReturnType<typeof vi.fn>;
/** The decoded size, given the verified one (the orientation tag may turn it). */
let decodedSize: (w: number, h: number) => [number, number];

beforeEach(() => {
  bitmaps = [];
  decodedSize = (w, h) => [w, h];
  decoder = vi.fn(async (blob: Blob) => {
    const info = await import("../preview/sniff.ts").then((m) => m.sniffImage(blob));
    const [width, height] = decodedSize(info!.width, info!.height);
    const bitmap: FakeBitmap = { width, height, closed: false, close: () => void (bitmap.closed = true) };
    bitmaps.push(bitmap);
    return bitmap;
  });
  vi.stubGlobal("createImageBitmap", decoder);
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  expect(photoMemoryReserved()).toBe(0);
});

const file = (bytes: BlobPart, name = "закат.jpg", type = "image/jpeg") => new File([bytes], name, { type });
const open = (bytes: BlobPart, signal = new AbortController().signal, options = {}) => openPhotoSource(file(bytes), signal, options);

describe("openPhotoSource", () => {
  it("decodes a verified photo under one reservation and gives everything back on dispose", async () => {
    const source = await open(jpeg(4000, 3000));
    expect([source.type, source.width, source.height, source.picture]).toEqual(["image/jpeg", 4000, 3000, bitmaps[0]]);
    expect(previewRegistry.isVerified(decoder.mock.calls[0][0])).toBe(true);
    expect(decoder.mock.calls[0][1]).toEqual({ imageOrientation: "from-image" });
    // 12,000,000 + 5,000,000 is the ceiling itself; a smaller photo reserves less.
    expect(photoMemoryReserved()).toBe(17_000_000);
    source.dispose();
    expect([source.disposed, source.signal.aborted, bitmaps[0].closed, photoMemoryReserved()]).toEqual([true, true, true, 0]);
    const small = await open(png(100, 50));
    expect(photoMemoryReserved()).toBe(5_005_000);
    small.dispose();
  });

  it("a second editor is refused while one holds the memory, before anything is decoded", async () => {
    const first = await open(png(4, 3));
    await expect(open(png(4, 3))).rejects.toThrow(PHOTO_MEMORY_BUSY);
    expect(decoder).toHaveBeenCalledOnce();
    first.dispose();
    (await open(png(4, 3))).dispose();
  });

  it("never hands a refused photo to the decoder", async () => {
    await expect(open(gif(4, 3))).rejects.toThrow(PHOTO_GIF_REFUSED);
    expect(decoder).not.toHaveBeenCalled();
  });

  it.each([
    ["the verified size", (w: number, h: number) => [w, h], null],
    ["the size turned by the orientation tag", (w: number, h: number) => [h, w], null],
    ["another size", (w: number, h: number) => [w, h + 1], PHOTO_UNEXPECTED_SIZE],
    ["a size over the source limit", () => [9000, 1000], PHOTO_UNEXPECTED_SIZE],
  ] as const)("accepts a decode of %s only", async (_case, size, error) => {
    decodedSize = size as (w: number, h: number) => [number, number];
    const opening = open(png(40, 30));
    if (error === null) {
      const source = await opening;
      expect([source.width, source.height]).toEqual(size(40, 30));
      source.dispose();
    } else {
      await expect(opening).rejects.toThrow(error);
      expect(bitmaps[0].closed).toBe(true);
    }
  });

  it("retries without the orientation option where the engine refuses it, and reports a failed decode", async () => {
    decoder.mockImplementationOnce(async () => {
      throw new TypeError("bad enum value");
    });
    const source = await open(png(4, 3));
    expect(decoder.mock.calls.map((call) => call.length)).toEqual([2, 1]);
    source.dispose();

    decoder.mockImplementationOnce(async () => {
      throw new DOMException("The source image could not be decoded.", "InvalidStateError");
    });
    await expect(open(png(4, 3))).rejects.toThrow(PHOTO_DECODE_FAILED);
  });

  it("an abort while decoding releases the picture and the reservation", async () => {
    const bitmap: FakeBitmap = { width: 4, height: 3, closed: false, close: () => void (bitmap.closed = true) };
    let decoded: (value: FakeBitmap) => void = () => {};
    decoder.mockImplementationOnce(() => new Promise((resolve) => (decoded = resolve)));
    const controller = new AbortController();
    const opening = open(png(4, 3), controller.signal);
    await vi.waitFor(() => expect(decoder).toHaveBeenCalled());
    controller.abort();
    decoded(bitmap);
    await expect(opening).rejects.toMatchObject({ name: "AbortError", message: "Редактирование отменено" });
    expect(bitmap.closed).toBe(true);
  });

  it.each([0, 513, 1.5, Number.NaN])("refuses a sticker working side of %s", async (side) => {
    await expect(open(png(4, 3), undefined, { stickerSide: side })).rejects.toThrow(STICKER_SIDE_INVALID);
    expect(decoder).not.toHaveBeenCalled();
  });
});

describe("exportEditedPhoto", () => {
  let encoded: (type: string, quality: unknown) => Blob | null;
  let encodings: [string, unknown][];

  beforeEach(() => {
    encodings = [];
    encoded = () => new Blob([png(3, 4)]);
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(() => new FakeContext() as unknown as CanvasRenderingContext2D);
    vi.spyOn(HTMLCanvasElement.prototype, "toBlob").mockImplementation(function (this: HTMLCanvasElement, done, type, quality) {
      encodings.push([type ?? "", quality]);
      const blob = encoded(type ?? "", quality);
      queueMicrotask(() => done(blob));
    });
  });

  const opened = async (bytes: BlobPart): Promise<OpenPhotoSource> => open(bytes);

  it("encodes with the source's type and names the verified result", async () => {
    encoded = () => new Blob([jpeg(3, 4)]);
    const source = await opened(jpeg(4, 3));
    const original = file(jpeg(4, 3), "C:\\фото\\закат.JPG");
    const result = await exportEditedPhoto(source, original, { ...defaultEdit(), quarterTurns: 1 });
    expect(encodings).toEqual([["image/jpeg", 0.92]]);
    expect([result.name, result.type, result.size]).toEqual(["закат-edited.jpg", "image/jpeg", jpeg(3, 4).length]);
    expect(new Uint8Array(await result.arrayBuffer())).toEqual(jpeg(3, 4));
    expect(new Uint8Array(await original.arrayBuffer())).toEqual(jpeg(4, 3));
    source.dispose();
  });

  it("a WebP the browser could only encode as PNG becomes a PNG", async () => {
    const source = await opened(webp([vp8l(4, 3)]));
    const result = await exportEditedPhoto(source, file(new Uint8Array(1), "лес.webp"), defaultEdit());
    expect([encodings[0][0], result.name, result.type]).toEqual(["image/webp", "лес-edited.png", "image/png"]);
    source.dispose();
  });

  it.each([
    ["nothing", () => null, PHOTO_ENCODE_FAILED],
    ["an empty blob", () => new Blob([]), PHOTO_RESULT_TOO_LARGE],
    ["more than 20 MiB", () => new Blob([new Uint8Array(20 * 1024 * 1024 + 1)]), PHOTO_RESULT_TOO_LARGE],
    ["more than 10 MiB", () => new Blob([concat(png(3, 4), new Uint8Array(10 * 1024 * 1024))]), PHOTO_RESULT_OVER_CHECK],
    ["an animated result", () => new Blob([gif(3, 4)]), PHOTO_GIF_REFUSED],
  ])("refuses an encoding that gives %s", async (_case, result, text) => {
    encoded = result;
    const source = await opened(png(4, 3));
    await expect(exportEditedPhoto(source, file(png(4, 3)), defaultEdit())).rejects.toThrow(text);
    // The hold was given back: the next export may run.
    encoded = () => new Blob([png(3, 4)]);
    await expect(exportEditedPhoto(source, file(png(4, 3)), defaultEdit())).resolves.toBeInstanceOf(File);
    source.dispose();
  });

  it("runs one export per source and none on a disposed one", async () => {
    const source = await opened(png(4, 3));
    const first = exportEditedPhoto(source, file(png(4, 3)), defaultEdit());
    await expect(exportEditedPhoto(source, file(png(4, 3)), defaultEdit())).rejects.toThrow(PHOTO_EDITOR_UNAVAILABLE);
    await first;
    source.dispose();
    await expect(exportEditedPhoto(source, file(png(4, 3)), defaultEdit())).rejects.toThrow(PHOTO_EDITOR_UNAVAILABLE);
  });

  it("disposing during an export aborts it and keeps the reservation until the export lets go", async () => {
    let finish: (blob: Blob | null) => void = () => {};
    vi.mocked(HTMLCanvasElement.prototype.toBlob).mockImplementation((done) => void (finish = done));
    const source = await opened(png(4, 3));
    const running = exportEditedPhoto(source, file(png(4, 3)), defaultEdit());
    source.dispose();
    expect(photoMemoryReserved()).toBeGreaterThan(0);
    await expect(running).rejects.toMatchObject({ name: "AbortError", message: "Редактирование отменено" });
    expect(photoMemoryReserved()).toBe(0);
    finish(new Blob([png(3, 4)]));
  });
});
