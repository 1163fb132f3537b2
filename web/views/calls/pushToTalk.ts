// Push-to-talk and the call shortcuts (Ctrl+Shift+M, D, S): the page's own key
// and mouse handling and, under the desktop shell, the shell's global keys
// through `voice_keys` with the control words that come back.
import { readPushToTalkKey, type InputMode } from "./engine";

export const MIC_TOGGLE_FAILED = "Не удалось переключить микрофон";

/** A stored or chosen key: the side and middle mouse buttons or a plain key code, else "Space". */
export { readPushToTalkKey };

/** The bridge's two push-to-talk methods (the shell's `DesktopBridge`). */
export interface PushToTalkBridge {
  configurePushToTalk(key: string | null, enabled: boolean, connected?: boolean): Promise<{ available: boolean }>;
  onPushToTalkState(callback: (pressed: boolean) => void): () => void;
  onControlWord?(callback: (word: string) => void): () => void;
}

export interface PushToTalkInputs {
  connected: boolean;
  /** The audio settings dialog is open: it captures keys. */
  dialogOpen: boolean;
  inputMode: InputMode;
  pushToTalkKey: string;
  setPushToTalkActive(active: boolean): unknown;
  setInputMode(mode: InputMode): unknown;
  toggleMute(): unknown;
  toggleDeafen(): unknown;
  screenShare(): void;
  /** A failure of the microphone shortcut, for the workspace's notice. */
  notice(text: string): void;
  /** This shell's bridge, or null in a browser. */
  bridge: PushToTalkBridge | null;
}

function inField(target: EventTarget | null): boolean {
  const el = target as Element | null;
  const tag = el && typeof el.tagName === "string" ? el.tagName.toLowerCase() : "";
  return tag === "input" || tag === "textarea" || tag === "select";
}

function run(action: () => unknown, onError?: (error: unknown) => void): void {
  try {
    const result = action();
    if (result && typeof (result as Promise<unknown>).then === "function") (result as Promise<unknown>).catch((e) => onError?.(e));
  } catch (e) {
    onError?.(e);
  }
}

function failureText(error: unknown, fallback: string): string {
  if (error instanceof Error && error.message) return error.message;
  return typeof error === "string" && error ? error : fallback;
}

/**
 * Installs the wiring for one set of inputs; the returned function removes
 * it, tells the shell that no key is wanted and stops talking. The workspace
 * renews it on every change of its inputs.
 */
export function installPushToTalk(inputs: PushToTalkInputs, win: Window = window): () => void {
  const key = readPushToTalkKey(inputs.pushToTalkKey);
  const active = inputs.connected && !inputs.dialogOpen;
  const ptt = inputs.inputMode === "push-to-talk";
  const wanted = active && ptt;
  let shellTakesKey = false;
  let talking = false;
  let removed = false;

  const start = () => {
    if (talking) return;
    talking = true;
    run(() => inputs.setPushToTalkActive(true));
  };
  const stop = () => {
    if (!talking) return;
    talking = false;
    run(() => inputs.setPushToTalkActive(false));
  };
  const micShortcut = () => {
    if (ptt) run(() => inputs.setInputMode("voice-activity"));
    else run(() => inputs.toggleMute(), (e) => inputs.notice(failureText(e, MIC_TOGGLE_FAILED)));
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (!active) return;
    if (ptt && e.code === key) {
      e.preventDefault();
      e.stopPropagation();
      if (!shellTakesKey && !e.repeat) start();
      return;
    }
    if (inField(e.target) || e.repeat || !e.ctrlKey || !e.shiftKey) return;
    const letter = (e.key ?? "").toLowerCase();
    if (letter === "m") {
      e.preventDefault();
      micShortcut();
    } else if (letter === "d") {
      e.preventDefault();
      run(() => inputs.toggleDeafen());
    } else if (letter === "s") {
      e.preventDefault();
      inputs.screenShare();
    }
  };
  const onKeyUp = (e: KeyboardEvent) => {
    if (!ptt || e.code !== key) return;
    e.preventDefault();
    e.stopPropagation();
    if (!shellTakesKey) stop();
  };
  const isKey = (e: MouseEvent) => `Mouse${e.button}` === key;
  const onMouseDown = (e: MouseEvent) => {
    if (!active || !ptt || shellTakesKey || !isKey(e)) return;
    e.preventDefault();
    e.stopPropagation();
    start();
  };
  const onMouseUp = (e: MouseEvent) => {
    if (!ptt || shellTakesKey || !isKey(e)) return;
    e.preventDefault();
    e.stopPropagation();
    stop();
  };
  const onAuxClick = (e: MouseEvent) => {
    if (active && ptt && isKey(e)) e.preventDefault();
  };
  const onBlur = () => {
    if (!shellTakesKey) stop();
  };
  const onVisibility = () => {
    if (win.document.hidden && !shellTakesKey) stop();
  };

  win.addEventListener("keydown", onKeyDown, true);
  win.addEventListener("keyup", onKeyUp, true);
  win.addEventListener("mousedown", onMouseDown, true);
  win.addEventListener("mouseup", onMouseUp, true);
  win.addEventListener("auxclick", onAuxClick, true);
  win.addEventListener("blur", onBlur);
  win.document.addEventListener("visibilitychange", onVisibility);

  const offs: (() => void)[] = [];
  const bridge = inputs.bridge;
  if (bridge) {
    offs.push(
      bridge.onPushToTalkState((pressed) => {
        if (removed) return;
        if (pressed) start();
        else stop();
      }),
    );
    if (bridge.onControlWord) {
      offs.push(
        bridge.onControlWord((word) => {
          if (removed || !active) return;
          if (word === "mic") micShortcut();
          else if (word === "deafen") run(() => inputs.toggleDeafen());
        }),
      );
    }
    void bridge.configurePushToTalk(key, wanted, active).then(
      (answer) => {
        if (!removed) shellTakesKey = answer.available === true;
      },
      () => {
        if (!removed) shellTakesKey = false;
      },
    );
  }

  return () => {
    removed = true;
    win.removeEventListener("keydown", onKeyDown, true);
    win.removeEventListener("keyup", onKeyUp, true);
    win.removeEventListener("mousedown", onMouseDown, true);
    win.removeEventListener("mouseup", onMouseUp, true);
    win.removeEventListener("auxclick", onAuxClick, true);
    win.removeEventListener("blur", onBlur);
    win.document.removeEventListener("visibilitychange", onVisibility);
    for (const off of offs) off();
    if (bridge) void bridge.configurePushToTalk(key, false);
    stop();
  };
}
