// Circles join the page-wide exclusive playback of every medium.
export { announcePlayback, MEDIA_PLAYBACK_EVENT, onOtherPlayback } from "../voice/playback.ts";
