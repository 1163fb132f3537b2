// One medium plays at a time, page-wide. Each player announces itself when it
// starts and stops when another identity announces; voice players are also
// stopped directly, so a second voice note never overlaps the first.
export const MEDIA_PLAYBACK_EVENT = "zanvo:media-playback";

export interface MediaPlaybackDetail {
  identity: string;
}

/** Tells every other player on the page to stop. */
export function announcePlayback(identity: string): void {
  window.dispatchEvent(new CustomEvent<MediaPlaybackDetail>(MEDIA_PLAYBACK_EVENT, { detail: { identity } }));
}

/** Calls `stop` whenever a player with another identity starts; gives the unsubscribe. */
export function onOtherPlayback(identity: string, stop: () => void): () => void {
  const listener = (event: Event) => {
    const detail = (event as CustomEvent<unknown>).detail;
    const other = typeof detail === "object" && detail !== null ? (detail as { identity?: unknown }).identity : undefined;
    if (other !== identity) stop();
  };
  window.addEventListener(MEDIA_PLAYBACK_EVENT, listener);
  return () => window.removeEventListener(MEDIA_PLAYBACK_EVENT, listener);
}

export interface VoicePlayerHandle {
  stop(): void;
}

let currentVoicePlayer: VoicePlayerHandle | null = null;

/** Makes `player` the page's current voice player, stopping another one first. */
export function becomeCurrentVoicePlayer(player: VoicePlayerHandle): void {
  const previous = currentVoicePlayer;
  currentVoicePlayer = player;
  if (previous !== null && previous !== player) previous.stop();
}

/** Forgets `player` when it is the current one. */
export function leaveCurrentVoicePlayer(player: VoicePlayerHandle): void {
  if (currentVoicePlayer === player) currentVoicePlayer = null;
}

export function isCurrentVoicePlayer(player: VoicePlayerHandle): boolean {
  return currentVoicePlayer === player;
}
