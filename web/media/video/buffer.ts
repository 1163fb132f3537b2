// The one 20 MiB result buffer of the video editor and the circle remux: one
// operation at a time, so two results never hold their memory at once.
import { VIDEO_EDITOR_BUSY, VIDEO_MAX_BYTES } from "./limits.ts";

export const VIDEO_RESULT_MAX_BYTES = VIDEO_MAX_BYTES;

export interface ResultSink {
  /** For the media library's stream target. */
  readonly writable: WritableStream<{ type: "write"; data: Uint8Array; position: number }>;
  /** A copy of what was written so far. */
  bytes(): Uint8Array<ArrayBuffer>;
  /** Whether a write was refused for ending past the buffer. */
  overflowed(): boolean;
}

let buffer: Uint8Array<ArrayBuffer> | null = null;
let busy = false;

export function isVideoBufferBusy(): boolean {
  return busy;
}

/** Runs `use` with the buffer; fails with VIDEO_EDITOR_BUSY while another operation holds it. */
export async function withVideoResultBuffer<T>(use: (sink: ResultSink) => Promise<T>): Promise<T> {
  if (busy) throw new Error(VIDEO_EDITOR_BUSY);
  busy = true;
  try {
    buffer ??= new Uint8Array(VIDEO_RESULT_MAX_BYTES);
    const target = buffer;
    let length = 0;
    let overflow = false;
    const writable = new WritableStream<{ type: "write"; data: Uint8Array; position: number }>({
      write({ data, position }) {
        if (!Number.isSafeInteger(position) || position < 0 || !Number.isSafeInteger(position + data.length) || position + data.length > target.length) {
          overflow = true;
          throw new RangeError("video result over 20 MiB");
        }
        target.set(data, position);
        length = Math.max(length, position + data.length);
      },
    });
    return await use({ writable, bytes: () => target.slice(0, length), overflowed: () => overflow });
  } finally {
    busy = false;
  }
}
