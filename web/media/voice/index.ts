/**
 * Voice notes and the page's capture lock.
 *
 * Capture lock (lock.ts): one owner of microphone and camera page-wide.
 *   claimRecording(kind, id, cancel) -> boolean. kind "voice" | "video-circle" | "call", id a
 *                                non-empty text of at most 128 characters, cancel a function
 *                                (may return a promise); anything else throws INVALID_OWNER.
 *                                false while another owner holds the devices.
 *   releaseRecording(id)         ends the ownership when `id` owns; resolves every waiter.
 *   waitForRecordingRelease(limitMs = 5,000) -> Promise<void>. Limit 1..120,000 else rejects
 *                                with INVALID_WAIT_LIMIT. Resolves at once without an owner;
 *                                the first waiter calls the owner's cancel; each waiter fails
 *                                with PREVIOUS_NOT_FINISHED after its limit; a cancel that throws
 *                                or rejects fails every waiter with that error.
 *   recordingOwner()             the owner's kind or null.
 *   Typical newcomer: await waitForRecordingRelease(); if (!claimRecording(...)) refuse;
 *   always releaseRecording(id) in a finally.
 *
 * Exclusive playback (playback.ts): the window event "zanvo:media-playback" {identity}.
 *   announcePlayback(identity)   dispatch when a player starts.
 *   onOtherPlayback(identity, stop) -> unsubscribe; stop runs for any other identity.
 *   becomeCurrentVoicePlayer / leaveCurrentVoicePlayer: the one current voice player.
 *
 * Recording (chunks.ts, session.ts)
 *   new VoiceChunks(): push(blob) throws VOICE_LIMIT_EXCEEDED past 8,388,608 bytes or at the
 *                                1,201st piece (the piece is not kept); blob(type).
 *   startVoiceRecording(start) -> {id, ready, cancel, cancelled} | null. null while a voice
 *                                recording runs or the devices are owned; start(id) opens the
 *                                recorder (anything with stop()); a failed start releases the
 *                                lock at once; cancel() stops the recorder, then releases.
 *
 * Transfer (record.ts, transfer.ts)
 *   readVoiceNote(value) -> VoiceNote | null: exactly {attachment_id UUID, media_type "audio/mp4",
 *                                size 1..8,388,608, duration_ms 1..300,000, waveform 64 × 0..255}.
 *   uploadVoiceNote(blob, {channel_id} | {conversation_id}, signal?) -> Promise<VoiceNote>.
 *                                POST "/api/voice/upload"; 60 s; answer capped at 16 KiB.
 *   fetchVoiceAudio(note, signal?) -> Promise<Blob> of exactly note.size bytes, "audio/mp4".
 *   Cancellation (caller, token change) rejects with the AbortError "Отменено".
 *
 * Views: VoiceNotePlayer, MessageVoiceNote, DraftVoiceNote (player.tsx); VoiceRecorder with its handle (VoiceRecorder.tsx), VoiceRecorderController (recorder.ts);
 *        the composer's draft: useComposerVoice, ComposerVoiceDraft (composerVoice.tsx).
 */
export * from "./lock.ts";
export * from "./playback.ts";
export * from "./chunks.ts";
export * from "./session.ts";
export * from "./record.ts";
export * from "./transfer.ts";
export * from "./messageNote.ts";
export { DraftVoiceNote, MessageVoiceNote, VoiceNotePlayer, PLAYBACK_FAILED } from "./player.tsx";
