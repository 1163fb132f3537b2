// Read marks of personal conversations. Each conversation remembers the last
// message id sent as read, a request sequence and the sequence of the last
// unread signal from the social socket: an answer only counts when neither a
// newer request nor a newer signal came while it was under way. A 404 turns
// read marking off for that conversation only (the server may lack the call
// for some kinds of conversation, not for all of them).
import { isAbortError } from "../../net";

export const MARK_READ_FAILED = "Не удалось отметить диалог прочитанным";

export type ReadSupport = "unknown" | "yes" | "no";

interface ConversationMarks {
  lastSent: string | null;
  request: number;
  signal: number;
  support: ReadSupport;
}

export interface ReadMarkEvents {
  /** The server's unread count after a mark that still counts. */
  onCount(conversationId: string, unreadCount: number): void;
  onFailure(text: string): void;
}

export type MarkReadCall = (conversationId: string, messageId: string) => Promise<{ unread_count: number }>;

function statusOf(error: unknown): number {
  const status = (error as { status?: unknown } | null)?.status;
  return typeof status === "number" ? status : 0;
}

export class DirectReadMarks {
  readonly #marks = new Map<string, ConversationMarks>();
  readonly #call: MarkReadCall;
  readonly #events: ReadMarkEvents;
  #disposed = false;

  constructor(call: MarkReadCall, events: ReadMarkEvents) {
    this.#call = call;
    this.#events = events;
  }

  #of(conversationId: string): ConversationMarks {
    let marks = this.#marks.get(conversationId);
    if (!marks) {
      marks = { lastSent: null, request: 0, signal: 0, support: "unknown" };
      this.#marks.set(conversationId, marks);
    }
    return marks;
  }

  support(conversationId: string): ReadSupport {
    return this.#marks.get(conversationId)?.support ?? "unknown";
  }

  /** An unread signal of the social socket for this conversation. */
  noteSignal(conversationId: string): void {
    this.#of(conversationId).signal += 1;
  }

  /**
   * Marks `messageId` read unless there is nothing to mark, a fragment is shown,
   * the call is off for this conversation or this id was the last one sent.
   * True when a request went out.
   */
  mark(conversationId: string, messageId: string | null, fragment: boolean): boolean {
    if (this.#disposed || fragment || messageId === null) return false;
    const marks = this.#of(conversationId);
    if (marks.support === "no" || marks.lastSent === messageId) return false;
    marks.lastSent = messageId;
    const request = ++marks.request;
    const signal = marks.signal;
    const counts = () => !this.#disposed && marks.request === request && marks.signal === signal;
    this.#call(conversationId, messageId).then(
      (answer) => {
        if (!counts()) return;
        marks.support = "yes";
        this.#events.onCount(conversationId, answer.unread_count);
      },
      (error: unknown) => {
        if (!counts()) return;
        if (statusOf(error) === 404) {
          marks.support = "no";
          return;
        }
        if (marks.lastSent === messageId) marks.lastSent = null;
        if (!isAbortError(error)) this.#events.onFailure(MARK_READ_FAILED);
      },
    );
    return true;
  }

  dispose(): void {
    this.#disposed = true;
  }
}
