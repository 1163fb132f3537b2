// The voice room stage with its room activity, watching together and the soundboard.
export { VoiceStage } from "./VoiceStage";
export { useRoomLabel } from "./useRoomLabel";
export { RoomLabel } from "./RoomLabel";
