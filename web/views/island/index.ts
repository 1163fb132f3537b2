// The island (pearl and panel), its music, spatial sound and the call transfer.
export { Island, type IslandProps } from "./Island";
export { createVoicePlacement } from "./spatial";
