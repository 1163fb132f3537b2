// The binding hook: while the notification centre of a signed-in user is
// mounted, the desktop follows that user, their token and their preferences.
import { useEffect, useRef } from "preact/hooks";
import { useAccountRevision } from "../../net/hooks.ts";
import { desktopPush, type BindingHandle, type DesktopPushController } from "./controller.ts";
import { preferencesKey, type PushPreferences } from "./preferences.ts";
import type { PushTarget } from "./pushOpen.ts";

export function useDesktopPushBinding(
  user: string | null | undefined,
  preferences: PushPreferences,
  navigate: (target: PushTarget) => void,
  controller: DesktopPushController = desktopPush,
): void {
  // A new token is a new binding context even for the same user.
  const revision = useAccountRevision();
  const latest = useRef({ preferences, navigate });
  latest.current = { preferences, navigate };
  const handle = useRef<BindingHandle | null>(null);
  const key = preferencesKey(preferences);
  const sentKey = useRef(key);

  useEffect(() => {
    if (typeof user !== "string") return;
    sentKey.current = preferencesKey(latest.current.preferences);
    const bound = controller.bind({
      user,
      preferences: latest.current.preferences,
      navigate: (target) => latest.current.navigate(target),
    });
    handle.current = bound;
    return () => {
      handle.current = null;
      bound.dispose();
    };
  }, [controller, user, revision]);

  useEffect(() => {
    if (handle.current === null || key === sentKey.current) return;
    sentKey.current = key;
    handle.current.setPreferences(latest.current.preferences);
  }, [key]);
}
