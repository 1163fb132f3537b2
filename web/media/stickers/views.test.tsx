import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFetch, json, resetAccount, type FakeFetch } from "../../net/testKit.ts";
import { TokenStore } from "../../net/tokens.ts";
import { previewRegistry } from "../preview/registry.ts";
import { gif } from "../preview/testImages.ts";
import { LIBRARY_TEXTS, MyStickers, candidateName } from "./MyStickers.tsx";
import { AnimatedSticker } from "./StickerViews.tsx";
import { animWebp } from "./testAnimations.ts";
import { fileOf, pngWith, stickerId, stickerRecord } from "./testStickers.ts";

let host: HTMLElement;
let fake: FakeFetch;
const flush = async () => {
  for (let i = 0; i < 8; i++) await act(() => new Promise((r) => setTimeout(r, 0)));
};
const text = () => host.textContent ?? "";

beforeEach(() => {
  resetAccount();
  TokenStore.write("tok-1");
  let n = 0;
  vi.spyOn(URL, "createObjectURL").mockImplementation(() => `blob:sticker/${++n}`);
  vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => {});
  host = document.createElement("div");
  document.body.append(host);
});
afterEach(() => {
  act(() => render(null, host));
  host.remove();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

function library(onAnimationImport = vi.fn()) {
  act(() =>
    render(<MyStickers accountId="a" busy={false} error="" sendDisabled={false} onSticker={vi.fn()} onAnimationImport={onAnimationImport} />, host),
  );
  return onAnimationImport;
}

function choose(label: string, files: File[]) {
  const input = host.querySelector<HTMLInputElement>(`input[aria-label="${label}"]`)!;
  Object.defineProperty(input, "files", { value: files, configurable: true });
  act(() => void input.dispatchEvent(new Event("change", { bubbles: true })));
}

describe("the Мои library", () => {
  beforeEach(() => {
    fake = installFetch((url) => (url.endsWith("/usage") ? json(200, { active_count: 1, retained_bytes: 2048 }) : json(200, [stickerRecord(1)])));
  });

  it("adds nothing for two files at once and sends the animation to the import", async () => {
    const onImport = library();
    await flush();
    expect(host.querySelector(".sticker-usage")?.textContent).toBe("1 / 200 · 2 КБ / 50 МБ, включая ещё хранимые удалённые");
    choose("Файл стикера PNG или WebP", [fileOf(pngWith(4, 4)), fileOf(pngWith(4, 4))]);
    await flush();
    expect(text()).toContain(LIBRARY_TEXTS.oneFile);
    expect(host.querySelector('form[aria-label="Новый стикер"]')).toBeNull();

    choose("Файл стикера PNG или WebP", [fileOf(animWebp(), "image/webp", "танец.webp")]);
    await flush();
    expect(text()).toContain(LIBRARY_TEXTS.animation);
    const button = [...host.querySelectorAll("button")].find((b) => b.textContent === "Импортировать анимацию")!;
    act(() => button.click());
    expect(onImport).toHaveBeenCalledOnce();
    choose("Фото для стикера", [fileOf(gif(), "image/gif", "кот.gif")]);
    await flush();
    expect(text()).toContain(LIBRARY_TEXTS.animation);
    expect(fake.calls.filter((c) => c.init.method === "POST")).toHaveLength(0);
  });

  it("names a candidate from its file and saves it without retrying a failure", async () => {
    library();
    await flush();
    fake = installFetch(() => json(500, { detail: "Хранилище недоступно" }));
    choose("Файл стикера PNG или WebP", [fileOf(pngWith(8, 8), "image/png", "кот\u0007.png")]);
    await flush();
    const name = host.querySelector<HTMLInputElement>('form[aria-label="Новый стикер"] input[type="text"]')!;
    expect(name.value).toBe("кот");
    act(() => host.querySelector<HTMLFormElement>('form[aria-label="Новый стикер"]')!.requestSubmit());
    await flush();
    expect(text()).toContain("Хранилище недоступно. Автоматического повтора нет; проверьте Мои перед повтором.");
    expect(fake.calls).toHaveLength(1);
  });

  it("asks to be opened again after an account change", async () => {
    library();
    await flush();
    act(() => void TokenStore.write("tok-2"));
    await flush();
    expect(text()).toBe(LIBRARY_TEXTS.accountChanged);
  });

  it.each([
    ["кот.png", "кот"],
    ["   .png", "Мой стикер"],
    ["a".repeat(80) + ".webp", "a".repeat(64)],
    ["без-расширения", "без-расширения"],
  ])("names %s as %s", (file, name) => {
    expect(candidateName(file)).toBe(name);
  });
});

describe("the animated sticker", () => {
  const bytes = animWebp({ frames: [{ duration: 500 }, { duration: 500 }] });
  const animation = { media_type: "image/webp", size: bytes.length, width: 8, height: 8, frame_count: 2, duration_ms: 1000 };

  beforeEach(() => {
    vi.spyOn(HTMLImageElement.prototype, "decode").mockResolvedValue(undefined);
    vi.spyOn(HTMLImageElement.prototype, "naturalWidth", "get").mockReturnValue(8);
    vi.spyOn(document, "hasFocus").mockReturnValue(true);
    // Without an observer a sticker counts as on screen.
    vi.stubGlobal("IntersectionObserver", undefined);
    fake = installFetch((url) => (url.endsWith("/animation") ? new Response(bytes) : new Response(pngWith(8, 8))));
  });

  const show = (value: unknown = animation) =>
    act(() => render(<AnimatedSticker source={{ kind: "owner", stickerId: stickerId(1) }} animation={value} name="Танец" identity="t" />, host));
  const button = () => host.querySelector<HTMLButtonElement>(".sticker-play");

  it("plays once on request and stops with its reservation returned when the page is hidden", async () => {
    show();
    await flush();
    expect(host.querySelector(".sticker-animated")?.getAttribute("data-state")).toBe("poster");
    act(() => button()!.click());
    await flush();
    expect(host.querySelector(".sticker-animated")?.getAttribute("data-state")).toBe("playing");
    expect(previewRegistry.usage().reservations).toBe(1);
    vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    act(() => void document.dispatchEvent(new Event("visibilitychange")));
    expect(host.querySelector(".sticker-animated")?.getAttribute("data-state")).toBe("poster");
    expect(previewRegistry.usage().reservations).toBe(0);
    expect(host.querySelector(".sticker-motion img")).toBeNull();
  });

  it("shows no play button for invalid metadata", async () => {
    show({ ...animation, frame_count: 61 });
    await flush();
    expect(button()).toBeNull();
    expect(text()).toContain("Анимация недоступна");
  });
});
