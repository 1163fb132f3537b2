// A bounded reader over a blob: every read of the container walk goes through
// one of these, so no file can make the walk read or visit more than its budget.
import { abortError } from "../../net/abort.ts";
import { WALK_MAX_ELEMENTS, WALK_MAX_READ_BYTES } from "./limits.ts";

/** A structural fault of a file; the probe turns it into null. */
export class VideoStructureError extends Error {}

export class BoundedReader {
  readonly #blob: Blob;
  readonly #signal: AbortSignal | undefined;
  readonly #maxBytes: number;
  readonly #maxElements: number;
  #read = 0;
  #elements = 0;

  constructor(blob: Blob, signal?: AbortSignal, maxBytes = WALK_MAX_READ_BYTES, maxElements = WALK_MAX_ELEMENTS) {
    this.#blob = blob;
    this.#signal = signal;
    this.#maxBytes = maxBytes;
    this.#maxElements = maxElements;
  }

  get size(): number {
    return this.#blob.size;
  }

  get bytesRead(): number {
    return this.#read;
  }

  get elements(): number {
    return this.#elements;
  }

  async read(offset: number, length: number): Promise<Uint8Array> {
    if (this.#signal?.aborted) throw abortError();
    if (!Number.isSafeInteger(offset) || !Number.isSafeInteger(length) || offset < 0 || length < 0) {
      throw new VideoStructureError("bad read");
    }
    if (offset + length > this.#blob.size) throw new VideoStructureError("read past end");
    if (this.#read + length > this.#maxBytes) throw new VideoStructureError("read budget");
    this.#read += length;
    const buffer = await this.#blob.slice(offset, offset + length).arrayBuffer();
    if (this.#signal?.aborted) throw abortError();
    if (buffer.byteLength !== length) throw new VideoStructureError("short read");
    return new Uint8Array(buffer);
  }

  count(): void {
    this.#elements += 1;
    if (this.#elements > this.#maxElements) throw new VideoStructureError("element budget");
  }
}
