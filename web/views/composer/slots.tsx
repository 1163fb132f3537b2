// The seam for the composer's tools that arrive with their own features:
// attachments and the file sheet, the emoji and sticker pickers, voice notes
// and video circles, polls and meet-ups, scheduling and the scheduled queue.
import type { ChatMessage } from "../../net";
import { MyStickersPicker } from "../../media/stickers/composerTool";
import type { ComposerScope } from "./composer";

export interface ComposerToolsProps {
  scope: ComposerScope;
  disabled: boolean;
  accountId?: string;
  /** A message a tool sent itself. */
  onSent?(message: ChatMessage): void;
  /** Gives the focus back to the message input. */
  onDone?(): void;
}

export function ComposerTools(props: ComposerToolsProps) {
  return <MyStickersPicker scope={props.scope} accountId={props.accountId ?? ""} disabled={props.disabled} onSent={props.onSent} onDone={props.onDone} />;
}
