// The screen-share viewer over a stand-in track and document.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ConferenceTrack } from "../../calls";
import { chooseShownStream } from "./CallStage";
import type { ScreenShare } from "./engine";
import { FULL_SCREEN_FAILED, PIP_UNSUPPORTED, ScreenShareViewer, shareCaption } from "./ScreenShareViewer";

function fakeTrack(): ConferenceTrack & { attached: HTMLMediaElement[]; detached: HTMLMediaElement[] } {
  const attached: HTMLMediaElement[] = [];
  const detached: HTMLMediaElement[] = [];
  return {
    sid: "t",
    kind: "video",
    source: "screen",
    mediaStreamTrack: null,
    attached,
    detached,
    attach: () => {
      const el = document.createElement("video");
      attached.push(el);
      return el;
    },
    detach: (el) => void detached.push(el),
  };
}

const share = (patch: Partial<ScreenShare> = {}): ScreenShare => ({ id: "s1", participantIdentity: "mira", name: "Мира", isLocal: false, source: "screen", track: fakeTrack(), ...patch });

describe("shown stream", () => {
  const a = share({ id: "a" });
  const b = share({ id: "b" });
  const mine = share({ id: "m", isLocal: true });
  it.each([
    ["not connected", false, [a], null, null],
    ["no streams", true, [], null, null],
    ["the current one while it exists", true, [a, mine, b], "b", "b"],
    ["else the local one", true, [a, mine], "gone", "m"],
    ["else the first", true, [a, b], null, "a"],
  ])("%s", (_n, connected, screenShares, current, expected) => {
    expect(chooseShownStream({ connected, screenShares }, current)?.id ?? null).toBe(expected);
  });
  it("a pending watch shows its participant's screen as soon as it is listed, over the current one", () => {
    const cam = share({ id: "lev-cam", participantIdentity: "lev", source: "camera" });
    const lev = share({ id: "lev-screen", participantIdentity: "lev" });
    expect(chooseShownStream({ connected: true, screenShares: [a, mine] }, "a", "lev")?.id).toBe("a");
    expect(chooseShownStream({ connected: true, screenShares: [a, cam, lev] }, "a", "lev")?.id).toBe("lev-screen");
    expect(chooseShownStream({ connected: true, screenShares: [a, cam] }, "a", "lev")?.id).toBe("lev-cam");
  });
  it.each([
    [{ source: "camera", isLocal: true }, "Ваша камера"],
    [{ source: "camera", isLocal: false }, "Камера Мира"],
    [{ source: "screen", isLocal: true }, "Ваша демонстрация"],
    [{ source: "screen", isLocal: false }, "Мира показывает экран"],
  ] as const)("caption of %o", (patch, text) => {
    expect(shareCaption({ name: "Мира", ...patch })).toBe(text);
  });
});

describe("the viewer", () => {
  let root: HTMLElement;
  let quality: string[];
  let full: Element | null;
  const doc = () => document;
  const show = (s: ScreenShare, extra: Partial<Parameters<typeof ScreenShareViewer>[0]> = {}) =>
    act(() => render(<ScreenShareViewer share={s} focused={false} onToggleFocus={() => {}} onClose={() => {}} requestQuality={(l) => quality.push(l)} {...extra} />, root));
  const tool = (label: string) => root.querySelector(`button[aria-label="${label}"]`) as HTMLButtonElement;
  const flush = () => act(async () => {
    for (let i = 0; i < 5; i += 1) await Promise.resolve();
  });

  beforeEach(() => {
    root = document.createElement("div");
    document.body.append(root);
    quality = [];
    full = null;
    Object.defineProperty(document, "fullscreenElement", { configurable: true, get: () => full });
    document.exitFullscreen = vi.fn(async () => {
      full = null;
      document.dispatchEvent(new Event("fullscreenchange"));
    });
    HTMLElement.prototype.requestFullscreen = vi.fn(async function (this: HTMLElement) {
      full = this;
      document.dispatchEvent(new Event("fullscreenchange"));
    });
  });
  afterEach(() => {
    act(() => render(null, root));
    root.remove();
    delete (document as { fullscreenElement?: unknown }).fullscreenElement;
  });

  it("a remote screen is raised to high while shown and lowered when it goes or another replaces it", () => {
    const first = share();
    show(first);
    expect(quality).toEqual(["high"]);
    // The engine replaces the record when the quality changes: the same stream stays high.
    show({ ...first });
    expect(quality).toEqual(["high"]);
    show(share({ id: "s2" }));
    expect(quality).toEqual(["high", "preview", "high"]);
    act(() => render(null, root));
    expect(quality).toEqual(["high", "preview", "high", "preview"]);
    show(share({ id: "mine", isLocal: true }));
    expect(quality).toHaveLength(4);
  });

  it("attaches the track to a muted inline element for a local stream and detaches it on removal", () => {
    const local = share({ isLocal: true });
    show(local);
    const track = local.track as ReturnType<typeof fakeTrack>;
    const el = track.attached[0] as HTMLVideoElement;
    expect([el.autoplay, el.muted, el.isConnected]).toEqual([true, true, true]);
    act(() => render(null, root));
    expect(track.detached).toEqual([el]);
    expect(el.isConnected).toBe(false);
  });

  it("full screen from the tool and back; a double click on a tool does nothing; a refusal is named", async () => {
    show(share());
    act(() => tool("На весь экран").click());
    await flush();
    expect(full).toBe(root.querySelector(".sv-tile"));
    expect(tool("Выйти из полноэкранного режима")).toBeTruthy();
    act(() => void tool("Выйти из полноэкранного режима").dispatchEvent(new MouseEvent("dblclick", { bubbles: true })));
    await flush();
    expect(full).not.toBeNull();
    act(() => tool("Выйти из полноэкранного режима").click());
    await flush();
    expect(full).toBeNull();
    act(() => void root.querySelector(".sv-tile")!.dispatchEvent(new MouseEvent("dblclick", { bubbles: true })));
    await flush();
    expect(full).toBe(root.querySelector(".sv-tile"));
    (HTMLElement.prototype.requestFullscreen as ReturnType<typeof vi.fn>).mockRejectedValueOnce(new Error("no"));
    // Another element holds full screen: it is left first, then the refusal shows.
    full = document.body;
    act(() => void document.dispatchEvent(new Event("fullscreenchange")));
    act(() => tool("На весь экран").click());
    await flush();
    expect(root.querySelector('[role="alert"]')?.textContent).toBe(FULL_SCREEN_FAILED);
    expect(document.exitFullscreen).toHaveBeenCalledTimes(2);
  });

  it("picture-in-picture without support shows the refusal and changes nothing else; the next action clears it", async () => {
    const close = vi.fn();
    show(share(), { onClose: close, doc: doc() });
    act(() => tool("Картинка в картинке").click());
    await flush();
    expect(root.querySelector('[role="alert"]')?.textContent).toBe(PIP_UNSUPPORTED);
    expect([full, close.mock.calls.length]).toEqual([null, 0]);
    act(() => tool("На весь экран").click());
    await flush();
    expect(root.querySelector('[role="alert"]')).toBeNull();
    act(() => tool("Скрыть трансляцию").click());
    expect(close).toHaveBeenCalledTimes(1);
  });
});
