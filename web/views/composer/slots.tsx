// The seam for the composer's tools that arrive with their own features:
// attachments and the file sheet, the emoji and sticker pickers, voice notes
// and video circles, polls and meet-ups, scheduling and the scheduled queue.
import type { ComposerScope } from "./composer";
import type { ComposerVoice } from "../../media/voice/composerVoice";
import { VoiceRecorder } from "../../media/voice/VoiceRecorder";

export interface ComposerToolsProps {
  scope: ComposerScope;
  disabled: boolean;
  voice: ComposerVoice;
  /** No new voice recording: the composer is disabled or busy, or a call owns the microphone. */
  voiceDisabled: boolean;
}

export function ComposerTools(props: ComposerToolsProps) {
  const { voice } = props;
  return (
    <VoiceRecorder
      onReady={voice.accept}
      onActive={voice.setRecording}
      disabled={props.voiceDisabled || voice.pending !== null || voice.busy}
    />
  );
}
