// The seam for the composer's tools that arrive with their own features:
// attachments and the file sheet, the emoji and sticker pickers, voice notes
// and video circles, polls and meet-ups, scheduling and the scheduled queue.
// Renders nothing until they do.
import type { ComposerScope } from "./composer";

export interface ComposerToolsProps {
  scope: ComposerScope;
  disabled: boolean;
}

export function ComposerTools(_props: ComposerToolsProps) {
  return null;
}
