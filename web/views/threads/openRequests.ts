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

/** The latest request (a workspace mounted after it was made still takes it). */
export function latestThreadOpen(): SequencedThreadOpen | null {
  return latest;
}

export function subscribeThreadOpen(listener: Listener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** Tests only. */
export function resetThreadOpenRequests(): void {
  latest = null;
}
