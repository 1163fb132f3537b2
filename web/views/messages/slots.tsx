// Seams of the message row for features that arrive with their own Parts:
// the extras under the text (stickers, voice notes, video circles, files,
// polls, meet-ups) and the thread summary button. Each renders nothing until
// its feature replaces it.
import type { ChatMessage } from "../../net";
import { KeptMediaList } from "../../media/circles/KeptMediaCard";
import { MessageVideoCircle } from "../../media/circles/MessageVideoCircle";
import { ThreadSummaryButton, type ThreadSummaryCounts } from "../threads/ThreadSummaryButton";

export interface MessageExtrasProps {
  message: ChatMessage;
}

export function MessageExtras({ message }: MessageExtrasProps) {
  return (
    <>
      <MessageVideoCircle message={message} />
      <KeptMediaList value={message.retained_media} />
    </>
  );
}

export interface ThreadSummaryProps {
  message: ChatMessage;
  onOpen(message: ChatMessage): void;
}

export function ThreadSummary({ message, onOpen }: ThreadSummaryProps) {
  const summary = message.thread as Partial<ThreadSummaryCounts> | null | undefined;
  return <ThreadSummaryButton summary={summary} onOpen={() => onOpen(message)} />;
}
