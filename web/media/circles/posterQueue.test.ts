import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { resetAccount } from "../../net/testKit.ts";
import { TokenStore } from "../../net/tokens.ts";
import { jpeg, png } from "../preview/testImages.ts";
import { POSTER_INVALID, PosterQueue } from "./posterQueue.ts";

const poster = (w = 512, h = 512) => new Blob([jpeg(w, h) as Uint8Array<ArrayBuffer>]);

function deferred() {
  let resolve!: (b: Blob) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<Blob>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

let revoked: string[];
let made: number;
let queue: PosterQueue;
const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  resetAccount();
  TokenStore.write("tok");
  revoked = [];
  made = 0;
  queue = new PosterQueue(4, 16, { create: () => `blob:poster-${++made}`, revoke: (url) => revoked.push(url) });
});
afterEach(() => queue.clear());

describe("PosterQueue", () => {
  it("runs four loads at a time; a fifth waits until one finishes, an aborted waiter leaves the line", async () => {
    const loads = Array.from({ length: 6 }, deferred);
    const started: number[] = [];
    const controllers = loads.map(() => new AbortController());
    const results = loads.map((d, i) =>
      queue.request(`k${i}`, () => (started.push(i), d.promise), controllers[i].signal).catch((e: Error) => e.name),
    );
    await flush();
    expect(started).toEqual([0, 1, 2, 3]);
    controllers[4].abort();
    expect(await results[4]).toBe("AbortError");
    loads[1].resolve(poster());
    expect(await results[1]).toBe("blob:poster-1");
    await flush();
    expect(started).toEqual([0, 1, 2, 3, 5]);
    expect(queue.pending).toMatchObject({ running: 4, waiting: 0 });
  });

  it("keeps at most 16 links, releasing the oldest first, and serves a kept one without loading", async () => {
    const signal = new AbortController().signal;
    for (let i = 0; i < 16; i++) await queue.request(`k${i}`, async () => poster(), signal);
    let loaded = false;
    expect(await queue.request("k0", async () => ((loaded = true), poster()), signal)).toBe("blob:poster-1");
    expect(loaded).toBe(false);
    await queue.request("k16", async () => poster(), signal);
    // k0 was used again, so k1 is now the oldest.
    expect(revoked).toEqual(["blob:poster-2"]);
    expect(queue.pending.links).toBe(16);
  });

  it("refuses anything but a single 512 x 512 JPEG of at most 256 KiB", async () => {
    const signal = new AbortController().signal;
    const big = new Blob([jpeg(512, 512) as Uint8Array<ArrayBuffer>, new Uint8Array(262_144)]);
    for (const blob of [poster(256, 512), new Blob([png(512, 512) as Uint8Array<ArrayBuffer>]), big, new Blob([])]) {
      await expect(queue.request("bad", async () => blob, signal)).rejects.toThrow(POSTER_INVALID);
    }
    expect(made).toBe(0);
  });

  it("revokes every link when the account changes", async () => {
    const signal = new AbortController().signal;
    await queue.request("a", async () => poster(), signal);
    TokenStore.write("other");
    expect(revoked).toEqual(["blob:poster-1"]);
    expect(queue.pending.links).toBe(0);
  });
});
