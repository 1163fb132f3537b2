import { beforeEach, describe, expect, it, vi } from "vitest";

const media = vi.hoisted(() => ({ blob: null as Blob | null }));
vi.mock("../../net", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../net")>()),
  fetchCommunityMedia: vi.fn(async () => media.blob),
}));

import { fetchSound, SOUND_INVALID } from "./soundboard";

function wav(): Uint8Array<ArrayBuffer> {
  const out = new Uint8Array(60);
  out.set(new TextEncoder().encode("RIFF"), 0);
  new DataView(out.buffer).setUint32(4, out.length - 8, true);
  out.set(new TextEncoder().encode("WAVEfmt "), 8);
  return out;
}

const SP = "50000000-0000-4000-8000-000000000001";
const AS = "a0000000-0000-4000-8000-000000000001";

describe("fetchSound", () => {
  beforeEach(() => {
    media.blob = null;
  });

  it("gives a checked WAVE as audio/wav", async () => {
    media.blob = new Blob([wav()], { type: "audio/wav" });
    const blob = await fetchSound(SP, AS);
    expect(blob.type).toBe("audio/wav");
    expect(blob.size).toBe(60);
  });

  it.each([
    ["bytes that are no WAVE under the WAV type", new Blob([new TextEncoder().encode("RIFF\x10\0\0\0WEBPVP8 xxxxxxxx")], { type: "audio/wav" })],
    ["a WAVE typed as a picture", new Blob([wav()], { type: "image/png" })],
  ])("refuses %s", async (_, blob) => {
    media.blob = blob;
    await expect(fetchSound(SP, AS)).rejects.toThrow(SOUND_INVALID);
  });
});
