import { describe, expect, it } from "vitest";
import { VoiceChunks } from "./chunks.ts";

const piece = (n: number) => new Blob([new Uint8Array(n)]);

describe("VoiceChunks", () => {
  it("keeps pieces up to exactly 8,388,608 bytes and refuses the byte beyond", async () => {
    const chunks = new VoiceChunks();
    chunks.push(piece(8_388_607));
    expect(() => chunks.push(piece(2))).toThrow("Превышен лимит голосового сообщения");
    chunks.push(piece(1));
    expect([chunks.bytes, chunks.count]).toEqual([8_388_608, 2]);
    const blob = chunks.blob("audio/webm;codecs=opus");
    expect([blob.size, blob.type]).toEqual([8_388_608, "audio/webm;codecs=opus"]);
  });

  it("refuses a 1,201st piece even when the total is small", () => {
    const chunks = new VoiceChunks();
    for (let i = 0; i < 1_200; i += 1) chunks.push(piece(1));
    expect(() => chunks.push(piece(0))).toThrow("Превышен лимит голосового сообщения");
    expect(chunks.count).toBe(1_200);
  });
});
