import { afterEach, describe, expect, it, vi } from "vitest";
import { installDequeueEvents } from "./dequeueEvents.ts";

type Init = { output: (frame: unknown) => void; error: (e: unknown) => void };

/** A decoder as Chromium 102 has it: a queue size and callbacks, no events. */
class OldDecoder {
  static isConfigSupported = async () => ({ supported: true });
  state = "configured";
  decodeQueueSize = 0;
  constructor(readonly init: Init) {}
  decode(): void {
    this.decodeQueueSize += 1;
  }
  close(): void {
    this.state = "closed";
  }
}

class NewDecoder extends EventTarget {}

afterEach(() => vi.useRealTimers());

describe("installDequeueEvents", () => {
  it("makes an old decoder dispatch dequeue after an output and when its queue shrinks", async () => {
    vi.useFakeTimers();
    const scope: Record<string, unknown> = { VideoDecoder: OldDecoder, AudioEncoder: NewDecoder };
    installDequeueEvents(scope);
    expect(scope.AudioEncoder).toBe(NewDecoder);
    const Decoder = scope.VideoDecoder as typeof OldDecoder;
    expect(await Decoder.isConfigSupported()).toEqual({ supported: true });
    const frames: unknown[] = [];
    const decoder = new Decoder({ output: (f) => frames.push(f), error: () => {} }) as OldDecoder & EventTarget;
    const dequeued = vi.fn();
    decoder.addEventListener("dequeue", dequeued);

    decoder.decode();
    decoder.decode();
    // The engine takes a request off the queue without an output yet.
    decoder.decodeQueueSize = 1;
    await vi.advanceTimersByTimeAsync(10);
    expect(dequeued).toHaveBeenCalledTimes(1);
    decoder.decodeQueueSize = 0;
    decoder.init.output("frame");
    expect([frames, dequeued.mock.calls.length]).toEqual([["frame"], 2]);
    // An empty queue ends the poll.
    await vi.advanceTimersByTimeAsync(50);
    expect(dequeued).toHaveBeenCalledTimes(2);
    decoder.close();
    expect(decoder.state).toBe("closed");
  });
});
