// The workspace's notification centre: one per user for the workspace's life,
// mounted with it, and the background receiver's binding kept in step with
// its preferences.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { useDesktopPushBinding } from "../shell/push/index.ts";
import { NotificationCentre, type NotificationCentreOptions, type NotificationContext } from "./centre.ts";
import type { NotificationPreferences } from "./preferences.ts";
import { fromPushTarget, type NotificationTarget } from "./targets.ts";

/** The centre's preferences, re-rendering on every change. */
export function useNotificationPreferences(centre: NotificationCentre): NotificationPreferences {
  const [preferences, setPreferences] = useState(centre.preferences);
  useEffect(() => {
    setPreferences(centre.preferences);
    return centre.subscribe(() => setPreferences(centre.preferences));
  }, [centre]);
  return preferences;
}

export function useNotificationCentre(
  userId: string,
  context: () => NotificationContext,
  navigate: (target: NotificationTarget) => void,
  options?: NotificationCentreOptions,
): NotificationCentre {
  const latest = useRef({ context, navigate });
  latest.current = { context, navigate };
  const centre = useMemo(
    () =>
      new NotificationCentre(
        userId,
        () => latest.current.context(),
        (target) => latest.current.navigate(target),
        options,
      ),
    [userId],
  );
  useEffect(() => {
    centre.mount();
    return () => centre.unmount();
  }, [centre]);

  const { desktop, scopes } = useNotificationPreferences(centre);
  // A clicked background notification opens like a page notification does.
  useDesktopPushBinding(userId, { desktop, scopes }, (target) => void centre.open(fromPushTarget(target)));
  return centre;
}
