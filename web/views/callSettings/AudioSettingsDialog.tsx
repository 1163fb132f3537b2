// "Настройки аудио": devices with a live microphone check, the two gains, the
// microphone mode with its push-to-talk key, and the capture processing. Every
// change goes through the call engine, so it works inside and outside a call.
import "./callSettings.css";
import { X } from "lucide-preact";
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import type { AudioProcessing, AudioSettings, InputMode } from "../../calls";
import { DialogFocusTrap } from "../../media/dialogs/DialogFocusTrap";
import { keyLabel, pushToTalkHint } from "../calls/keyLabel";
import { flagWord, HEADPHONES_HINT, keyFromKeyDown, keyFromMouse, presetActive, PROCESSING_PRESETS } from "./audioMath";
import { MIC_TEST_LINE, useMicrophoneTest } from "./useMicrophoneTest";

export interface AudioSettingsDialogProps {
  audio: AudioSettings;
  /** Under the desktop shell only F-keys work in the background. */
  desktopShell: boolean;
  onInput(deviceId: string): void;
  onOutput(deviceId: string): void;
  onProcessing(flags: AudioProcessing): void;
  onInputMode(mode: InputMode): void;
  onPushToTalkKey(key: string): void;
  onInputGain(gain: number): void;
  onOutputGain(gain: number): void;
  onResetLevels(): void;
  onRefresh(): void;
  onClose(): void;
}

type Tab = "devices" | "microphone" | "processing";
const TABS: readonly [Tab, string][] = [
  ["devices", "Устройства"],
  ["microphone", "Микрофон"],
  ["processing", "Обработка"],
];

const FLAGS: readonly [keyof AudioProcessing, string, string][] = [
  ["noiseSuppression", "Шумоподавление", "Убирает постоянный фоновый шум"],
  ["echoCancellation", "Подавление эха", "Защищает собеседников от повтора звука"],
  ["autoGainControl", "Автогромкость", "Выравнивает тихую и громкую речь"],
];

const percent = (gain: number) => Math.round(gain * 100);

function Slider(props: { title: string; hint: string; label: string; value: number; onChange(gain: number): void }) {
  const value = percent(props.value);
  return (
    <label class="as-slider">
      <span class="as-slider-text">
        <strong>{props.title}</strong>
        <small>{props.hint}</small>
      </span>
      <input
        type="range"
        min={0}
        max={200}
        step={5}
        value={value}
        aria-label={props.label}
        onInput={(e) => props.onChange(Number((e.currentTarget as HTMLInputElement).value) / 100)}
      />
      <output class="as-slider-value">{value}%</output>
    </label>
  );
}

/** Listens for the next key or talking mouse button while `active`. */
function useKeyCapture(active: boolean, onKey: (key: string) => void, onEnd: () => void): void {
  const latest = useRef({ onKey, onEnd });
  latest.current = { onKey, onEnd };
  // Before the next paint: a press right after the click is already the key.
  useLayoutEffect(() => {
    if (!active) return;
    const key = (e: KeyboardEvent) => {
      const taken = keyFromKeyDown(e);
      e.preventDefault();
      e.stopPropagation();
      if (taken === null) return;
      if (taken !== "cancel") latest.current.onKey(taken);
      latest.current.onEnd();
    };
    const mouse = (e: MouseEvent) => {
      const taken = keyFromMouse(e.button);
      if (taken === null) return;
      e.preventDefault();
      e.stopPropagation();
      latest.current.onKey(taken);
      latest.current.onEnd();
    };
    // Capture on the window: the dialog's own Escape must not see the press.
    window.addEventListener("keydown", key, true);
    window.addEventListener("mousedown", mouse, true);
    return () => {
      window.removeEventListener("keydown", key, true);
      window.removeEventListener("mousedown", mouse, true);
    };
  }, [active]);
}

export function AudioSettingsDialog(props: AudioSettingsDialogProps) {
  const { audio } = props;
  const dialog = useRef<HTMLDivElement>(null);
  const meter = useRef<HTMLSpanElement>(null);
  const [tab, setTab] = useState<Tab>("devices");
  const [capturing, setCapturing] = useState(false);
  const busy = audio.busy;
  const close = () => {
    if (!busy) props.onClose();
  };
  DialogFocusTrap(dialog, close);
  useKeyCapture(capturing, props.onPushToTalkKey, () => setCapturing(false));
  const test = useMicrophoneTest(audio.inputId, audio.processing, audio.inputGain, meter);
  const ptt = audio.inputMode === "push-to-talk";
  const flags = audio.processing;

  return (
    <div
      class="zv-dialog-backdrop"
      onClick={(e) => {
        if (e.target === e.currentTarget) close();
      }}
    >
      <div class="zv-dialog as-dialog" ref={dialog} role="dialog" aria-modal="true" aria-labelledby="as-title">
        <button type="button" class="zv-dialog-close" aria-label="Закрыть" title="Закрыть" disabled={busy} onClick={close}>
          <X size={18} aria-hidden="true" />
        </button>
        <h2 id="as-title" class="zv-dialog-title">
          Настройки аудио
        </h2>
        <div class="as-tabs" role="tablist" aria-label="Разделы аудио">
          {TABS.map(([id, label]) => (
            <button type="button" role="tab" class={"as-tab" + (tab === id ? " active" : "")} aria-selected={tab === id} onClick={() => setTab(id)}>
              {label}
            </button>
          ))}
        </div>

        {tab === "devices" && (
          <div class="as-body" role="tabpanel" aria-label="Устройства">
            <label class="as-field">
              <span>Устройство ввода</span>
              <select value={audio.inputId} disabled={busy} onChange={(e) => props.onInput((e.currentTarget as HTMLSelectElement).value)}>
                {!audio.inputs.some((d) => d.deviceId === audio.inputId) && <option value={audio.inputId}>Системное устройство</option>}
                {audio.inputs.map((d) => (
                  <option value={d.deviceId}>{d.label}</option>
                ))}
              </select>
            </label>
            <div class="as-field">
              <span>Проверка микрофона</span>
              <span class="as-meter" role="meter" aria-label="Уровень сигнала микрофона" aria-valuemin={0} aria-valuemax={100} aria-valuenow={0}>
                <span class="as-meter-fill" ref={meter} style={{ width: "2%" }} />
              </span>
              <small class={"as-meter-line" + (test.error ? " error" : "")} role={test.error ? "alert" : undefined}>
                {test.error ?? MIC_TEST_LINE}
              </small>
            </div>
            <div class="as-field">
              <span>Уровни звука</span>
              <Slider title="Усиление микрофона" hint="Усиливает сигнал перед отправкой" label="Усиление микрофона" value={audio.inputGain} onChange={props.onInputGain} />
              <Slider title="Общая громкость" hint="Громкость всех собеседников" label="Общая громкость собеседников" value={audio.outputGain} onChange={props.onOutputGain} />
            </div>
            <label class="as-field">
              <span>Устройство вывода</span>
              <select value={audio.outputId} disabled={busy || audio.outputs.length === 0} onChange={(e) => props.onOutput((e.currentTarget as HTMLSelectElement).value)}>
                {!audio.outputs.some((d) => d.deviceId === audio.outputId) && <option value={audio.outputId}>Системное устройство</option>}
                {audio.outputs.map((d) => (
                  <option value={d.deviceId}>{d.label}</option>
                ))}
              </select>
            </label>
          </div>
        )}

        {tab === "microphone" && (
          <div class="as-body" role="tabpanel" aria-label="Микрофон">
            <div class="as-field">
              <span>Режим микрофона</span>
              <small class="as-mode-line">{ptt ? `Удерживайте «${keyLabel(audio.pushToTalkKey)}», чтобы говорить` : "Непрерывный звук без обрезания начала фраз"}</small>
              <div class="as-choice">
                <button type="button" class={"as-option" + (!ptt ? " active" : "")} aria-pressed={!ptt} onClick={() => props.onInputMode("voice-activity")}>
                  Открытый
                </button>
                <button type="button" class={"as-option" + (ptt ? " active" : "")} aria-pressed={ptt} onClick={() => props.onInputMode("push-to-talk")}>
                  Рация
                </button>
              </div>
            </div>
            {ptt && (
              <div class="as-field">
                <button type="button" class={"as-capture" + (capturing ? " active" : "")} aria-pressed={capturing} onClick={() => setCapturing(true)}>
                  {capturing ? "Нажмите кнопку…" : "Кнопка рации"}
                  {!capturing && <kbd class="as-key">{keyLabel(audio.pushToTalkKey)}</kbd>}
                </button>
                <small>{pushToTalkHint(props.desktopShell)}</small>
              </div>
            )}
            <ul class="as-shortcuts">
              <li>
                <kbd>Ctrl+Shift+M</kbd> микрофон
              </li>
              <li>
                <kbd>Ctrl+Shift+D</kbd> заглушить звук
              </li>
              <li>
                <kbd>Ctrl+Shift+S</kbd> показ экрана
              </li>
            </ul>
          </div>
        )}

        {tab === "processing" && (
          <div class="as-body" role="tabpanel" aria-label="Обработка">
            <div class="as-field">
              <span>Обработка звука</span>
              <small>Настройки можно изменить ниже</small>
              <div class="as-choice">
                {PROCESSING_PRESETS.map((p) => {
                  const active = presetActive(p, flags);
                  return (
                    <button type="button" class={"as-option" + (active ? " active" : "")} aria-pressed={active} disabled={busy} onClick={() => props.onProcessing({ ...p.flags })}>
                      {p.label}
                    </button>
                  );
                })}
              </div>
            </div>
            {FLAGS.map(([key, title, hint]) => (
              <label class="as-flag">
                <input type="checkbox" checked={flags[key]} disabled={busy} onChange={() => props.onProcessing({ ...flags, [key]: !flags[key] })} />
                <span class="as-slider-text">
                  <strong>{title}</strong>
                  <small>{hint}</small>
                </span>
                <span class="as-flag-word" data-flag={key}>
                  {flagWord(flags[key], test.applied[key])}
                </span>
              </label>
            ))}
            {!flags.echoCancellation && <p class="as-hint">{HEADPHONES_HINT}</p>}
          </div>
        )}

        {audio.error && (
          <p class="as-error" role="alert">
            {audio.error}
          </p>
        )}
        <div class="as-actions">
          <button type="button" class="as-secondary" disabled={busy} onClick={props.onResetLevels}>
            Сбросить уровни
          </button>
          <button type="button" class="as-secondary" disabled={busy} onClick={props.onRefresh}>
            Обновить устройства
          </button>
          <button type="button" class="as-primary" disabled={busy} onClick={close}>
            Готово
          </button>
        </div>
      </div>
    </div>
  );
}
