// The call dock of the side bar (microphone, devices, the connection panel
// with screen share and hang-up, the audio unlock) and the rail's call tools
// (mini window, overlay), both over the workspace's one call.
import "./calls.css";
import { ChevronUp, Gamepad2, Mic, MicOff, PhoneOff, PictureInPicture2, ScreenShare, ScreenShareOff, Settings2, Signal, Volume2 } from "lucide-preact";
import { useEffect, useRef, useState } from "preact/hooks";
import type { UserRecord } from "../../net";
import { desktopBridge, setGameOverlay } from "../../shell/bridge";
import { isDesktopShell } from "../../shell/host";
import { AudioSettingsDialog } from "../callSettings/AudioSettingsDialog";
import type { AudioDevice } from "./engine";
import { keyLabel } from "./keyLabel";
import { pingTitle, signalClass } from "./ping";
import { MIC_TOGGLE_FAILED } from "./pushToTalk";
import { useWorkspaceCallsContext, type WorkspaceCalls } from "./useWorkspaceCalls";

export const DEVICE_SWITCH_FAILED = "Не удалось переключить устройство";

function DeviceMenu(props: {
  calls: WorkspaceCalls;
  kind: "audioinput" | "audiooutput";
  open: boolean;
  onOpen(open: boolean): void;
}) {
  const { calls, kind } = props;
  const input = kind === "audioinput";
  const devices: readonly AudioDevice[] = input ? calls.audio.inputs : calls.audio.outputs;
  const chosenId = input ? calls.audio.inputId : calls.audio.outputId;
  const chosen = devices.find((d) => d.deviceId === chosenId);
  const title = input ? "Устройство ввода" : "Устройство вывода";
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!props.open) return;
    const outside = (e: PointerEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) props.onOpen(false);
    };
    document.addEventListener("pointerdown", outside, true);
    return () => document.removeEventListener("pointerdown", outside, true);
  }, [props.open]);
  return (
    <div class="call-device" ref={box}>
      <button
        type="button"
        class="call-dock-button call-device-toggle"
        aria-label={title}
        title={title}
        aria-expanded={props.open}
        onClick={() => {
          if (!props.open) void Promise.resolve(calls.engine.refreshAudioDevices()).catch(() => {});
          props.onOpen(!props.open);
        }}
      >
        <ChevronUp size={14} aria-hidden="true" />
      </button>
      {props.open && (
        <div class="call-device-menu" role="menu" aria-label={title}>
          <p class="call-device-title">{title}</p>
          {!input && devices.length === 0 ? (
            <p class="call-device-note">Используется системное устройство</p>
          ) : (
            devices.map((d) => (
              <button
                type="button"
                role="menuitemradio"
                aria-checked={d.deviceId === chosenId}
                class={"call-device-item" + (d.deviceId === chosenId ? " chosen" : "")}
                disabled={calls.audio.busy}
                onClick={() => {
                  void Promise.resolve(calls.engine.switchAudioDevice(kind, d.deviceId)).catch(() => {});
                  props.onOpen(false);
                }}
              >
                {d.label}
              </button>
            ))
          )}
          <p class="call-device-footer">{chosen?.label ?? (input ? "Системный микрофон" : "Системные динамики")}</p>
        </div>
      )}
    </div>
  );
}

function DockPanel({ calls }: { calls: WorkspaceCalls }) {
  const { state, audio } = calls;
  const [menu, setMenu] = useState<"audioinput" | "audiooutput" | null>(null);
  if (state.channelId === null) return null;
  const ptt = audio.inputMode === "push-to-talk";
  const status = state.reconnecting ? "Переподключение…" : state.connected ? "Голосовая связь" : "Подключение…";
  const signal = signalClass(calls.ping);
  const mic = () => {
    const run = ptt ? calls.engine.setInputMode("voice-activity") : calls.engine.toggleMute();
    void Promise.resolve(run).catch((e: unknown) => calls.notice(e instanceof Error && e.message ? e.message : MIC_TOGGLE_FAILED));
  };
  return (
    <section class="call-dock" aria-label="Звонок">
      {state.connected && state.audioPlaybackBlocked && (
        <button type="button" class="call-unlock" onClick={() => void calls.engine.startAudioPlayback().catch(() => false)}>
          <Volume2 size={16} aria-hidden="true" />
          <span>
            <strong>Включить звук</strong>
            <small>Нажмите, чтобы слышать собеседников</small>
          </span>
        </button>
      )}
      <div class="call-connection">
        <span class={"call-signal " + signal} title={pingTitle(calls.ping, state.connectionQuality)}>
          <Signal size={16} aria-hidden="true" />
        </span>
        <span class="call-connection-text">
          <strong class={state.connected && !state.reconnecting ? "live" : ""}>{status}</strong>
          <small>{state.channelName ?? ""}</small>
        </span>
        <button
          type="button"
          class="call-dock-button danger"
          title="Завершить голосовое соединение"
          aria-label="Завершить голосовое соединение"
          onClick={() => calls.hangUp()}
        >
          <PhoneOff size={16} aria-hidden="true" />
        </button>
      </div>
      {state.error && <p class="call-error">{state.error}</p>}
      <div class="call-controls">
        <button
          type="button"
          class={"call-dock-button call-mic" + (state.muted ? " danger" : "")}
          title={ptt ? `Рация: удерживайте ${keyLabel(audio.pushToTalkKey)}` : "Микрофон"}
          aria-label={ptt ? `Рация: удерживайте ${keyLabel(audio.pushToTalkKey)}` : "Микрофон"}
          aria-pressed={state.muted}
          disabled={!state.connected}
          onClick={mic}
        >
          {state.muted ? <MicOff size={16} aria-hidden="true" /> : <Mic size={16} aria-hidden="true" />}
        </button>
        <DeviceMenu calls={calls} kind="audioinput" open={menu === "audioinput"} onOpen={(o) => setMenu(o ? "audioinput" : null)} />
        <DeviceMenu calls={calls} kind="audiooutput" open={menu === "audiooutput"} onOpen={(o) => setMenu(o ? "audiooutput" : null)} />
        <button
          type="button"
          class={"call-dock-button call-share" + (state.screenSharing ? " active" : "")}
          disabled={!state.connected || state.screenShareBusy}
          onClick={() => calls.screenShare(calls.canShare)}
        >
          {state.screenSharing ? <ScreenShareOff size={16} aria-hidden="true" /> : <ScreenShare size={16} aria-hidden="true" />}
          <span>{state.screenSharing ? "Остановить демонстрацию" : "Показать экран"}</span>
        </button>
        <button
          type="button"
          class="call-dock-button call-settings"
          title="Настройки аудио"
          aria-label="Настройки аудио"
          onClick={() => calls.setAudioSettingsOpen(true)}
        >
          <Settings2 size={16} aria-hidden="true" />
        </button>
      </div>
    </section>
  );
}

/** "Мини-окно" and "Оверлей": only under this shell while the call is connected. */
export function RailCallTools({ calls }: { calls: WorkspaceCalls }) {
  const [overlay, setOverlay] = useState<"off" | "on" | "retry">("off");
  const [busy, setBusy] = useState(false);
  const connected = calls.state.connected;
  useEffect(() => {
    if (!connected) setOverlay("off");
  }, [connected]);
  const bridge = desktopBridge();
  if (!connected || !bridge) return null;
  const toggle = () => {
    if (busy) return;
    const enabled = overlay !== "on";
    setBusy(true);
    void setGameOverlay(enabled).then((ok) => {
      setBusy(false);
      setOverlay(ok ? (enabled ? "on" : "off") : "retry");
    });
  };
  const overlayTitle = overlay === "retry" ? "Повторить включение оверлея" : "Оверлей • Кто говорит поверх игры";
  return (
    <div class="call-rail-tools">
      <button type="button" class="call-rail-button" title="Мини-окно поверх других окон" aria-label="Мини-окно" onClick={() => void desktopBridge()?.openMiniCall()}>
        <PictureInPicture2 size={18} aria-hidden="true" />
      </button>
      <button
        type="button"
        class={"call-rail-button" + (overlay === "on" ? " active" : "")}
        title={overlayTitle}
        aria-label={overlay === "on" ? "Скрыть оверлей" : overlay === "retry" ? "Повторить" : "Оверлей"}
        aria-pressed={overlay === "on"}
        disabled={busy}
        onClick={toggle}
      >
        <Gamepad2 size={18} aria-hidden="true" />
      </button>
    </div>
  );
}

const quiet = (run: unknown) => void Promise.resolve(run).catch(() => {});

/** "Настройки аудио" over the engine; it stays open when the call ends. */
function AudioSettings({ calls }: { calls: WorkspaceCalls }) {
  const { engine } = calls;
  return (
    <AudioSettingsDialog
      audio={calls.audio}
      desktopShell={isDesktopShell()}
      onInput={(id) => quiet(engine.switchAudioDevice("audioinput", id))}
      onOutput={(id) => quiet(engine.switchAudioDevice("audiooutput", id))}
      onProcessing={(flags) => quiet(engine.updateAudioProcessing(flags))}
      onInputMode={(mode) => quiet(engine.setInputMode(mode))}
      onPushToTalkKey={(key) => engine.setPushToTalkKey(key)}
      onInputGain={(gain) => quiet(engine.setInputGain(gain))}
      onOutputGain={(gain) => engine.setOutputGain(gain)}
      onResetLevels={() => quiet(engine.resetAudioLevels())}
      onRefresh={() => quiet(engine.refreshAudioDevices())}
      onClose={() => calls.setAudioSettingsOpen(false)}
    />
  );
}

/** The workspace's callDock slot: the rail's tools or the side bar's dock. */
export function CallDock(props: { user: UserRecord; place?: "rail" | "sidebar" }) {
  const calls = useWorkspaceCallsContext();
  if (!calls) return null;
  if (props.place !== "sidebar") return <RailCallTools calls={calls} />;
  return (
    <>
      <DockPanel calls={calls} />
      {calls.audioSettingsOpen && <AudioSettings calls={calls} />}
    </>
  );
}
