import { describe, expect, it, vi } from "vitest";
import { IMAGE_PREVIEW_MAX_BYTES, PREVIEW_MAX_LIVE } from "./limits.ts";
import {
  ANIMATION_LIMITS_FAILED,
  BUDGET_HELD_BY_ANIMATIONS,
  PREVIEW_LIMITS_FAILED,
  PreviewRegistry,
  verifyImageBlob,
} from "./registry.ts";
import { gif, jpeg, png, pngChunk, webp } from "./testImages.ts";

function setup() {
  const revoked: string[] = [];
  let n = 0;
  const registry = new PreviewRegistry({ create: () => `blob:test/${++n}`, revoke: (url) => void revoked.push(url) });
  return { registry, revoked };
}

const bytesOf = async (blob: Blob) => [...new Uint8Array(await blob.arrayBuffer())];

describe("verifyImageBlob", () => {
  it("gives a new blob of the same bytes typed as sniffed, whatever the server declared", async () => {
    const { registry } = setup();
    for (const [bytes, type] of [
      [png(), "image/png"],
      [gif(), "image/gif"],
      [jpeg(), "image/jpeg"],
      [webp(), "image/webp"],
    ] as const) {
      const served = new Blob([bytes], { type: "text/html" });
      const verified = await registry.verify(served);
      expect(verified).not.toBe(served);
      expect([verified?.type, await bytesOf(verified!)]).toEqual([type, [...bytes]]);
      expect([registry.isVerified(verified!), registry.isVerified(served)]).toEqual([true, false]);
    }
  });

  it.each([
    ["HTML typed as a picture", new Blob(["<html><script>alert(1)</script>"], { type: "image/png" })],
    ["SVG", new Blob(["<svg xmlns='http://www.w3.org/2000/svg' onload='alert(1)'/>"], { type: "image/svg+xml" })],
    ["an empty blob", new Blob([], { type: "image/png" })],
    ["an APNG", new Blob([png(4, 3, [pngChunk("acTL", [0, 0, 0, 1, 0, 0, 0, 0]), pngChunk("IDAT", [1])])])],
    ["a picture over 10 MiB", new Blob([png(), new Uint8Array(IMAGE_PREVIEW_MAX_BYTES)])],
  ])("refuses %s", async (_name, blob) => {
    expect(await verifyImageBlob(blob)).toBeNull();
  });
});

describe("preview budget", () => {
  it("a 13th preview evicts the oldest, which is revoked and told once", async () => {
    const { registry, revoked } = setup();
    const evicted: number[] = [];
    const urls: string[] = [];
    for (let i = 0; i <= PREVIEW_MAX_LIVE; i++) {
      urls.push(registry.createUrl((await registry.verify(new Blob([png(2, 2)])))!, () => evicted.push(i)));
    }
    expect(evicted).toEqual([0]);
    expect(revoked).toEqual([urls[0]]);
    expect(registry.usage()).toMatchObject({ urls: 12, pixels: 12 * 4 });
    // Releasing is silent and only once; an unknown or empty URL is ignored.
    registry.releaseUrl(urls[5]);
    registry.releaseUrl(urls[5]);
    registry.releaseUrl(urls[0]);
    registry.releaseUrl("");
    registry.releaseUrl("blob:elsewhere");
    expect(revoked).toEqual([urls[0], urls[5]]);
    expect(evicted).toEqual([0]);
    expect(registry.usage()).toMatchObject({ urls: 11, pixels: 11 * 4 });
  });

  it("makes room by pixels and by bytes, oldest first", async () => {
    const { registry } = setup();
    const evicted: string[] = [];
    const big = (await registry.verify(new Blob([png(8000, 4000)])))!; // 32,000,000 pixels
    const small = (await registry.verify(new Blob([png(2000, 2000)])))!; // 4,000,000 pixels
    registry.createUrl(small, () => evicted.push("first"));
    registry.createUrl(big, () => evicted.push("big"));
    registry.createUrl(small, () => evicted.push("second"));
    expect([evicted, registry.usage().pixels]).toEqual([[], 40_000_000]);
    registry.createUrl(small, () => evicted.push("third"));
    expect([evicted, registry.usage().pixels]).toEqual([["first"], 40_000_000]);
    registry.createUrl(big, () => evicted.push("big again"));
    expect([evicted, registry.usage().pixels]).toEqual([["first", "big"], 40_000_000]);

    const { registry: bytes } = setup();
    const heavy = (await bytes.verify(new Blob([png(1, 1, [pngChunk("IDAT", new Uint8Array(9 * 1024 * 1024))])])))!;
    const gone: number[] = [];
    for (let i = 0; i < 5; i++) bytes.createUrl(heavy, () => gone.push(i));
    expect(gone).toEqual([0]); // 5 x 9 MiB is over 40 MiB
    expect(bytes.usage().bytes).toBe(4 * heavy.size);
  });

  it("refuses a blob that verifyImageBlob did not return", async () => {
    const { registry } = setup();
    const other = new PreviewRegistry();
    const foreign = (await other.verify(new Blob([png()])))!;
    for (const blob of [new Blob([png()], { type: "image/png" }), foreign]) {
      expect(() => registry.createUrl(blob, () => {})).toThrow(PREVIEW_LIMITS_FAILED);
    }
    expect(registry.usage()).toEqual({ urls: 0, reservations: 0, bytes: 0, pixels: 0 });
  });

  it("animation reservations are never evicted; with 12 held a preview fails until one is released", async () => {
    const { registry } = setup();
    const evict = vi.fn();
    const first = registry.createUrl((await registry.verify(new Blob([png()])))!, evict);
    const releases = Array.from({ length: PREVIEW_MAX_LIVE }, () => registry.reserveAnimation({ pixels: 1000, bytes: 1000 }));
    // The 12th reservation pushed the one URL out.
    expect(evict).toHaveBeenCalledTimes(1);
    expect(registry.usage()).toEqual({ urls: 0, reservations: 12, bytes: 12_000, pixels: 12_000 });
    const picture = (await registry.verify(new Blob([png()])))!;
    expect(() => registry.createUrl(picture, () => {})).toThrow(BUDGET_HELD_BY_ANIMATIONS);
    expect(() => registry.reserveAnimation({ pixels: 1, bytes: 1 })).toThrow(BUDGET_HELD_BY_ANIMATIONS);
    releases[3]();
    releases[3]();
    expect(registry.usage()).toEqual({ urls: 0, reservations: 11, bytes: 11_000, pixels: 11_000 });
    expect(registry.createUrl(picture, () => {})).not.toBe(first);
    expect(registry.usage().urls).toBe(1);
  });

  it.each([
    [{ pixels: 0, bytes: 1 }],
    [{ pixels: 16_000_001, bytes: 1 }],
    [{ pixels: 1, bytes: 2_097_153 }],
    [{ pixels: 1.5, bytes: 1 }],
    [{ pixels: Number.NaN, bytes: 1 }],
    [{ pixels: 1, bytes: "1" }],
    [null],
  ])("refuses the animation cost %j", (cost) => {
    const { registry } = setup();
    expect(() => registry.reserveAnimation(cost as never)).toThrow(ANIMATION_LIMITS_FAILED);
    expect(registry.usage().reservations).toBe(0);
  });

  it("takes an animation at its largest", () => {
    const { registry } = setup();
    const release = registry.reserveAnimation({ pixels: 16_000_000, bytes: 2_097_152 });
    expect(registry.usage()).toMatchObject({ reservations: 1, pixels: 16_000_000, bytes: 2_097_152 });
    release();
    expect(registry.usage()).toEqual({ urls: 0, reservations: 0, bytes: 0, pixels: 0 });
  });

  it("an owner whose evict throws does not stop the next preview", async () => {
    const { registry } = setup();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const blob = (await registry.verify(new Blob([png()])))!;
    registry.createUrl(blob, () => {
      throw new Error("broken view");
    });
    for (let i = 1; i < PREVIEW_MAX_LIVE; i++) registry.createUrl(blob, () => {});
    expect(() => registry.createUrl(blob, () => {})).not.toThrow();
    expect(registry.usage().urls).toBe(12);
    expect(error).toHaveBeenCalled();
    error.mockRestore();
  });
});
