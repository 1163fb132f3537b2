import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { READ_RETRY_PAUSE_MS, ReadMarker } from "./readMarker";

let now = 0;
let answers: { resolve: () => void; reject: (e: unknown) => void }[];
let calls: [string, string][];
let begun: number;
let succeeded: number;

const marker = () =>
  new ReadMarker({
    markRead: (c, m) => {
      calls.push([c, m]);
      return new Promise<void>((resolve, reject) => answers.push({ resolve, reject }));
    },
    onBegin: () => begun++,
    onSuccess: () => succeeded++,
    now: () => now,
  });

beforeEach(() => {
  now = 0;
  answers = [];
  calls = [];
  begun = 0;
  succeeded = 0;
});
afterEach(() => vi.useRealTimers());

it("keeps one request in flight and marks each message once", async () => {
  const m = marker();
  expect(m.mark("c", "m1")).toBe(true);
  expect(m.mark("c", "m2")).toBe(false);
  answers[0].resolve();
  await Promise.resolve();
  expect(m.mark("c", "m1")).toBe(false);
  expect(m.mark("c", "m2")).toBe(true);
  expect([calls, begun]).toEqual([[["c", "m1"], ["c", "m2"]], 2]);
  answers[1].resolve();
  await Promise.resolve();
  expect(succeeded).toBe(2);
});

it("a failed mark is forgotten and tried again on a later check, after a pause", async () => {
  const m = marker();
  m.mark("c", "m1");
  answers[0].reject(new Error("500"));
  await Promise.resolve();
  expect(m.lastMarked("c")).toBeNull();
  now = READ_RETRY_PAUSE_MS - 1;
  expect(m.mark("c", "m1")).toBe(false);
  now = READ_RETRY_PAUSE_MS;
  expect(m.mark("c", "m1")).toBe(true);
  expect(succeeded).toBe(0);
});
