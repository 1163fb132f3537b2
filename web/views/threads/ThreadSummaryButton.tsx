// The thread button under a channel message: "Обсудить" or the reply counts.
import "./threads.css";
import { MessagesSquare } from "lucide-preact";

export interface ThreadSummaryCounts {
  reply_count: number;
  unread_count: number;
  mention_count: number;
}

const count = (v: unknown) => (typeof v === "number" && Number.isSafeInteger(v) && v >= 0 ? v : 0);

export function ThreadSummaryButton({ summary, onOpen }: { summary: Partial<ThreadSummaryCounts> | null | undefined; onOpen(): void }) {
  if (!summary) {
    return (
      <button type="button" class="thread-summary" onClick={onOpen}>
        <MessagesSquare size={14} aria-hidden="true" /> Обсудить
      </button>
    );
  }
  const r = count(summary.reply_count);
  const u = count(summary.unread_count);
  const m = count(summary.mention_count);
  return (
    <button type="button" class="thread-summary" onClick={onOpen} aria-label={`Обсуждение: ${r} ответов, ${u} непрочитанных, ${m} упоминаний`}>
      <MessagesSquare size={14} aria-hidden="true" /> {r} ответов
      {u > 0 && <span class="thread-unread"> {u} непрочитанных</span>}
      {m > 0 && <span class="thread-mentions"> {m} упоминаний</span>}
    </button>
  );
}
