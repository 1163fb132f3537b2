// The notification centre: what the workspace uses.
export {
  NotificationCentre,
  type NotificationCentreOptions,
  type NotificationContext,
  type SoundPlayer,
  type ThreadResolver,
} from "./centre.ts";
export { NotificationSettings } from "./NotificationSettings.tsx";
export { DEFAULT_PREFERENCES, type NotificationPreferences, type ScopeLevel } from "./preferences.ts";
export { fromPushTarget, type NotificationTarget } from "./targets.ts";
export { useNotificationCentre, useNotificationPreferences } from "./useNotificationCentre.ts";
