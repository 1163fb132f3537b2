import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bytes, installFetch, resetAccount, type FakeFetch } from "../../net/testKit.ts";
import { TokenStore } from "../../net/tokens.ts";
import { MessageVoiceNote } from "../voice/player.tsx";
import { NOTE_ID, voiceNote } from "../voice/testNotes.ts";
import { VideoCirclePlayer } from "./VideoCirclePlayer.tsx";

const probe = vi.hoisted(() => ({ info: null as null | { type: string; width: number; height: number; duration: number } }));
vi.mock("../video/probe.ts", async (original) => ({
  ...(await original<typeof import("../video/probe.ts")>()),
  probeVideo: async () => probe.info,
}));
vi.mock("../video/prepare.ts", () => ({ prepareVideoUrl: async () => "blob:circle" }));

const CIRCLE = "0b8f6c2e-1d2a-4c3b-9e4f-00000000c1c1";
const meta = { attachment_id: CIRCLE, media_type: "video/mp4", size: 40, duration_ms: 2400, width: 512, height: 512, poster_size: 6, poster_media_type: "image/jpeg" } as const;

let root: HTMLElement;
let fake: FakeFetch;
let circleSignals: AbortSignal[];

beforeEach(() => {
  resetAccount();
  TokenStore.write("tok");
  root = document.createElement("div");
  document.body.append(root);
  circleSignals = [];
  probe.info = { type: "video/mp4", width: 512, height: 512, duration: 2.4 };
  vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(() => Promise.resolve());
  vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
  vi.spyOn(URL, "createObjectURL").mockImplementation(() => "blob:voice");
  vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => {});
  fake = installFetch((url, init) => {
    if (url.includes(NOTE_ID)) return new Response(bytes(5));
    circleSignals.push(init.signal as AbortSignal);
    return url.endsWith("/video-circle-poster") ? "hang" : new Response(bytes(40));
  });
});
afterEach(() => {
  act(() => render(null, root));
  root.remove();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

const press = async (button: Element) => {
  await act(async () => {
    (button as HTMLButtonElement).click();
    for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
  });
};
const circle = () => root.querySelector<HTMLElement>(".video-circle")!;
const circleButton = () => root.querySelector<HTMLButtonElement>(".video-circle-play")!;
const voiceButton = () => root.querySelector<HTMLButtonElement>(".voice-note-play")!;

function show() {
  act(() =>
    render(
      <>
        <VideoCirclePlayer source={{ ref: { kind: "attachment", id: CIRCLE }, meta }} />
        <MessageVoiceNote note={voiceNote()} />
      </>,
      root,
    ),
  );
}

describe("video circle player", () => {
  it("plays a checked circle, and a voice note that starts stops it (and the other way round)", async () => {
    show();
    expect(circle().querySelector(".video-circle-duration")!.textContent).toBe("3 с");
    await press(circleButton());
    expect(circle().dataset.phase).toBe("playing");
    expect(circle().querySelector("video")!.src).toBe("blob:circle");
    expect(circleButton().textContent).toBe("Стоп");

    await press(voiceButton());
    expect(voiceButton().getAttribute("aria-label")).toBe("Пауза голосового сообщения");
    expect(circle().dataset.phase).toBe("idle");
    expect(circle().querySelector("video")).toBeNull();

    await press(circleButton());
    expect(circle().dataset.phase).toBe("playing");
    expect(voiceButton().getAttribute("aria-label")).toBe("Воспроизвести голосовое сообщение");
  });

  it("refuses a video whose size or duration does not match its record", async () => {
    for (const info of [
      { type: "video/mp4", width: 640, height: 480, duration: 2.4 },
      { type: "video/mp4", width: 512, height: 512, duration: 3.5 },
    ]) {
      probe.info = info;
      show();
      await press(circleButton());
      expect(circle().dataset.phase).toBe("idle");
      expect(circle().querySelector("[role=alert]")!.textContent).toBe("Параметры видео не совпадают");
      act(() => render(null, root));
    }
  });

  it("stops and drops its fetch when the account changes", async () => {
    fake = installFetch((_url, init) => {
      circleSignals.push(init.signal as AbortSignal);
      return "hang";
    });
    show();
    await press(circleButton());
    expect(circleButton().textContent).toBe("Подготовка…");
    act(() => void TokenStore.write("other"));
    expect(circle().dataset.phase).toBe("idle");
    expect(circleSignals.every((s) => s.aborted)).toBe(true);
  });
});
