// The seam for the composer's tools that arrive with their own features:
// attachments and the file sheet, the emoji and sticker pickers, voice notes
// and video circles, polls and meet-ups, scheduling and the scheduled queue.
import type { ChatMessage } from "../../net";
import type { ComposerScope } from "./composer";
import { RecordTools } from "./RecordTools";

export interface ComposerToolsProps {
  scope: ComposerScope;
  disabled: boolean;
  onSent?(message: ChatMessage): void;
}

export function ComposerTools(props: ComposerToolsProps) {
  return <RecordTools scope={props.scope} disabled={props.disabled} onSent={props.onSent} />;
}
