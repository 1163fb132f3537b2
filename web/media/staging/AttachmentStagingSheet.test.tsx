import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetAccount } from "../../net/testKit.ts";
import { TokenStore } from "../../net/tokens.ts";
import { answerMetadata, watchVideoElements } from "../video/fakeVideo.ts";
import { releaseCurrentVideoLease } from "../video/lease.ts";
import { webm, webmInfo } from "../video/testVideos.ts";
import { AttachmentStagingSheet, isVideoLike, type AttachmentStagingSheetProps, type StagedEntry } from "./AttachmentStagingSheet.tsx";

const inspect = vi.hoisted(() => ({ fn: vi.fn(async () => {}) }));
vi.mock("../video/inspect.ts", () => ({ inspectVideoBitstream: inspect.fn }));

let host: HTMLElement;
beforeEach(() => {
  resetAccount();
  host = document.createElement("div");
  document.body.append(host);
});
afterEach(() => {
  act(() => render(null, host));
  host.remove();
  releaseCurrentVideoLease();
  vi.restoreAllMocks();
});

const entry = (key: number, name: string, type = "application/pdf"): StagedEntry => ({ key, name, file: new File([new Uint8Array(2048)], name, { type }) });
const ENTRIES = [entry(1, "a.pdf"), entry(2, "b.pdf"), entry(3, "c.pdf")];

function sheet(overrides: Partial<AttachmentStagingSheetProps> = {}) {
  const props: AttachmentStagingSheetProps = {
    entries: ENTRIES,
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
    onReplace: vi.fn(),
    onCaption: vi.fn(),
    onConfirm: vi.fn(),
    ...overrides,
  };
  act(() => render(<AttachmentStagingSheet {...props} />, host));
  return props;
}

const $ = <T extends Element = HTMLElement>(selector: string) => document.querySelector(selector) as T | null;
const button = (label: string) => $<HTMLButtonElement>(`button[aria-label="${label}"]`);
const byText = (text: string) => [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === text) ?? null;
const nameField = () => $<HTMLInputElement>(".staging-details input");
const pressed = () => [...document.querySelectorAll(".staging-strip-show")].map((b) => b.getAttribute("aria-pressed"));
const click = (el: HTMLElement | null) => act(() => void el!.click());
const type = (el: HTMLInputElement | HTMLTextAreaElement | null, value: string) =>
  act(() => {
    el!.value = value;
    el!.dispatchEvent(new Event("input", { bubbles: true }));
  });
const key = (name: string, init: KeyboardEventInit = {}) =>
  act(() => void (document.activeElement ?? document).dispatchEvent(new KeyboardEvent("keydown", { key: name, bubbles: true, cancelable: true, ...init })));

describe("AttachmentStagingSheet", () => {
  it("shows the active entry's name and details and follows the filmstrip", () => {
    sheet();
    expect($("[data-attachment-modal]")?.getAttribute("aria-label")).toBe("Вложения");
    expect($(".staging-count")?.textContent).toBe("3 выбрано · до 20 МБ каждый");
    expect([nameField()?.value, pressed()]).toEqual(["a.pdf", ["true", "false", "false"]]);
    expect($(".staging-meta")?.textContent).toBe("2 КБ · application/pdf");
    expect([...document.querySelectorAll(".staging-strip-number")].map((n) => n.textContent)).toEqual(["1", "2", "3"]);

    click(button("Показать c.pdf"));
    expect([nameField()?.value, pressed()]).toEqual(["c.pdf", ["false", "false", "true"]]);
  });

  it("removing the active last entry makes the new last one active", () => {
    const props = sheet();
    click(button("Показать c.pdf"));
    click(button("Убрать из выбора c.pdf"));
    expect(props.onRemove).toHaveBeenCalledWith(3);
    sheet({ entries: ENTRIES.slice(0, 2) });
    expect([nameField()?.value, pressed()]).toEqual(["b.pdf", ["false", "true"]]);
  });

  it("hands renames, the caption, clearing and confirming to the composer", () => {
    const props = sheet({ caption: "было", maxLength: 10 });
    click(button("Показать b.pdf"));
    type(nameField(), "план.pdf");
    expect(props.onRename).toHaveBeenCalledWith(2, "план.pdf");
    expect(nameField()?.maxLength).toBe(150);

    const caption = $<HTMLTextAreaElement>('textarea[aria-label="Подпись к вложениям"]');
    expect([caption?.value, caption?.maxLength, caption?.placeholder]).toEqual(["было", 10, "Добавить подпись…"]);
    type(caption, "стало");
    expect(props.onCaption).toHaveBeenCalledWith("стало");

    click(byText("Очистить выбор"));
    expect(props.onClear).toHaveBeenCalledOnce();
    expect(button("Добавить вложения")?.textContent).toBe("Добавить 3");
    click(button("Добавить вложения"));
    expect(props.onConfirm).toHaveBeenCalledOnce();
    click(button("Закрыть вложения"));
    expect(props.onClose).toHaveBeenCalledOnce();
  });

  it.each([
    // [case, props, gallery and file buttons enabled, "Выбрать ещё файлы" shown]
    ["room left", {}, true, true],
    ["as many entries as remain", { remaining: 3 }, false, false],
    ["busy", { busy: true }, false, false],
    ["replacing", { replacing: true, entries: ENTRIES.slice(0, 1), remaining: 1 }, false, false],
  ] as const)("add controls with %s", (_case, overrides, enabled, more) => {
    const props = sheet(overrides);
    expect([button("Фото и видео")?.disabled, byText("Файлы")?.disabled]).toEqual([!enabled, !enabled]);
    expect(button("Выбрать ещё файлы") !== null).toBe(more);
    if (!enabled) return;
    click(button("Фото и видео"));
    click(button("Выбрать ещё файлы"));
    expect(vi.mocked(props.onChoose).mock.calls).toEqual([["gallery"], ["file"]]);
  });

  it("while busy the name, clear and confirm are unavailable", () => {
    sheet({ busy: true });
    expect([nameField()?.disabled, byText("Очистить выбор")?.disabled, button("Добавить вложения")?.disabled]).toEqual([true, true, true]);
  });

  it("replacing reads as editing one attachment", () => {
    sheet({ replacing: true, entries: ENTRIES.slice(0, 1) });
    expect([$(".staging-head h2")?.textContent, button("Добавить вложения")?.textContent]).toEqual(["Изменить вложение", "Сохранить 1"]);
  });

  it("with no entries invites a choice and offers nothing to confirm", () => {
    sheet({ entries: [], error: "В одном сообщении — не больше 5 файлов" });
    expect($(".staging-empty")?.textContent).toBe("Выберите фото, видео или файлыСначала предпросмотр и правки — затем добавление к сообщению.");
    expect([$(".staging-head h2")?.textContent, $(".staging-strip"), nameField()]).toEqual(["Фото, видео и файлы", null, null]);
    expect([byText("Очистить выбор")?.disabled, button("Добавить вложения")?.disabled]).toEqual([true, true]);
    expect($('[role="alert"]')?.textContent).toBe("В одном сообщении — не больше 5 файлов");
  });

  it("keeps the keyboard inside and closes on Escape", () => {
    const props = sheet();
    expect(document.activeElement).toBe(button("Закрыть вложения"));
    button("Добавить вложения")!.focus();
    key("Tab");
    expect(document.activeElement).toBe(button("Закрыть вложения"));
    key("Tab", { shiftKey: true });
    expect(document.activeElement).toBe(button("Добавить вложения"));
    // Arrows belong to the name field's caret.
    nameField()!.focus();
    key("ArrowRight");
    expect(pressed()).toEqual(["true", "false", "false"]);
    key("Escape");
    expect(props.onClose).toHaveBeenCalledOnce();
  });
});

describe("isVideoLike", () => {
  it.each([
    ["clip.WEBM", "", true],
    ["clip.Mp4", "", true],
    ["clip", "video/quicktime", true],
    ["clip", "VIDEO/mp4", true],
    ["clip.webm.txt", "text/plain", false],
    ["photo.png", "image/png", false],
  ])("%s typed %j: %s", (name, declared, expected) => {
    expect(isVideoLike({ type: declared }, name)).toBe(expected);
  });

  it("an undeclared .WEBM shows a video in the filmstrip and offers the video editor", () => {
    sheet({ entries: [entry(1, "clip.WEBM", "")] });
    expect($(".staging-strip-picture--video")).not.toBeNull();
    expect($(".staging-meta")?.textContent).toBe("2 КБ · Файл");
    expect(button("Редактировать видео")?.textContent?.trim()).toBe("Обрезать / убрать звук");
  });

  it("offers no video editor for a document", () => {
    sheet();
    expect(button("Редактировать видео")).toBeNull();
  });

  it("opens the video editor over the sheet; Escape closes the editor only", async () => {
    const props = sheet({ entries: [entry(1, "clip.mp4", "video/mp4")] });
    click(button("Редактировать видео"));
    expect($('[data-attachment-modal][aria-label="Редактор видео"]')?.textContent).toBe("Загрузка редактора…");
    await vi.waitFor(() => expect(byText("Сохранить видео")).not.toBeNull(), { timeout: 5000 });
    // The chunk arrived outside act(): let the editor's dialog take its place on the stack.
    await act(async () => void (await new Promise((r) => setTimeout(r, 20))));
    key("Escape");
    expect($('[aria-label="Редактор видео"]')).toBeNull();
    expect(props.onClose).not.toHaveBeenCalled();
    expect($('[data-attachment-modal][aria-label="Вложения"]')).not.toBeNull();
  });

  it("previews a video-looking file through the safe player only once it is opened", async () => {
    TokenStore.write("tok");
    const videos = watchVideoElements();
    vi.spyOn(URL, "createObjectURL").mockImplementation(() => "blob:page/1");
    vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => {});
    const bytes = await webm({ info: webmInfo(4_000) }).arrayBuffer();
    sheet({ entries: [{ key: 1, name: "clip.WEBM", file: new File([bytes], "clip.WEBM") }] });
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    expect($(".staging-preview--video [role=status]")?.textContent).toBe("Видео не открытоОткрыть видео");
    expect([inspect.fn.mock.calls.length, videos.length]).toEqual([0, 0]);

    click(byText("Открыть видео"));
    await act(() => answerMetadata(videos, { width: 640, height: 360, duration: 4 }).then(() => {}));
    await vi.waitFor(() => expect($(".staging-preview--video video")).not.toBeNull());
    expect($(".staging-preview--video video")?.getAttribute("aria-label")).toBe("Видео clip.WEBM");
    expect($(".staging-preview--video figcaption")?.textContent).toBe("4 с · 640 × 360 · Воспроизведение только по нажатию");
  });
});
