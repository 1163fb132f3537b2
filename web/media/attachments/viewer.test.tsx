import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bytes, installFetch, resetAccount, type FakeFetch } from "../../net/testKit.ts";
import { TokenStore } from "../../net/tokens.ts";
import { PREVIEW_NOT_VERIFIABLE } from "../preview/hooks.ts";
import { png } from "../preview/testImages.ts";
import { answerMetadata, watchVideoElements } from "../video/fakeVideo.ts";
import { releaseCurrentVideoLease } from "../video/lease.ts";
import { VIDEO_INVALID } from "../video/limits.ts";
import { VIDEO_NOT_RECOGNISED, VIDEO_REPLACED } from "../video/preview.tsx";
import { webm, webmInfo } from "../video/testVideos.ts";
import { NO_SAFE_VIEW } from "./AttachmentViewer.tsx";
import { downloadLinks } from "./downloadLinks.ts";
import { MessageGallery, type GalleryAttachment } from "./MessageGallery.tsx";

const id = (n: number) => `7d3a1e90-5b2c-4f1d-8a6e-${String(n).padStart(12, "0")}`;
const PICTURE = png(4, 3);
const picture = (n: number, size = PICTURE.length): GalleryAttachment => ({ id: id(n), filename: `p${n}.png`, media_type: "image/png", size });
const pdf = (n: number): GalleryAttachment => ({ id: id(20 + n), filename: `doc${n}.pdf`, media_type: "application/pdf", size: 3000 });
// Declared a PNG, but its bytes are not one.
const BROKEN = 9;
const CLIP = new Uint8Array(await webm({ info: webmInfo(12_200) }).arrayBuffer());
const video = (n: number, size = CLIP.length): GalleryAttachment => ({ id: id(40 + n), filename: `v${n}.webm`, media_type: "video/webm", size });

const inspect = vi.hoisted(() => ({ fn: vi.fn(async () => {}) }));
vi.mock("../video/inspect.ts", () => ({ inspectVideoBitstream: inspect.fn }));

// Pictures are numbered below 20, PDFs from 20, videos from 40 (an odd one is no video inside).
function serve(url: string): Response {
  const n = Number(url.slice(-12));
  if (n >= 40) return new Response(n % 2 ? bytes(CLIP.length) : CLIP);
  if (n === BROKEN) return new Response(bytes(PICTURE.length), { headers: { "Content-Type": "image/png" } });
  return new Response(n < 20 ? PICTURE : bytes(3000));
}

let root: HTMLElement;
let fetches: FakeFetch;
let made: Blob[];
let clicked: { href: string; download: string; rel: string }[];
beforeEach(() => {
  resetAccount();
  TokenStore.write("tok");
  made = [];
  clicked = [];
  let n = 0;
  vi.spyOn(URL, "createObjectURL").mockImplementation((blob) => {
    made.push(blob as Blob);
    return `blob:page/${++n}`;
  });
  vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => {});
  vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
    clicked.push({ href: this.href, download: this.download, rel: this.rel });
  });
  fetches = installFetch(serve);
  inspect.fn.mockReset();
  inspect.fn.mockImplementation(async () => {});
  root = document.createElement("div");
  document.body.append(root);
});
afterEach(() => {
  act(() => render(null, root));
  root.remove();
  releaseCurrentVideoLease();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

const settle = () => act(async () => void (await new Promise((resolve) => setTimeout(resolve, 0))));
async function until(done: () => boolean) {
  for (let i = 0; i < 50 && !done(); i++) await settle();
  expect(done()).toBe(true);
}
const viewer = () => document.querySelector<HTMLElement>('[role="dialog"][aria-label="Просмотр вложений"]');
const inViewer = (sel: string) => viewer()?.querySelector<HTMLElement>(sel) ?? null;
const header = () => [inViewer(".viewer-name")?.textContent, inViewer(".viewer-position")?.textContent];
const key = (k: string) => act(() => void document.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true })));
const button = (label: string) => inViewer(`[aria-label="${label}"]`) as HTMLButtonElement;

function openAt(files: GalleryAttachment[], name: string) {
  act(() => render(<MessageGallery attachments={files} />, root));
  act(() => (root.querySelector(`[aria-label="Открыть ${name}"]`) as HTMLButtonElement).click());
  expect(viewer()).not.toBeNull();
}

describe("AttachmentViewer", () => {
  it("moves with the arrow keys and buttons within the message, stopping at both ends", () => {
    openAt([picture(1), picture(2), pdf(3)], "p2.png");
    expect(header()).toEqual(["p2.png", "2 из 3"]);
    const steps: [string, string, boolean, boolean][] = [
      ["ArrowRight", "3 из 3", false, true],
      ["ArrowRight", "3 из 3", false, true],
      ["ArrowLeft", "2 из 3", false, false],
      ["ArrowLeft", "1 из 3", true, false],
      ["ArrowLeft", "1 из 3", true, false],
    ];
    for (const [k, position, prevOff, nextOff] of steps) {
      key(k);
      expect([header()[1], button("Предыдущее вложение").disabled, button("Следующее вложение").disabled]).toEqual([position, prevOff, nextOff]);
    }
    act(() => button("Следующее вложение").click());
    act(() => button("Следующее вложение").click());
    expect(header()).toEqual(["doc3.pdf", "3 из 3"]);
  });

  it("closes on Escape and on its close button", () => {
    openAt([picture(1), pdf(2)], "doc2.pdf");
    key("Escape");
    expect(viewer()).toBeNull();
    act(() => (root.querySelector('[aria-label="Открыть p1.png"]') as HTMLButtonElement).click());
    act(() => button("Закрыть просмотр").click());
    expect(viewer()).toBeNull();
  });

  it("shows a verified picture and a PDF only as an info block that is never opened", async () => {
    openAt([picture(1), pdf(2)], "p1.png");
    await until(() => inViewer("img.viewer-picture") !== null);
    expect(inViewer("img")?.getAttribute("alt")).toBe("p1.png");
    key("ArrowRight");
    expect(inViewer("img")).toBeNull();
    expect(inViewer(".viewer-info")?.textContent).toContain(NO_SAFE_VIEW);
    expect(inViewer(".viewer-footer")?.textContent).toContain("Файл не открывается автоматически");
    await settle();
    expect(clicked).toEqual([]);
  });

  it("offers a picture that fails its check only as a download", async () => {
    openAt([picture(BROKEN)], `p${BROKEN}.png`);
    await until(() => inViewer(".viewer-info-note")?.textContent === PREVIEW_NOT_VERIFIABLE);
    expect(inViewer("img")).toBeNull();
    act(() => inViewer(".viewer-download")!.click());
    await until(() => clicked.length === 1);
    // The unverified bytes are saved, never typed as a picture.
    expect(made.at(-1)?.type).toBe("application/octet-stream");
  });

  it("downloads the shown file through the page's link cache, with its name", async () => {
    openAt([picture(1), pdf(2)], "doc2.pdf");
    const before = downloadLinks.size;
    act(() => inViewer(".viewer-download")!.click());
    expect(inViewer(".viewer-download")?.textContent).toBe("Сохранение…");
    await until(() => clicked.length === 1);
    expect(clicked[0]).toEqual({ href: "blob:page/1", download: "doc2.pdf", rel: "noopener" });
    expect(made[0].type).toBe("application/octet-stream");
    expect(downloadLinks.size).toBe(Math.min(before + 1, 4));
    expect(fetches.calls.at(-1)?.url).toMatch(new RegExp(`/api/files/${id(22)}$`));
    await until(() => inViewer(".viewer-download")?.textContent === "Скачать");
  });

  it("shows a failed download in the viewer", async () => {
    fetches = installFetch(() => new Response("", { status: 404 }));
    openAt([pdf(2)], "doc2.pdf");
    act(() => inViewer(".viewer-download")!.click());
    await until(() => inViewer(".viewer-error") !== null);
    expect(inViewer(".viewer-error")?.textContent).not.toBe("");
    expect(clicked).toEqual([]);
  });

  it("plays a message's video, taking the one lease from the row's player", async () => {
    const videos = watchVideoElements();
    const meta = { width: 640, height: 360, duration: 12.2 };
    act(() => render(<MessageGallery attachments={[video(2), pdf(1)]} />, root));
    const card = root.querySelector<HTMLElement>(".gallery-card--video")!;
    act(() => [...card.querySelectorAll("button")].find((b) => b.textContent === "Открыть видео")!.click());
    await act(() => answerMetadata(videos, meta).then(() => {}));
    await until(() => card.querySelector("video") !== null);

    act(() => (root.querySelector('[aria-label="Открыть v2.webm"]') as HTMLButtonElement).click());
    await act(() => answerMetadata(videos, meta).then(() => {}));
    await until(() => inViewer("video") !== null);
    expect(inViewer("video")?.getAttribute("aria-label")).toBe("Видео v2.webm");
    expect(inViewer("figcaption")?.textContent).toBe("13 с · 640 × 360 · Воспроизведение только по нажатию");
    expect(inViewer("video")?.hasAttribute("autoplay")).toBe(false);
    expect([card.querySelector("video"), card.querySelector("[role=status] span")?.textContent]).toEqual([null, VIDEO_REPLACED]);
    // Moving on lets go of the video.
    key("ArrowRight");
    expect(inViewer("video")).toBeNull();
    expect(URL.revokeObjectURL).toHaveBeenCalledWith("blob:page/2");
  });

  it.each([
    ["bytes that are no video", video(3), () => {}, VIDEO_NOT_RECOGNISED],
    ["a bitstream that fails its check", video(4), () => inspect.fn.mockRejectedValue(new Error(VIDEO_INVALID)), VIDEO_INVALID],
  ])("keeps %s away from the decoder and offers the download", async (_name, file, arrange, text) => {
    arrange();
    const videos = watchVideoElements();
    openAt([file], file.filename);
    await until(() => inViewer("[role=status] span")?.textContent === text);
    expect([inViewer("video"), videos.length, made.length]).toEqual([null, 0, 0]);
    act(() => inViewer(".viewer-download")!.click());
    await until(() => clicked.length === 1);
    expect(made.at(-1)?.type).toBe("application/octet-stream");
  });
});
