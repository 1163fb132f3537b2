// Thread events from the channel and social sockets, fanned out to whoever
// shows threads. Listeners get a frozen copy, so none can change what the
// next one sees.
import { readThreadEvent, type ThreadEvent } from "./records.ts";

export type ThreadEventListener = (event: ThreadEvent) => void;

const listeners = new Set<ThreadEventListener>();

export function subscribeThreadEvents(listener: ThreadEventListener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

function deepFreeze<T>(value: T): T {
  if (typeof value === "object" && value !== null) {
    for (const entry of Object.values(value)) deepFreeze(entry);
    Object.freeze(value);
  }
  return value;
}

/** True when `message` is a thread event; only then does any listener hear of it. */
export function deliverThreadEvent(message: unknown): boolean {
  let event: ThreadEvent;
  try {
    event = deepFreeze(readThreadEvent(message));
  } catch {
    return false;
  }
  // A copy: listeners may (un)subscribe while being called.
  for (const listener of [...listeners]) {
    try {
      listener(event);
    } catch {
      // One broken view must not keep the others from the event.
    }
  }
  return true;
}
