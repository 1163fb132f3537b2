// What the workspace needs to know of the thread area: the thread on screen
// (the notification centre stays quiet about it) and whether a draft exists.
export interface ThreadAreaState {
  visibleThreadId: string | null;
  dirty: boolean;
}

let state: ThreadAreaState = { visibleThreadId: null, dirty: false };

export function setThreadAreaState(next: ThreadAreaState): void {
  state = { ...next };
}

export function threadAreaState(): ThreadAreaState {
  return state;
}
