// Voice note records for the tests of this folder.
import type { VoiceNote } from "./record.ts";

export const NOTE_ID = "0b8f6c2e-1d2a-4c3b-9e4f-5a6b7c8d9e0f";

export function voiceNote(overrides: Record<string, unknown> = {}): VoiceNote {
  return {
    attachment_id: NOTE_ID,
    media_type: "audio/mp4",
    size: 5,
    duration_ms: 3_000,
    waveform: Array.from({ length: 64 }, (_, i) => (i * 4) % 256),
    ...overrides,
  } as VoiceNote;
}
