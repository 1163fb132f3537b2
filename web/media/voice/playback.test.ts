import { describe, expect, it, vi } from "vitest";
import { announcePlayback, becomeCurrentVoicePlayer, isCurrentVoicePlayer, leaveCurrentVoicePlayer, MEDIA_PLAYBACK_EVENT, onOtherPlayback } from "./playback.ts";

describe("exclusive playback", () => {
  it("stops every player but the one that announced", () => {
    const voice = vi.fn();
    const circle = vi.fn();
    const offVoice = onOtherPlayback("voice:1", voice);
    const offCircle = onOtherPlayback("circle:1", circle);
    announcePlayback("circle:1");
    expect([voice.mock.calls.length, circle.mock.calls.length]).toEqual([1, 0]);
    window.dispatchEvent(new CustomEvent(MEDIA_PLAYBACK_EVENT, { detail: null }));
    expect([voice.mock.calls.length, circle.mock.calls.length]).toEqual([2, 1]);
    offVoice();
    offCircle();
    announcePlayback("other");
    expect(voice).toHaveBeenCalledTimes(2);
  });

  it("keeps one current voice player, stopping the previous one", () => {
    const first = { stop: vi.fn() };
    const second = { stop: vi.fn() };
    becomeCurrentVoicePlayer(first);
    becomeCurrentVoicePlayer(first);
    becomeCurrentVoicePlayer(second);
    expect([first.stop.mock.calls.length, second.stop.mock.calls.length]).toEqual([1, 0]);
    leaveCurrentVoicePlayer(first);
    expect(isCurrentVoicePlayer(second)).toBe(true);
    leaveCurrentVoicePlayer(second);
    expect(isCurrentVoicePlayer(second)).toBe(false);
  });
});
