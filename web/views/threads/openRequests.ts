// Requests to open a thread, from wherever a root message is shown (message
// rows, forum topics, notifications). The channel's ThreadWorkspace acts on
// them; a request for a channel without a mounted workspace waits for it.
export interface ThreadOpenRequest {
  channelId: string;
  rootMessageId: string;
  /** A reply to show and focus, e.g. from a notification. */
  aroundMessageId?: string | null;
}

export interface SequencedThreadOpen extends Required<ThreadOpenRequest> {
  sequence: number;
}

type Listener = (request: SequencedThreadOpen) => void;

const listeners = new Set<Listener>();
let sequence = 0;
let latest: SequencedThreadOpen | null = null;

/** Asks the channel's thread area to open the thread of `rootMessageId`. */
export function openThread(request: ThreadOpenRequest): void {
  sequence += 1;
  latest = {
    channelId: request.channelId,
    rootMessageId: request.rootMessageId,
    aroundMessageId: request.aroundMessageId ?? null,
    sequence,
  };
  for (const listener of [...listeners]) {
    try {
      listener(latest);
    } catch {
      // One broken listener must not keep the others from the request.
    }
  }
}

let taken = 0;

/** The latest request (a workspace mounted after it was made still takes it). */
export function latestThreadOpen(): SequencedThreadOpen | null {
  return latest;
}

/**
 * The latest request for `channelId` that no thread area has acted on yet,
 * marked as acted on: a channel opened again later does not reopen it.
 */
export function takeThreadOpen(channelId: string): SequencedThreadOpen | null {
  if (!latest || latest.sequence <= taken || latest.channelId !== channelId) return null;
  taken = latest.sequence;
  return latest;
}

export function subscribeThreadOpen(listener: Listener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/**
 * The thread a navigation target names (a notification for a reply in a
 * thread): its root, and the reply to open it around; null for any other target.
 */
export function threadOpenOf(target: {
  channelId?: string;
  threadId?: string | null;
  rootId?: string | null;
  messageId?: string | null;
}): ThreadOpenRequest | null {
  if (!target.channelId || !target.threadId || !target.rootId) return null;
  return { channelId: target.channelId, rootMessageId: target.rootId, aroundMessageId: target.messageId ?? null };
}

/** Tests only. */
export function resetThreadOpenRequests(): void {
  latest = null;
  taken = 0;
}
