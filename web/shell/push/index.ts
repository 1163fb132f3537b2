// Background notifications under the desktop shell: what the rest of the client uses.
export {
  DesktopPushController,
  desktopPush,
  isDesktopPushRegistered,
  startDesktopPush,
  type BindingHandle,
  type BindingRequest,
  type DesktopPushControllerOptions,
} from "./controller.ts";
export { DesktopPushSettings, type DesktopPushSettingsProps } from "./DesktopPushSettings.tsx";
export { PUSH_OPEN_EVENT, PUSH_REFRESH_EVENT } from "./desktopPush.ts";
export { filterPreferences, type PushPreferences } from "./preferences.ts";
export { validatePushOpenEvent, type PushOpenEvent, type PushTarget } from "./pushOpen.ts";
export { readPushState, type PushState } from "./state.ts";
export type { DesktopPushSnapshot } from "./store.ts";
export { useDesktopPushBinding } from "./useDesktopPushBinding.ts";
