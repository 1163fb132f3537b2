import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bytes, installFetch, resetAccount, type FakeFetch } from "../../net/testKit.ts";
import { TokenStore } from "../../net/tokens.ts";
import { png } from "../preview/testImages.ts";
import { MessageGallery, type GalleryAttachment } from "./MessageGallery.tsx";

const id = (n: number) => `0b8f6c2e-1d2a-4c3b-9e4f-${String(n).padStart(12, "0")}`;
const PICTURE = png(4, 3);
const picture = (n: number): GalleryAttachment => ({ id: id(n), filename: `p${n}.png`, media_type: "image/png", size: PICTURE.length });
const pdf = (n: number): GalleryAttachment => ({ id: id(n), filename: `doc${n}.pdf`, media_type: "application/pdf", size: 3000 });

/** IntersectionObserver that the test moves into view by hand. */
class FakeObserver {
  static all: FakeObserver[] = [];
  targets: Element[] = [];
  constructor(
    readonly callback: IntersectionObserverCallback,
    readonly options: IntersectionObserverInit,
  ) {
    FakeObserver.all.push(this);
  }
  observe(el: Element) {
    this.targets.push(el);
  }
  disconnect() {
    this.targets = [];
  }
  enter() {
    this.callback(this.targets.map((target) => ({ target, isIntersecting: true }) as IntersectionObserverEntry), this as never);
  }
}

let root: HTMLElement;
let fetches: FakeFetch;
beforeEach(() => {
  resetAccount();
  TokenStore.write("tok");
  FakeObserver.all = [];
  vi.stubGlobal("IntersectionObserver", FakeObserver);
  vi.spyOn(URL, "createObjectURL").mockImplementation(() => "blob:page/1");
  vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => {});
  fetches = installFetch((url) => new Response(url.endsWith(id(9)) ? bytes(50) : PICTURE, { headers: { "Content-Type": "image/png" } }));
  root = document.createElement("div");
  document.body.append(root);
});
afterEach(() => {
  act(() => render(null, root));
  root.remove();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

const settle = () => act(async () => void (await new Promise((resolve) => setTimeout(resolve, 0))));
async function until(done: () => boolean) {
  for (let i = 0; i < 50 && !done(); i++) await settle();
  expect(done()).toBe(true);
}
const names = () => [...root.querySelectorAll(".gallery-name")].map((e) => e.textContent);

describe("MessageGallery", () => {
  it("shows at most five attachments: pictures as previews, MP4 and WebM as players, the rest as info cards", async () => {
    const files = [
      picture(1),
      pdf(2),
      { ...pdf(3), filename: "clip.mp4", media_type: "video/MP4" },
      { ...pdf(4), filename: "clip.mov", media_type: "video/quicktime" },
      pdf(5),
      pdf(6),
    ];
    act(() => render(<MessageGallery attachments={files} />, root));
    expect(names()).toEqual(["p1.png", "doc2.pdf", "clip.mp4", "clip.mov", "doc5.pdf"]);
    expect([...root.querySelectorAll(".gallery-card--file .gallery-size")].map((e) => e.textContent)).toEqual(["3 КБ · Файл", "3 КБ · Видео", "3 КБ · Файл"]);
    const video = root.querySelector(".gallery-card--video");
    expect(video?.querySelector(".gallery-size")?.textContent).toBe("3 КБ · Видео");
    // The player reads nothing until the user opens it.
    expect(video?.querySelector(".video-preview--status")?.textContent).toBe("Видео не открытоОткрыть видео");
    await settle();
    expect(fetches.calls).toHaveLength(0);
    expect(root.querySelector("video")).toBeNull();
    expect(root.querySelector('[aria-label="Вложения сообщения"]')).not.toBeNull();
  });

  it("asks for a preview only once the card comes within 150 px of the visible area", async () => {
    act(() => render(<MessageGallery attachments={[picture(1)]} />, root));
    await settle();
    expect(fetches.calls).toHaveLength(0);
    expect(FakeObserver.all[0].options.rootMargin).toBe("150px 0px");
    act(() => FakeObserver.all[0].enter());
    await until(() => root.querySelector("img") !== null);
    expect(fetches.calls.map((c) => c.url)).toEqual([expect.stringMatching(new RegExp(`/api/files/${id(1)}$`))]);
    expect(root.querySelector("img")?.getAttribute("alt")).toBe("p1.png");
  });

  it("offers a picture that fails its check only as a download", async () => {
    act(() => render(<MessageGallery attachments={[{ ...picture(9), size: 50 }]} />, root));
    act(() => FakeObserver.all[0].enter());
    await until(() => root.textContent?.includes("Предпросмотр недоступен") === true);
    expect(root.querySelector("img")).toBeNull();
    expect(root.querySelector('[aria-label="Скачать p9.png"]')).not.toBeNull();
  });

  it("fetches no preview after the account changed until the gallery is made again", async () => {
    act(() => render(<MessageGallery attachments={[picture(1)]} />, root));
    act(() => {
      TokenStore.write("other");
    });
    act(() => FakeObserver.all[0].enter());
    await settle();
    expect(fetches.calls).toHaveLength(0);
  });

  it("hands a card's opening to the viewer when one is given", () => {
    const opened: number[] = [];
    act(() => render(<MessageGallery attachments={[picture(1), pdf(2)]} onOpen={(i) => opened.push(i)} />, root));
    act(() => (root.querySelector('[aria-label="Открыть doc2.pdf"]') as HTMLButtonElement).click());
    expect(opened).toEqual([1]);
    expect(fetches.calls).toHaveLength(0);
  });
});
