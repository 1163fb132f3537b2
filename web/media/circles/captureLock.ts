// The page's capture lock as the circle recorder uses it.
import { claimRecording, releaseRecording } from "../voice/lock.ts";
import type { CaptureLock } from "./recorder.ts";

export const captureLock: CaptureLock = {
  claim: (kind, id, cancel) => claimRecording(kind, id, cancel),
  release: (id) => releaseRecording(id),
};
