import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bytes, installFetch, resetAccount } from "../../net/testKit.ts";
import { TokenStore } from "../../net/tokens.ts";
import { announcePlayback } from "./playback.ts";
import { DraftVoiceNote, MessageVoiceNote } from "./player.tsx";
import { voiceNote } from "./testNotes.ts";

let root: HTMLElement;
let plays: HTMLMediaElement[];

beforeEach(() => {
  resetAccount();
  TokenStore.write("tok");
  root = document.createElement("div");
  document.body.append(root);
  plays = [];
  vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(function (this: HTMLMediaElement) {
    plays.push(this);
    return Promise.resolve();
  });
  vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
  vi.spyOn(URL, "createObjectURL").mockImplementation(() => "blob:voice");
  vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => {});
});
afterEach(() => {
  act(() => render(null, root));
  root.remove();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

const players = () => [...root.querySelectorAll<HTMLElement>(".voice-note")];
const playButton = (player: HTMLElement) => player.querySelector<HTMLButtonElement>(".voice-note-play")!;
const press = async (button: HTMLButtonElement) => {
  await act(async () => {
    button.click();
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
};

function showTwo() {
  const fake = installFetch(() => new Response(bytes(5)));
  act(() =>
    render(
      <>
        <MessageVoiceNote note={voiceNote()} />
        <MessageVoiceNote note={voiceNote()} />
      </>,
      root,
    ),
  );
  return fake;
}

describe("voice note player", () => {
  it("shows the waveform and duration, fetches on the first press and plays", async () => {
    const fake = showTwo();
    const [first] = players();
    expect(first.querySelectorAll(".voice-bar")).toHaveLength(64);
    expect(parseFloat(first.querySelector<HTMLElement>(".voice-bar:nth-child(64)")!.style.height)).toBeCloseTo((252 / 255) * 28, 3);
    expect(first.querySelector<HTMLElement>(".voice-bar")!.style.height).toBe("3px");
    expect(first.querySelector(".voice-note-time")!.textContent).toBe("0:03");
    expect(fake.calls).toHaveLength(0);
    await press(playButton(first));
    expect(fake.calls).toHaveLength(1);
    expect(playButton(first).getAttribute("aria-label")).toBe("Пауза голосового сообщения");
    const audio = plays[0];
    audio.currentTime = 1.5;
    act(() => void audio.dispatchEvent(new Event("timeupdate")));
    expect(first.querySelector(".voice-note-time")!.textContent).toBe("0:01");
    expect(first.querySelectorAll(".voice-bar.played")).toHaveLength(32);
  });

  it("starting a second note stops the first, which keeps no audio", async () => {
    const fake = showTwo();
    const [first, second] = players();
    await press(playButton(first));
    await press(playButton(second));
    expect(playButton(first).textContent).toBe("▶");
    expect(playButton(second).textContent).toBe("Ⅱ");
    expect(URL.revokeObjectURL).toHaveBeenCalledTimes(1);
    await press(playButton(first));
    expect(fake.calls).toHaveLength(3);
  });

  it("continues after a pause without fetching again", async () => {
    const fake = showTwo();
    const [first] = players();
    await press(playButton(first));
    await press(playButton(first));
    expect(playButton(first).getAttribute("aria-label")).toBe("Воспроизвести голосовое сообщение");
    await press(playButton(first));
    expect([fake.calls.length, plays.length, plays[0] === plays[1]]).toEqual([1, 2, true]);
  });

  it.each([
    ["window blur", () => void window.dispatchEvent(new Event("blur"))],
    ["pagehide", () => void window.dispatchEvent(new Event("pagehide"))],
    ["a token change", () => void TokenStore.write("other")],
    ["another medium starting", () => announcePlayback("circle:1")],
  ])("stops fully on %s; the next play fetches again", async (_name, happen) => {
    const fake = showTwo();
    const [first] = players();
    await press(playButton(first));
    act(happen);
    expect(playButton(first).textContent).toBe("▶");
    expect(URL.revokeObjectURL).toHaveBeenCalledTimes(1);
    TokenStore.write("tok");
    await press(playButton(first));
    expect(fake.calls).toHaveLength(2);
  });

  it("stops when the document is hidden", async () => {
    showTwo();
    const [first] = players();
    await press(playButton(first));
    vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    act(() => void document.dispatchEvent(new Event("visibilitychange")));
    expect(playButton(first).textContent).toBe("▶");
  });

  it("cycles the speed 1 → 1.5 → 2 → 1 and applies it to the playing audio", async () => {
    showTwo();
    const [first] = players();
    const speed = first.querySelector<HTMLButtonElement>(".voice-note-speed")!;
    await press(playButton(first));
    act(() => speed.click());
    act(() => speed.click());
    expect([speed.textContent, plays[0].playbackRate]).toEqual(["2×", 2]);
    act(() => speed.click());
    expect([speed.textContent, plays[0].playbackRate]).toEqual(["1×", 1]);
  });

  it("shows nothing for a record with 63 waveform values", () => {
    act(() => render(<MessageVoiceNote note={voiceNote({ waveform: new Array(63).fill(0) })} />, root));
    expect(root.innerHTML).toBe("");
  });

  it.each([
    ["a short answer", () => new Response(bytes(4))],
    ["a refusal", () => new Response("", { status: 500 })],
  ])("shows the failure for %s", async (_name, answer) => {
    installFetch(answer);
    act(() => render(<MessageVoiceNote note={voiceNote()} />, root));
    await press(playButton(players()[0]));
    expect(root.querySelector('[role="alert"]')!.textContent).toBe("Не удалось воспроизвести аудио");
    expect(playButton(players()[0]).textContent).toBe("▶");
  });

  it("plays the composer's recording without a request and refuses one over its limits", async () => {
    const fake = installFetch(() => new Response(bytes(5)));
    act(() => render(<DraftVoiceNote file={new Blob([bytes(3)])} durationMs={61_000} />, root));
    expect(root.querySelector(".voice-note-time")!.textContent).toBe("1:01");
    expect(root.querySelectorAll(".voice-bar")).toHaveLength(64);
    await press(playButton(players()[0]));
    expect([fake.calls.length, plays.length]).toEqual([0, 1]);
    act(() => render(null, root));
    act(() => render(<DraftVoiceNote file={new Blob([bytes(3)])} durationMs={300_001} />, root));
    await press(playButton(players()[0]));
    expect(root.querySelector('[role="alert"]')?.textContent).toBe("Не удалось воспроизвести аудио");
  });

  it("cancels a slow fetch with «Отмена»", async () => {
    const fake = installFetch(() => "hang");
    act(() => render(<MessageVoiceNote note={voiceNote()} />, root));
    await press(playButton(players()[0]));
    expect(playButton(players()[0]).textContent).toBe("Отмена");
    await press(playButton(players()[0]));
    expect(playButton(players()[0]).textContent).toBe("▶");
    expect((fake.calls[0].init.signal as AbortSignal).aborted).toBe(true);
    expect(root.querySelector('[role="alert"]')).toBeNull();
  });
});
