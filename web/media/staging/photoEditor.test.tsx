import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetAccount } from "../../net/testKit.ts";
import { photoMemoryReserved } from "../photo/source.ts";
import { FakeContext } from "../photo/testCanvas.ts";
import { gif, png } from "../preview/testImages.ts";
import { AttachmentStagingSheet, isPhotoLike, type AttachmentStagingSheetProps, type StagedEntry } from "./AttachmentStagingSheet.tsx";

let host: HTMLElement;
beforeEach(() => {
  resetAccount();
  host = document.createElement("div");
  document.body.append(host);
  vi.stubGlobal("createImageBitmap", async () => ({ width: 40, height: 30, close() {} }));
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(() => new FakeContext() as unknown as CanvasRenderingContext2D);
  vi.spyOn(HTMLCanvasElement.prototype, "toBlob").mockImplementation((done) => queueMicrotask(() => done(new Blob([png(30, 40)]))));
});
afterEach(() => {
  act(() => render(null, host));
  host.remove();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  expect(photoMemoryReserved()).toBe(0);
});

const entry = (key: number, name: string, bytes: BlobPart, type: string): StagedEntry => ({ key, name, file: new File([bytes], name, { type }) });

function sheet(entries: StagedEntry[]) {
  const onReplace = vi.fn();
  const props: AttachmentStagingSheetProps = {
    entries,
    caption: "",
    maxLength: 4000,
    error: "",
    busy: false,
    remaining: 5,
    replacing: false,
    onClose: vi.fn(),
    onChoose: vi.fn(),
    onRemove: vi.fn(),
    onClear: vi.fn(),
    onRename: vi.fn(),
    onReplace,
    onCaption: vi.fn(),
    onConfirm: vi.fn(),
  };
  act(() => render(<AttachmentStagingSheet {...props} />, host));
  return onReplace;
}

const byText = (text: string) => [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === text) ?? null;
const editor = () => document.querySelector<HTMLElement>('[data-attachment-modal][aria-label="Редактор фото"]');
const click = async (el: HTMLElement | null) => {
  expect(el).not.toBeNull();
  await act(() => void el!.click());
};

describe("the staging sheet's photo editor", () => {
  it.each([
    ["a verified thumbnail, whatever the declared type", { type: "application/octet-stream" }, "x.bin", true, true],
    ["a declared picture type", { type: "image/webp" }, "x", false, true],
    ["an undeclared picture name", { type: "" }, "x.JPEG", false, true],
    ["a PDF", { type: "application/pdf" }, "x.pdf", false, false],
    ["a declared SVG", { type: "image/svg+xml" }, "x.svg", false, false],
  ])("is offered for %s: %s", (_case, file, name, thumbnail, expected) => {
    expect(isPhotoLike(file, name, thumbnail)).toBe(expected);
  });

  it("turns a staged PNG and hands the new file to the composer", async () => {
    const original = png(40, 30);
    const onReplace = sheet([entry(7, "пейзаж.png", original, "image/png"), entry(8, "план.pdf", "%PDF-1.4", "application/pdf")]);
    await vi.waitFor(() => expect(byText("Редактировать фото")).not.toBeNull());
    await click(byText("Редактировать фото"));
    await vi.waitFor(() => expect(editor()?.textContent).toContain("40 × 30 px"));
    await click(byText("Вправо 90°"));
    expect(editor()?.textContent).toContain("30 × 40 px");
    await click(byText("Применить"));
    await vi.waitFor(() => expect(onReplace).toHaveBeenCalledOnce());
    const [key, file] = onReplace.mock.calls[0] as [number, File];
    expect([key, file.name, file.type]).toEqual([7, "пейзаж-edited.png", "image/png"]);
    expect(editor()).toBeNull();
    await click(byText("Редактировать фото"));
    await vi.waitFor(() => expect(editor()?.textContent).toContain("40 × 30 px"));
  });

  it("a GIF opens the editor with its refusal and the note that the file is unchanged", async () => {
    sheet([entry(1, "кот.gif", gif(4, 3), "image/gif")]);
    await vi.waitFor(() => expect(byText("Редактировать фото")).not.toBeNull());
    await click(byText("Редактировать фото"));
    await vi.waitFor(() => expect(editor()?.querySelector('[role="alert"]')).not.toBeNull());
    expect(editor()?.querySelector('[role="alert"]')?.textContent).toBe(
      "GIF не редактируется: редактор не превращает анимацию в неподвижный кадр. Отправьте исходный файл." +
        "Исходный файл не изменён. Его можно отправить без редактирования.",
    );
    expect([byText("Применить")?.disabled, editor()?.textContent?.includes("Только статичные PNG, JPEG и WebP")]).toEqual([true, true]);
  });
});
