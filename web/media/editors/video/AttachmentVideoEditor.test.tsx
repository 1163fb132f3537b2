// The editor view over a fake edit: what it shows while previewing and
// saving, and which results it keeps.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetAccount } from "../../../net/testKit.ts";
import { TokenStore } from "../../../net/tokens.ts";
import { answerMetadata, watchVideoElements } from "../../video/fakeVideo.ts";
import { releaseCurrentVideoLease } from "../../video/index.ts";
import { webm, webmInfo } from "../../video/testVideos.ts";
import { AttachmentVideoEditor, EDITOR_ACCOUNT_CHANGED, EDITOR_NOTE, EDITOR_SAVE_FAILED } from "./AttachmentVideoEditor.tsx";
import { EDIT_BAD_SELECTION, EDIT_TOO_LARGE, type VideoSelection } from "./editVideo.ts";

vi.mock("../../video/inspect.ts", async (importActual) => ({ ...(await importActual<object>()), inspectVideoBitstream: async () => {} }));
const edit = vi.hoisted(() => ({ fn: vi.fn() }));
vi.mock("./editVideo.ts", async (importActual) => ({ ...(await importActual<object>()), editVideo: edit.fn }));

interface Call {
  selection: VideoSelection;
  signal: AbortSignal;
  progress(p: number): void;
  resolve(file: File): void;
  reject(error: unknown): void;
}

let calls: Call[];
let videos: HTMLVideoElement[];
let root: HTMLElement;
beforeEach(() => {
  resetAccount();
  TokenStore.write("tok");
  calls = [];
  edit.fn.mockImplementation(
    (_file: File, selection: VideoSelection, signal: AbortSignal, progress: (p: number) => void) =>
      new Promise((resolve, reject) => calls.push({ selection, signal, progress, resolve, reject })),
  );
  vi.spyOn(URL, "createObjectURL").mockImplementation(() => "blob:page/1");
  vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => {});
  videos = watchVideoElements();
  root = document.createElement("div");
  document.body.append(root);
});
afterEach(() => {
  act(() => render(null, root));
  root.remove();
  releaseCurrentVideoLease();
  vi.restoreAllMocks();
  resetAccount();
});

const $ = <T extends Element = HTMLElement>(selector: string) => document.querySelector(selector) as T | null;
const byText = (text: string) => [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === text) ?? null;
const fields = () => [...document.querySelectorAll<HTMLInputElement>(".video-editor-fields input")];
const type = (input: HTMLInputElement, value: string) =>
  act(() => {
    input.value = value;
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
const flush = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

const clipFile = async () => new File([await webm({ info: webmInfo(12_200) }).arrayBuffer()], "clip.webm", { type: "video/webm" });

async function opened(onSave = vi.fn(), onClose = vi.fn(), file?: File) {
  file ??= await clipFile();
  act(() => render(<AttachmentVideoEditor file={file} onSave={onSave} onClose={onClose} />, root));
  await act(() => answerMetadata(videos, { width: 640, height: 360, duration: 12.2 }).then(() => {}));
  await vi.waitFor(() => expect(fields()[1]?.value).toBe("12.2"));
  return { onSave, onClose };
}

describe("AttachmentVideoEditor", () => {
  it("starts with the whole video and sound, and refuses a fragment under 0.1 s", async () => {
    await opened();
    expect(fields().map((f) => [f.value, f.step, f.min, f.max])).toEqual([
      ["0", "0.1", "0", "12.2"],
      ["12.2", "0.1", "0.1", "12.2"],
    ]);
    expect($<HTMLInputElement>(".video-editor-mute input")!.checked).toBe(false);
    expect($(".video-editor-note")?.textContent).toBe(EDITOR_NOTE);
    expect([byText("Отмена"), byText("Сохранить видео")?.disabled]).toEqual([byText("Отмена"), false]);
    type(fields()[0]!, "3");
    type(fields()[1]!, "3.05");
    expect([$(".video-editor-hint")?.textContent, byText("Сохранить видео")?.disabled]).toEqual([EDIT_BAD_SELECTION, true]);
  });

  it("another file starts over, even one of the same length", async () => {
    const { onSave, onClose } = await opened();
    type(fields()[0]!, "3");
    act(() => void $<HTMLInputElement>(".video-editor-mute input")!.click());
    await opened(onSave, onClose, await clipFile());
    expect([fields()[0]!.value, $<HTMLInputElement>(".video-editor-mute input")!.checked]).toEqual(["0", false]);
  });

  it("shows the progress while saving and hands the new file over", async () => {
    const { onSave } = await opened();
    type(fields()[0]!, "1");
    act(() => void $<HTMLInputElement>(".video-editor-mute input")!.click());
    act(() => byText("Сохранить видео")!.click());
    expect(calls[0]!.selection).toEqual({ start: 1, end: 12.2, mute: true });
    act(() => calls[0]!.progress(0.426));
    expect($(".video-editor-saving span")?.textContent).toBe("Сохранение нового видео… 43%");
    expect([$("video"), byText("Отменить обработку") !== null, byText("Сохранить видео")?.disabled]).toEqual([null, true, true]);
    const result = new File(["x"], "clip-edited.webm", { type: "video/webm" });
    calls[0]!.resolve(result);
    await flush();
    expect(onSave).toHaveBeenCalledWith(result);
  });

  it.each([
    ["its text", new Error(EDIT_TOO_LARGE), EDIT_TOO_LARGE],
    ["the fallback for something that is no error", "oops", EDITOR_SAVE_FAILED],
  ])("a failure shows %s and goes back to the preview", async (_name, error, text) => {
    const { onSave } = await opened();
    act(() => byText("Сохранить видео")!.click());
    calls[0]!.reject(error);
    await flush();
    expect($('[role="alert"]')?.textContent).toBe(text);
    expect(onSave).not.toHaveBeenCalled();
    await act(() => answerMetadata(videos, { width: 640, height: 360, duration: 12.2 }).then(() => {}));
    await vi.waitFor(() => expect($("video")).not.toBeNull());
  });

  it("an account change aborts the edit, drops its result and says so", async () => {
    const { onSave } = await opened();
    act(() => byText("Сохранить видео")!.click());
    act(() => void TokenStore.write("другой"));
    expect(calls[0]!.signal.aborted).toBe(true);
    calls[0]!.resolve(new File(["x"], "late.webm"));
    await flush();
    expect(onSave).not.toHaveBeenCalled();
    expect([$('[role="alert"]')?.textContent, byText("Сохранить видео")?.disabled]).toEqual([EDITOR_ACCOUNT_CHANGED, true]);
  });

  it("cancelling while saving aborts the edit and closes", async () => {
    const { onSave, onClose } = await opened();
    act(() => byText("Сохранить видео")!.click());
    act(() => byText("Отменить обработку")!.click());
    expect([calls[0]!.signal.aborted, onClose.mock.calls.length]).toEqual([true, 1]);
    calls[0]!.resolve(new File(["x"], "late.webm"));
    await flush();
    expect(onSave).not.toHaveBeenCalled();
  });
});
