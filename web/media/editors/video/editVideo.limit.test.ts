// The result limit, with a result buffer of a few hundred bytes in place of
// 20 MiB so that a small copy runs past it.
import { describe, expect, it, vi } from "vitest";
import { BufferTarget, EncodedPacket, EncodedVideoPacketSource, Output, WebMOutputFormat } from "mediabunny";
import { outcome } from "../../../net/testKit.ts";
import { vp9Inter, vp9Key } from "../../video/testVideos.ts";
import { EDIT_TOO_LARGE, editVideo } from "./editVideo.ts";

vi.mock("../../video/buffer.ts", async (importActual) => {
  const actual = await importActual<typeof import("../../video/buffer.ts")>();
  return {
    ...actual,
    isVideoBufferBusy: () => false,
    async withVideoResultBuffer<T>(use: (sink: import("../../video/buffer.ts").ResultSink) => Promise<T>): Promise<T> {
      const target = new Uint8Array(400);
      let overflow = false;
      const writable = new WritableStream<{ type: "write"; data: Uint8Array; position: number }>({
        write({ data, position }) {
          if (position + data.length > target.length) {
            overflow = true;
            throw new RangeError("past the buffer");
          }
          target.set(data, position);
        },
      });
      return use({ writable, bytes: () => target.slice(), overflowed: () => overflow });
    },
  };
});

async function webm(): Promise<File> {
  const target = new BufferTarget();
  const output = new Output({ format: new WebMOutputFormat(), target });
  const video = new EncodedVideoPacketSource("vp9");
  output.addVideoTrack(video, { frameRate: 25 });
  await output.start();
  for (let i = 0; i < 50; i++) {
    const key = i % 25 === 0;
    await video.add(new EncodedPacket(key ? vp9Key(640, 360) : vp9Inter(), key ? "key" : "delta", i / 25, 1 / 25), i === 0 ? { decoderConfig: { codec: "vp09.00.10.08", codedWidth: 640, codedHeight: 360 } } : undefined);
  }
  await output.finalize();
  return new File([target.buffer!], "clip.webm", { type: "video/webm" });
}

describe("editVideo result limit", () => {
  it("fails with the size text when the result runs past the buffer", async () => {
    const source = await webm();
    expect(source.size).toBeGreaterThan(400);
    expect(await outcome(editVideo(source, { start: 0, end: 2, mute: true }, new AbortController().signal, () => {}))).toMatchObject({ ok: false, message: EDIT_TOO_LARGE });
  });
});

describe("the shared result buffer", () => {
  it("refuses and marks a write that ends past 20 MiB", async () => {
    const { withVideoResultBuffer } = await vi.importActual<typeof import("../../video/buffer.ts")>("../../video/buffer.ts");
    const seen = await withVideoResultBuffer(async (sink) => {
      const writer = sink.writable.getWriter();
      await writer.write({ type: "write", data: Uint8Array.of(1, 2), position: 20 * 1024 * 1024 - 2 });
      const fits = [sink.overflowed(), sink.bytes().length];
      const past = await writer.write({ type: "write", data: Uint8Array.of(3, 4), position: 20 * 1024 * 1024 - 1 }).then(() => "written", () => "refused");
      return [...fits, past, sink.overflowed()];
    });
    expect(seen).toEqual([false, 20 * 1024 * 1024, "refused", true]);
  });
});
