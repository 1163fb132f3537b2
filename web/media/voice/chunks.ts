// The recorded pieces of one voice note, bounded in count and bytes so a
// recorder that runs away cannot fill the page's memory.
export const VOICE_NOTE_MAX_BYTES = 8_388_608;
export const VOICE_MAX_CHUNKS = 1_200;
export const VOICE_LIMIT_EXCEEDED = "Превышен лимит голосового сообщения";

export class VoiceChunks {
  readonly #parts: Blob[] = [];
  #bytes = 0;

  get bytes(): number {
    return this.#bytes;
  }

  get count(): number {
    return this.#parts.length;
  }

  /** Keeps `chunk`, or throws without keeping it when a limit would be passed. */
  push(chunk: Blob): void {
    if (this.#parts.length >= VOICE_MAX_CHUNKS || this.#bytes + chunk.size > VOICE_NOTE_MAX_BYTES) {
      throw new RangeError(VOICE_LIMIT_EXCEEDED);
    }
    this.#parts.push(chunk);
    this.#bytes += chunk.size;
  }

  blob(type: string): Blob {
    return new Blob(this.#parts, { type });
  }
}
