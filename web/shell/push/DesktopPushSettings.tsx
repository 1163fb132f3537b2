// The "В фоне" block for this desktop shell: background notifications on,
// off or resumed, and the connection refreshed by hand.
import { useEffect, useState } from "preact/hooks";
import { desktopPush, type DesktopPushController } from "./controller.ts";
import "./push-settings.css";
import {
  DESKTOP_FIRST_HINT,
  EXPLANATION,
  HEADING,
  RECONNECT,
  RESUME,
  SECTION_LABEL,
  TURN_OFF,
  TURN_ON,
  WAIT,
} from "./texts.ts";

export interface DesktopPushSettingsProps {
  /** The "Системные уведомления" preference. */
  desktopEnabled: boolean;
  controller?: DesktopPushController;
}

function useControllerState(controller: DesktopPushController) {
  const read = () => ({ state: controller.store.get(), live: controller.hasLiveContext() });
  const [view, setView] = useState(read);
  useEffect(() => {
    setView(read());
    return controller.store.subscribe(() => setView(read()));
  }, [controller]);
  return view;
}

export function DesktopPushSettings({ desktopEnabled, controller = desktopPush }: DesktopPushSettingsProps) {
  const { state, live } = useControllerState(controller);
  if (!controller.available()) return null;

  const resume = state.enabled && state.needsResume;
  const turnsOn = !state.enabled || state.needsResume;
  const label = state.busy ? WAIT : resume ? RESUME : state.enabled ? TURN_OFF : TURN_ON;
  const mainDisabled = state.busy || (turnsOn && (!state.supported || !state.configured || !desktopEnabled));

  return (
    <section class="desktop-push-settings" aria-label={SECTION_LABEL}>
      <h3 class="desktop-push-heading">{HEADING}</h3>
      <p class="desktop-push-notice" role="status">
        {state.notice}
      </p>
      <div class="desktop-push-actions">
        <button type="button" class="channel-quiet-button" disabled={mainDisabled} onClick={() => void controller.toggle()}>
          {label}
        </button>
        {resume && (
          <button type="button" class="channel-quiet-button" disabled={state.busy} onClick={() => void controller.setEnabled(false)}>
            {TURN_OFF}
          </button>
        )}
        <button type="button" class="desktop-push-reconnect" disabled={state.busy || !live} onClick={() => controller.refreshNow()}>
          {RECONNECT}
        </button>
      </div>
      {!desktopEnabled && <p class="desktop-push-hint">{DESKTOP_FIRST_HINT}</p>}
      <p class="desktop-push-explanation">{EXPLANATION}</p>
    </section>
  );
}
