// Seams of the message row for features that arrive with their own Parts:
// the extras under the text and the thread summary button.
import type { ChatMessage } from "../../net";
import { ThreadSummaryButton, type ThreadSummaryCounts } from "../threads/ThreadSummaryButton";

export { MessageExtras, type MessageExtrasProps } from "../extras/MessageExtras";

export interface ThreadSummaryProps {
  message: ChatMessage;
  onOpen(message: ChatMessage): void;
}

export function ThreadSummary({ message, onOpen }: ThreadSummaryProps) {
  const summary = message.thread as Partial<ThreadSummaryCounts> | null | undefined;
  return <ThreadSummaryButton summary={summary} onOpen={() => onOpen(message)} />;
}
