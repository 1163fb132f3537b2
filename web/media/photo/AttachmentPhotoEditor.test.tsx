import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetAccount } from "../../net/testKit.ts";
import { TokenStore } from "../../net/tokens.ts";
import { createPreviewUrl, previewRegistry, releasePreviewUrl, verifyImageBlob } from "../preview/registry.ts";
import { png, vp8l, webp } from "../preview/testImages.ts";
import { AttachmentPhotoEditor, PHOTO_EVICTED } from "./AttachmentPhotoEditor.tsx";
import { EDITOR_LOADING, PhotoEditorDialog } from "./PhotoEditorDialog.tsx";
import { PHOTO_ENCODE_FAILED } from "./limits.ts";
import { photoMemoryReserved } from "./source.ts";
import { FakeContext } from "./testCanvas.ts";

let host: HTMLElement;
let encoded: Blob | null;
beforeEach(() => {
  resetAccount();
  host = document.createElement("div");
  document.body.append(host);
  encoded = new Blob([png(30, 40)]);
  vi.stubGlobal("createImageBitmap", async () => ({ width: 40, height: 30, close() {} }));
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(() => new FakeContext() as unknown as CanvasRenderingContext2D);
  vi.spyOn(HTMLCanvasElement.prototype, "toBlob").mockImplementation((done) => queueMicrotask(() => done(encoded)));
});
afterEach(() => {
  act(() => render(null, host));
  host.remove();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  expect(photoMemoryReserved()).toBe(0);
});

const PNG = new File([png(40, 30)], "снимок.png", { type: "image/png" });
/** The editor in its dialog, as its callers show it; `bare` renders the view alone. */
const editor = (file = PNG, bare = false) => {
  const props = { file, onSave: vi.fn(), onClose: vi.fn() };
  act(() => render(bare ? <AttachmentPhotoEditor {...props} /> : <PhotoEditorDialog {...props} />, host));
  return props;
};
const text = () => document.querySelector(".photo-editor")?.textContent ?? "";
const byText = (label: string) => [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === label) ?? null;
const slider = (label: string) =>
  [...document.querySelectorAll("label")].find((l) => l.textContent?.startsWith(label))!.querySelector("input") as HTMLInputElement;
const slide = (label: string, value: number) =>
  act(() => {
    const input = slider(label);
    input.value = String(value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
const opened = () => vi.waitFor(() => expect(document.querySelector(".photo-size")?.textContent).toMatch(/^\d+ × \d+ px$/));

describe("AttachmentPhotoEditor", () => {
  it("holds the crop sliders a percent apart and a turn resets the crop", async () => {
    editor(PNG, true);
    expect(text()).toContain("Проверяем и открываем фото…");
    expect(byText("Применить")?.disabled).toBe(true);
    await opened();
    slide("Левая граница", 60);
    slide("Правая граница", 30);
    expect([slider("Левая граница").max, slider("Правая граница").min, slider("Правая граница").value]).toEqual(["60", "61", "61"]);
    expect(text()).toContain("1 × 30 px");
    await act(() => void byText("Вправо 90°")!.click());
    expect([slider("Левая граница").value, slider("Правая граница").value, text().includes("30 × 40 px")]).toEqual(["0", "100", true]);
  });

  it("a save that fails shows its text and keeps the editor open", async () => {
    encoded = null;
    const props = editor();
    await opened();
    await act(() => void byText("Применить")!.click());
    await vi.waitFor(() => expect(host.ownerDocument.querySelector(".photo-error")?.textContent).toBe(PHOTO_ENCODE_FAILED));
    expect([props.onSave.mock.calls.length, props.onClose.mock.calls.length, byText("Применить")?.disabled]).toEqual([0, 0, false]);
  });

  it("mentions the PNG fallback for a WebP only", async () => {
    editor(new File([webp([vp8l(40, 30)])], "a.webp", { type: "image/webp" }));
    await opened();
    expect(text()).toContain(" Если браузер не умеет сохранять WebP, результат будет PNG.");
    act(() => render(null, host));
    editor();
    await opened();
    expect(text()).not.toContain("WebP, результат");
  });

  it("its dialog stands in while the chunk loads, and closes when the account changes", async () => {
    const props = editor();
    expect(document.querySelector('[data-attachment-modal][aria-label="Редактор фото"]')?.textContent).toBe(EDITOR_LOADING);
    await opened();
    act(() => void TokenStore.write("другой"));
    expect(props.onClose).toHaveBeenCalledOnce();
  });

  it("without a bitmap decoder, a preview eviction ends the source and says so", async () => {
    vi.stubGlobal("createImageBitmap", undefined);
    class LoadingImage {
      naturalWidth = 40;
      naturalHeight = 30;
      onload: (() => void) | null = null;
      onerror: (() => void) | null = null;
      set src(_url: string) {
        queueMicrotask(() => this.onload?.());
      }
      removeAttribute() {}
    }
    vi.stubGlobal("Image", LoadingImage);
    editor();
    await opened();
    expect(previewRegistry.usage().urls).toBe(1);
    // Twelve newer previews push the editor's out of the page-wide budget.
    const others: string[] = [];
    for (let i = 0; i < 12; i++) others.push(createPreviewUrl((await verifyImageBlob(new Blob([png(4, 3)])))!, () => {}));
    await vi.waitFor(() => expect(text()).toContain(PHOTO_EVICTED));
    expect([photoMemoryReserved(), byText("Применить")?.disabled]).toEqual([0, true]);
    others.forEach(releasePreviewUrl);
  });
});
