// A test page with two voice recorders (as two composers would have) and the
// capture lock within reach, in chromium with its fake microphone.
import { render } from "preact";
import { claimRecording, recordingOwner, releaseRecording, waitForRecordingRelease } from "../../../../web/media/voice/lock.ts";
import type { VoiceRecording } from "../../../../web/media/voice/recorder.ts";
import { VoiceRecorder } from "../../../../web/media/voice/VoiceRecorder.tsx";

interface Ready {
  recorder: string;
  name: string;
  type: string;
  size: number;
  durationMs: number;
}

declare global {
  interface Window {
    zvVoiceTest: {
      ready: Ready[];
      owner(): string | null;
      /** Claims the devices like a video circle would; its cancel is counted. */
      claimCircle(): boolean;
      circleCancels: number;
      releaseCircle(): void;
      /** What a video circle does before it starts: ask the owner to stop and wait. */
      waitForRelease(limitMs?: number): Promise<string>;
    };
  }
}

const ready: Ready[] = [];
window.zvVoiceTest = {
  ready,
  owner: recordingOwner,
  circleCancels: 0,
  claimCircle: () =>
    claimRecording("video-circle", "circle:test", () => {
      window.zvVoiceTest.circleCancels += 1;
    }),
  releaseCircle: () => releaseRecording("circle:test"),
  waitForRelease: (limitMs) =>
    waitForRecordingRelease(limitMs).then(
      () => "released",
      (error: Error) => error.message,
    ),
};

const keep = (recorder: string) => (r: VoiceRecording) =>
  ready.push({ recorder, name: r.file.name, type: r.file.type, size: r.file.size, durationMs: r.durationMs });

render(
  <main>
    <section id="first" style="padding: 120px 40px 20px">
      <VoiceRecorder onReady={keep("first")} />
    </section>
    <section id="second" style="padding: 120px 40px 20px">
      <VoiceRecorder onReady={keep("second")} />
    </section>
  </main>,
  document.body,
);
document.documentElement.dataset.ready = "1";
