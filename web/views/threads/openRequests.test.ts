import { beforeEach, describe, expect, it } from "vitest";
import { latestThreadOpen, openThread, resetThreadOpenRequests, subscribeThreadOpen, takeThreadOpen, threadOpenOf } from "./openRequests.ts";

const C = "0b5c8a52-3f8e-4d2a-9c1b-7e6f5a4d3c2b";
const R = "1c6d9b63-4a9f-4e3b-8d2c-8f7a6b5e4d3c";
const T = "2d7eac74-5bae-4f4c-9e3d-9a8b7c6f5e4d";
const M = "3e8fbd85-6cbf-4a5d-8f4e-ab9c8d7a6f5e";

beforeEach(() => resetThreadOpenRequests());

describe("opening a thread from elsewhere", () => {
  it("takes a notification's thread target as its root, around the reply", () => {
    const cases: [Parameters<typeof threadOpenOf>[0], ReturnType<typeof threadOpenOf>][] = [
      [{ channelId: C, threadId: T, rootId: R, messageId: M }, { channelId: C, rootMessageId: R, aroundMessageId: M }],
      [{ channelId: C, threadId: T, rootId: R }, { channelId: C, rootMessageId: R, aroundMessageId: null }],
      [{ channelId: C, messageId: M }, null],
      [{ channelId: C, threadId: T, rootId: null, messageId: M }, null],
      [{ threadId: T, rootId: R }, null],
    ];
    for (const [target, want] of cases) expect(threadOpenOf(target)).toEqual(want);
  });

  it("numbers the requests and keeps the latest for a workspace mounted later", () => {
    const heard: number[] = [];
    const off = subscribeThreadOpen((r) => heard.push(r.sequence));
    openThread({ channelId: C, rootMessageId: R });
    openThread({ channelId: C, rootMessageId: R, aroundMessageId: M });
    off();
    openThread({ channelId: C, rootMessageId: M });
    expect(heard).toHaveLength(2);
    expect(heard[1]).toBe(heard[0] + 1);
    expect(latestThreadOpen()).toMatchObject({ rootMessageId: M, aroundMessageId: null, sequence: heard[1] + 1 });
    // Taken once, by the area of its channel only.
    expect(takeThreadOpen(R)).toBeNull();
    expect(takeThreadOpen(C)).toMatchObject({ rootMessageId: M });
    expect(takeThreadOpen(C)).toBeNull();
  });
});
