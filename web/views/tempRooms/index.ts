// Temporary voice rooms: the sidebar panel and its requests.
export { TempRoomPanel, type TempRoomPanelProps } from "./TempRoomPanel";
export * from "./api";
