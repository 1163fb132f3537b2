// Seams of the message row for features that arrive with their own Parts:
// the extras under the text and the thread summary button.
import type { ChatMessage } from "../../net";

export { MessageExtras, type MessageExtrasProps } from "../extras/MessageExtras";

export interface ThreadSummaryProps {
  message: ChatMessage;
  onOpen(message: ChatMessage): void;
}

export function ThreadSummary(_props: ThreadSummaryProps) {
  return null;
}
