import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { previewRegistry } from "../preview/registry.ts";
import { parseAnimationBytes, type AnimationCost } from "./animation.ts";
import { AnimationPlayer, claimPlayback, PLAYER_TEXTS, playingPlayer } from "./player.ts";
import { animWebp } from "./testAnimations.ts";

const bytes = animWebp({ frames: [{ duration: 200 }, { duration: 300 }] });
const cost = parseAnimationBytes(bytes) as AnimationCost;
const blob = () => new Blob([bytes], { type: "image/webp" });

function view() {
  const states: boolean[] = [];
  const attached: HTMLImageElement[] = [];
  const motion = document.createElement("div");
  document.body.append(motion);
  return {
    states,
    attached,
    motion,
    player: new AnimationPlayer({
      attach: (image) => {
        attached.push(image);
        motion.append(image);
      },
      announce: (on) => states.push(on),
    }),
  };
}

const reservations = () => previewRegistry.usage().reservations;

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(HTMLImageElement.prototype, "decode").mockResolvedValue(undefined);
  vi.spyOn(HTMLImageElement.prototype, "naturalWidth", "get").mockReturnValue(8);
});
afterEach(() => {
  playingPlayer()?.stop();
  vi.useRealTimers();
  vi.restoreAllMocks();
  document.body.replaceChildren();
});

describe("the animation player", () => {
  it("plays one loop within a reservation and gives everything back after it", async () => {
    const a = view();
    await a.player.play(blob(), cost);
    expect([a.player.active, reservations(), a.motion.querySelectorAll("img").length]).toEqual([true, 1, 1]);
    expect(a.attached[0].draggable).toBe(false);
    vi.advanceTimersByTime(cost.durationMs);
    expect([a.player.active, reservations(), a.motion.querySelectorAll("img").length]).toEqual([false, 0, 0]);
    expect(a.states).toEqual([true, false]);
  });

  it("stops the first sticker when a second one plays, and cancels another view's pending fetch", async () => {
    const a = view();
    const b = view();
    await a.player.play(blob(), cost);
    await b.player.play(blob(), cost);
    expect([a.player.active, b.player.active, reservations()]).toEqual([false, true, 1]);
    const cancel = vi.fn();
    claimPlayback(a.player, cancel);
    expect(b.player.active).toBe(false);
    claimPlayback(b.player, () => {});
    expect(cancel).toHaveBeenCalledOnce();
  });

  it("refuses a cost out of limits or a blob of another size without reserving", async () => {
    const a = view();
    await expect(a.player.play(new Blob([bytes.slice(1)]), cost)).rejects.toThrow(PLAYER_TEXTS.overLimits);
    await expect(a.player.play(blob(), { ...cost, durationMs: 6001 })).rejects.toThrow(PLAYER_TEXTS.overLimits);
    expect(reservations()).toBe(0);
  });

  it("fails an image the browser decodes to nothing, and returns a reservation only after a stopped decode", async () => {
    const a = view();
    vi.spyOn(HTMLImageElement.prototype, "naturalWidth", "get").mockReturnValue(0);
    await expect(a.player.play(blob(), cost)).rejects.toThrow(PLAYER_TEXTS.unavailable);
    expect(reservations()).toBe(0);

    let finish = () => {};
    vi.spyOn(HTMLImageElement.prototype, "decode").mockReturnValue(new Promise<void>((resolve) => (finish = resolve)));
    const pending = a.player.play(blob(), cost);
    a.player.stop();
    expect(reservations()).toBe(1);
    finish();
    await pending;
    expect([reservations(), a.attached.length]).toEqual([0, 0]);
  });
});
