// A message's voice note counts only when one of its attachments is the same
// file: same id, same size, typed "audio/mp4". That attachment is then shown
// as the note, not as a file.
import { readVoiceNote, VOICE_NOTE_TYPE, type VoiceNote } from "./record.ts";

interface AttachmentLike {
  id: string;
  size: number;
  media_type: string;
}

export function messageVoiceNote<A extends AttachmentLike>(message: {
  voice_note?: unknown;
  attachments: readonly A[];
}): { note: VoiceNote | null; files: readonly A[] } {
  const note = message.voice_note == null ? null : readVoiceNote(message.voice_note);
  if (note === null) return { note: null, files: message.attachments };
  const id = note.attachment_id.toLowerCase();
  const matches = (a: A) => typeof a.id === "string" && a.id.toLowerCase() === id && a.size === note.size && a.media_type === VOICE_NOTE_TYPE;
  if (!message.attachments.some(matches)) return { note: null, files: message.attachments };
  return { note, files: message.attachments.filter((a) => !matches(a)) };
}
