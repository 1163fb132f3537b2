import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFetch, resetAccount } from "../../net/testKit.ts";
import { TokenStore } from "../../net/tokens.ts";
import type { ServerFile } from "../preview/hooks.ts";
import { answerMetadata, setMetadata, wasPaused, watchVideoElements } from "./fakeVideo.ts";
import { releaseCurrentVideoLease, setVideoEditorBusy } from "./lease.ts";
import { VIDEO_EDITOR_BUSY, VIDEO_INVALID } from "./limits.ts";
import {
  VIDEO_ACCOUNT_CHANGED,
  VIDEO_NOT_OPENED,
  VIDEO_NOT_RECOGNISED,
  VIDEO_PLAYBACK_FAILED,
  VIDEO_PREPARING,
  VIDEO_PREVIEW_TIMEOUT,
  VIDEO_REPLACED,
  VIDEO_TOO_LARGE,
  VideoPreviewView,
} from "./preview.tsx";
import { webm, webmInfo } from "./testVideos.ts";

const inspect = vi.hoisted(() => ({ fn: vi.fn(async () => {}) }));
vi.mock("./inspect.ts", () => ({ inspectVideoBitstream: inspect.fn }));

const ID = "0b8f6c2e-1d2a-4c3b-9e4f-5a6b7c8d9e0f";
const META = { width: 640, height: 360, duration: 12.2 };

let roots: HTMLElement[];
let videos: HTMLVideoElement[];
let revoked: string[];
beforeEach(() => {
  resetAccount();
  TokenStore.write("tok");
  roots = [];
  revoked = [];
  let n = 0;
  vi.spyOn(URL, "createObjectURL").mockImplementation(() => `blob:page/${++n}`);
  vi.spyOn(URL, "revokeObjectURL").mockImplementation((url) => void revoked.push(url));
  videos = watchVideoElements();
  inspect.fn.mockReset();
  inspect.fn.mockImplementation(async () => {});
});
afterEach(() => {
  for (const root of roots) {
    act(() => render(null, root));
    root.remove();
  }
  releaseCurrentVideoLease();
  setVideoEditorBusy(false);
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

async function localFile(durationMs = 12_200): Promise<File> {
  return new File([await webm({ info: webmInfo(durationMs) }).arrayBuffer()], "clip.webm", { type: "video/webm" });
}

function mount(node: preact.ComponentChild): HTMLElement {
  const root = document.createElement("div");
  document.body.append(root);
  roots.push(root);
  act(() => render(node, root));
  return root;
}

async function settle(): Promise<void> {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

const statusOf = (root: HTMLElement) => root.querySelector('[role="status"] span')?.textContent ?? "";

async function playing(root: HTMLElement): Promise<HTMLVideoElement> {
  await vi.waitFor(() => expect(root.querySelector("video")).not.toBeNull());
  return root.querySelector("video")!;
}

describe("VideoPreviewView", () => {
  it("plays a checked local file with its caption and label, loading nothing before that", async () => {
    const root = mount(<VideoPreviewView file={await localFile()} local name="clip.webm" />);
    expect(statusOf(root)).toBe(VIDEO_PREPARING);
    await act(() => answerMetadata(videos, META).then(() => {}));
    const player = await playing(root);
    expect(player.getAttribute("src")).toBe("blob:page/1");
    expect(player.getAttribute("aria-label")).toBe("Видео clip.webm");
    expect([player.hasAttribute("controls"), player.hasAttribute("playsinline"), player.hasAttribute("autoplay")]).toEqual([true, true, false]);
    expect(player.getAttribute("preload")).toBe("metadata");
    expect(root.querySelector("figcaption")!.textContent).toBe("13 с · 640 × 360 · Воспроизведение только по нажатию");
  });

  it("a second preview closes the first with its text and frees the first URL", async () => {
    const first = mount(<VideoPreviewView file={await localFile()} local name="a.webm" />);
    await act(() => answerMetadata(videos, META).then(() => {}));
    const player = await playing(first);
    const second = mount(<VideoPreviewView file={await localFile()} local name="b.webm" />);
    await settle();
    expect(statusOf(first)).toBe(VIDEO_REPLACED);
    expect(wasPaused(player)).toBe(true);
    expect(revoked).toContain("blob:page/1");
    await act(() => answerMetadata(videos, META).then(() => {}));
    await playing(second);
    // Retrying the first takes the lease back.
    await act(() => (first.querySelector("button") as HTMLButtonElement).click());
    await settle();
    expect(statusOf(second)).toBe(VIDEO_REPLACED);
  });

  it("downloads a message's video only after \"Открыть видео\"", async () => {
    const body = await webm({ info: webmInfo(12_200) }).arrayBuffer();
    const fetch = installFetch(() => new Response(body, { status: 200, headers: { "Content-Length": String(body.byteLength) } }));
    const file: ServerFile = { id: ID, size: body.byteLength, media_type: "video/webm" };
    const root = mount(<VideoPreviewView file={file} local={false} name="clip.webm" />);
    await settle();
    expect(statusOf(root)).toBe(VIDEO_NOT_OPENED);
    expect(fetch.calls).toHaveLength(0);
    await act(() => (root.querySelector("button") as HTMLButtonElement).click());
    await act(() => answerMetadata(videos, META).then(() => {}));
    await playing(root);
    expect(fetch.calls).toHaveLength(1);
  });

  it.each([
    ["a file over 20 MiB", () => new File([new Uint8Array(20 * 1024 * 1024 + 1)], "big.webm"), VIDEO_TOO_LARGE],
    ["an empty file", () => new File([], "empty.webm"), VIDEO_TOO_LARGE],
    ["a file the probe refuses", () => new File(["not a video at all"], "x.webm"), VIDEO_NOT_RECOGNISED],
  ])("shows the text for %s with a retry button", async (_name, make, text) => {
    const root = mount(<VideoPreviewView file={make()} local name="x" />);
    await settle();
    expect(statusOf(root)).toBe(text);
    expect(root.querySelector("button")!.textContent).toBe("Повторить просмотр");
    expect(videos).toHaveLength(0);
  });

  it("shows the bitstream failure and never creates a URL for it", async () => {
    inspect.fn.mockRejectedValue(new Error(VIDEO_INVALID));
    const root = mount(<VideoPreviewView file={await localFile()} local name="x" />);
    await settle();
    expect(statusOf(root)).toBe(VIDEO_INVALID);
    expect(URL.createObjectURL).not.toHaveBeenCalled();
  });

  it("shows the editor's busy text", async () => {
    setVideoEditorBusy(true);
    const root = mount(<VideoPreviewView file={await localFile()} local name="x" />);
    await settle();
    expect(statusOf(root)).toBe(VIDEO_EDITOR_BUSY);
  });

  it("closes on an account change", async () => {
    const root = mount(<VideoPreviewView file={await localFile()} local name="x" />);
    await act(() => answerMetadata(videos, META).then(() => {}));
    await playing(root);
    await act(() => void TokenStore.write("other"));
    expect(statusOf(root)).toBe(VIDEO_ACCOUNT_CHANGED);
    expect(revoked).toEqual(["blob:page/1"]);
  });

  it("gives up after 30 s", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    inspect.fn.mockImplementation(() => new Promise(() => {}));
    const root = mount(<VideoPreviewView file={await localFile()} local name="x" />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(30_000);
    });
    expect(statusOf(root)).toBe(VIDEO_PREVIEW_TIMEOUT);
  });

  it("a player that errors or resizes out of the limits shows the playback text", async () => {
    for (const breakIt of [(v: HTMLVideoElement) => v.dispatchEvent(new Event("error")), (v: HTMLVideoElement) => (setMetadata(v, { width: 8000, height: 8000, duration: 12 }), v.dispatchEvent(new Event("resize")))]) {
      const root = mount(<VideoPreviewView file={await localFile()} local name="x" />);
      await act(() => answerMetadata(videos, META).then(() => {}));
      const player = await playing(root);
      await act(() => void breakIt(player));
      expect(statusOf(root)).toBe(VIDEO_PLAYBACK_FAILED);
      expect(player.getAttribute("src")).toBeNull();
    }
  });
});
