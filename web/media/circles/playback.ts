// Exclusive playback across the page: every media player announces its start
// with "zanvo:media-playback" and stops when another identity starts.
export const MEDIA_PLAYBACK_EVENT = "zanvo:media-playback";

export function announcePlayback(identity: string): void {
  window.dispatchEvent(new CustomEvent(MEDIA_PLAYBACK_EVENT, { detail: { identity } }));
}

/** Calls `stop` whenever a player other than `identity` starts; gives the unsubscribe. */
export function onOtherPlayback(identity: string, stop: () => void): () => void {
  const listener = (event: Event) => {
    const detail = (event as CustomEvent<{ identity?: unknown }>).detail;
    if (detail?.identity !== identity) stop();
  };
  window.addEventListener(MEDIA_PLAYBACK_EVENT, listener);
  return () => window.removeEventListener(MEDIA_PLAYBACK_EVENT, listener);
}
