import { describe, expect, it } from "vitest";
import { outcome } from "../../net/testKit.ts";
import { PREVIEW_QUEUE_FULL, PreviewTaskLimiter, raceAbort } from "./limiter.ts";

const CANCELLED = { ok: false, name: "AbortError", message: "Действие отменено" };
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

function deferred<T = string>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe("raceAbort", () => {
  it("settles as the promise does while the signal stays quiet", async () => {
    expect(await outcome(raceAbort(Promise.resolve(1), new AbortController().signal))).toEqual({ ok: true, value: 1 });
    expect(await outcome(raceAbort(Promise.reject(new Error("x")), new AbortController().signal))).toMatchObject({ ok: false, message: "x" });
  });

  it("rejects with the abort error at once, when aborted meanwhile, and when a value comes after the abort", async () => {
    const pending = deferred();
    const early = new AbortController();
    early.abort();
    const late = new AbortController();
    const racing = raceAbort(pending.promise, late.signal);
    late.abort();
    pending.reject(new Error("ignored")); // silenced, never unhandled
    expect(await outcome(raceAbort(Promise.reject(new Error("y")), early.signal))).toEqual(CANCELLED);
    expect(await outcome(racing)).toEqual(CANCELLED);

    const settled = new AbortController();
    const value = Promise.resolve(2).then((v) => (settled.abort(), v));
    expect(await outcome(raceAbort(value, settled.signal))).toEqual(CANCELLED);
  });
});

describe("preview task limiter", () => {
  it("runs 3 at once, queues 12 in order and refuses the next", async () => {
    const limiter = new PreviewTaskLimiter();
    const signal = new AbortController().signal;
    const gates = Array.from({ length: 15 }, () => deferred());
    const started: number[] = [];
    const results = gates.map((gate, i) =>
      limiter.run(signal, () => {
        started.push(i);
        return gate.promise;
      }),
    );
    const refused = outcome(limiter.run(signal, async () => "never"));
    await flush();
    expect([started, limiter.running, limiter.waiting]).toEqual([[0, 1, 2], 3, 12]);
    expect(await refused).toMatchObject({ ok: false, message: PREVIEW_QUEUE_FULL });

    gates[1].resolve("one");
    gates[0].reject(new Error("zero failed"));
    await flush();
    expect(started).toEqual([0, 1, 2, 3, 4]);
    expect(await outcome(results[1])).toEqual({ ok: true, value: "one" });
    expect(await outcome(results[0])).toMatchObject({ ok: false, message: "zero failed" });
    for (const gate of gates) gate.resolve("done");
    await Promise.all(results.slice(2));
    expect([started.length, limiter.running, limiter.waiting]).toEqual([15, 0, 0]);
  });

  it("an aborted waiting job leaves the queue without running", async () => {
    const limiter = new PreviewTaskLimiter();
    const quiet = new AbortController().signal;
    const gates = Array.from({ length: 3 }, () => deferred());
    gates.forEach((gate) => void limiter.run(quiet, () => gate.promise));
    const waiting = new AbortController();
    let ran = false;
    const job = limiter.run(waiting.signal, async () => void (ran = true));
    const next = limiter.run(quiet, async () => "next");
    expect(limiter.waiting).toBe(2);
    waiting.abort();
    expect(await outcome(job)).toEqual(CANCELLED);
    expect(limiter.waiting).toBe(1);
    gates[0].resolve("x");
    expect(await next).toBe("next");
    expect(ran).toBe(false);
  });

  it("an aborted signal is refused, a job aborted before its microtask never runs, and a running abort frees the slot", async () => {
    const limiter = new PreviewTaskLimiter(1, 12);
    const aborted = new AbortController();
    aborted.abort();
    let ran = 0;
    expect(await outcome(limiter.run(aborted.signal, async () => void ran++))).toEqual(CANCELLED);

    const soon = new AbortController();
    const job = limiter.run(soon.signal, async () => void ran++);
    soon.abort();
    expect(await outcome(job)).toEqual(CANCELLED);
    expect(ran).toBe(0);

    const running = new AbortController();
    const stuck = limiter.run(running.signal, (signal) => new Promise(() => void signal));
    const after = limiter.run(new AbortController().signal, async () => "after");
    await flush();
    running.abort();
    expect(await outcome(stuck)).toEqual(CANCELLED);
    expect(await after).toBe("after");
  });

  it("hands the task its signal", async () => {
    const limiter = new PreviewTaskLimiter();
    const controller = new AbortController();
    expect(await limiter.run(controller.signal, async (signal) => signal === controller.signal)).toBe(true);
  });
});
