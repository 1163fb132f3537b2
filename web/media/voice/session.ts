// One voice recording at a time, holding the capture lock for its whole life.
import { claimRecording, releaseRecording } from "./lock.ts";

export interface StoppableRecorder {
  stop(): void;
}

export interface VoiceRecordingSession<R extends StoppableRecorder> {
  readonly id: string;
  /** The start function's result. */
  readonly ready: Promise<R>;
  /** Stops the recorder once it exists, then frees the flag and the lock. Repeats do nothing. */
  cancel(): Promise<void>;
  /** Settles once the recording let go of the devices. */
  readonly cancelled: Promise<void>;
}

let voiceRecording = false;

export function isVoiceRecording(): boolean {
  return voiceRecording;
}

/**
 * Starts `start` under the capture lock; null while a voice recording runs or
 * another capture owns the devices. The lock is released on cancel and at once
 * when `start` fails.
 */
export function startVoiceRecording<R extends StoppableRecorder>(
  start: (id: string) => Promise<R>,
): VoiceRecordingSession<R> | null {
  if (voiceRecording) return null;
  const id = "voice:" + crypto.randomUUID();
  let cancelling: Promise<void> | null = null;
  let finish!: () => void;
  const cancelled = new Promise<void>((resolve) => (finish = resolve));
  let ended = false;
  const end = () => {
    if (ended) return;
    ended = true;
    voiceRecording = false;
    releaseRecording(id);
    finish();
  };
  let resolveReady!: (recorder: R) => void;
  let rejectReady!: (error: unknown) => void;
  const ready = new Promise<R>((resolve, reject) => {
    resolveReady = resolve;
    rejectReady = reject;
  });
  const cancel = (): Promise<void> => {
    cancelling ??= ready.then(
      (recorder) => {
        try {
          recorder.stop();
        } finally {
          end();
        }
      },
      () => end(),
    );
    return cancelling;
  };
  if (!claimRecording("voice", id, cancel)) return null;
  voiceRecording = true;
  ready.catch(end);
  try {
    Promise.resolve(start(id)).then(resolveReady, rejectReady);
  } catch (error) {
    rejectReady(error);
  }
  return { id, ready, cancel, cancelled };
}
