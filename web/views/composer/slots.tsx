// The seam for the composer's tools that arrive with their own features:
// attachments and the file sheet, the emoji and sticker pickers, voice notes
// and video circles, polls and meet-ups, scheduling and the scheduled queue.
import { useRef } from "preact/hooks";
import type { ChatMessage } from "../../net";
import { MyStickersPicker } from "../../media/stickers/composerTool";
import type { ComposerScope } from "./composer";
import type { ComposerVoice, ThreadSend } from "../../media/voice/composerVoice";
import { VoiceRecorder, type VoiceRecorderHandle } from "../../media/voice/VoiceRecorder";
import type { RecorderHandle } from "../../media/circles/RecordModeSwitch";
import { RecordTools } from "./RecordTools";

export interface ComposerToolsProps {
  scope: ComposerScope;
  disabled: boolean;
  accountId?: string;
  /** A message a tool sent itself. */
  onSent?(message: ChatMessage): void;
  /** Gives the focus back to the message input. */
  onDone?(): void;
  voice: ComposerVoice;
  /** No new voice recording: the composer is disabled or busy, or a call owns the microphone. */
  voiceDisabled: boolean;
  /** Thread mode: voice notes and circles go out as thread replies; no personal stickers here. */
  threadSend?: ThreadSend;
}

export function ComposerTools(props: ComposerToolsProps) {
  const { voice } = props;
  const voiceRecorder = useRef<VoiceRecorderHandle | null>(null);
  // The record mode switch holds the button and drives the voice recorder through its handle.
  const [voiceHandle] = [
    {
      begin: () => voiceRecorder.current?.begin(),
      release: () => voiceRecorder.current?.release(),
      cancel: () => voiceRecorder.current?.cancel(),
      lock: () => voiceRecorder.current?.lock(),
    } satisfies RecorderHandle,
  ];
  const voiceOff = props.voiceDisabled || voice.pending !== null || voice.busy;
  return (
    <>
      <VoiceRecorder onReady={voice.accept} onActive={voice.setRecording} disabled={voiceOff} handleRef={voiceRecorder} showButton={false} />
      <RecordTools
        scope={props.scope}
        disabled={props.disabled}
        onSent={props.onSent}
        voice={voiceHandle}
        voiceActive={voice.recording || voice.pending !== null}
        voiceRecording={voice.recording}
        threadSend={props.threadSend}
      />
      {!props.threadSend && (
        <MyStickersPicker scope={props.scope} accountId={props.accountId ?? ""} disabled={props.disabled} onSent={props.onSent} onDone={props.onDone} />
      )}
    </>
  );
}
