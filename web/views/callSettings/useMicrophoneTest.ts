// The dialog's live microphone check: its own capture of the chosen input with the
// chosen processing, read by an analyser every frame. It never touches the call.
import { useEffect, useRef, useState } from "preact/hooks";
import type { AudioProcessing } from "../../calls";
import { meterStep, meterTarget, meterWidth, rms, type Applied } from "./audioMath";

export const MIC_TEST_DENIED = "Нет доступа к микрофону";
export const MIC_TEST_FAILED = "Не удалось открыть микрофон для проверки";
export const MIC_TEST_LINE = "Локальный анализ · реальный уровень сигнала";

export interface AppliedProcessing {
  noiseSuppression: Applied;
  echoCancellation: Applied;
  autoGainControl: Applied;
}

const UNKNOWN: AppliedProcessing = { noiseSuppression: null, echoCancellation: null, autoGainControl: null };

const reported = (value: unknown): Applied => (typeof value === "boolean" ? value : null);

/**
 * Runs while mounted and restarts on another input or processing. The level is
 * drawn straight into `meter` (width and value) so that a frame renders nothing.
 */
export function useMicrophoneTest(
  inputId: string,
  processing: AudioProcessing,
  gain: number,
  meter: { current: HTMLElement | null },
): { error: string | null; applied: AppliedProcessing } {
  const [error, setError] = useState<string | null>(null);
  const [applied, setApplied] = useState<AppliedProcessing>(UNKNOWN);
  const gainRef = useRef(gain);
  gainRef.current = gain;

  useEffect(() => {
    let stopped = false;
    let frame = 0;
    let stream: MediaStream | null = null;
    let context: AudioContext | null = null;
    let level = 0;
    setError(null);
    setApplied(UNKNOWN);
    const draw = () => {
      const el = meter.current;
      if (!el) return;
      el.style.width = `${meterWidth(level)}%`;
      el.parentElement?.setAttribute("aria-valuenow", String(Math.round(level * 100)));
    };
    level = 0;
    draw();
    void (async () => {
      try {
        stream = await navigator.mediaDevices.getUserMedia({
          audio: {
            ...(inputId ? { deviceId: { exact: inputId } } : {}),
            noiseSuppression: processing.noiseSuppression,
            echoCancellation: processing.echoCancellation,
            autoGainControl: processing.autoGainControl,
          },
          video: false,
        });
        if (stopped) {
          stream.getTracks().forEach((t) => t.stop());
          return;
        }
        const track = stream.getAudioTracks()[0];
        const settings = (track?.getSettings?.() ?? {}) as Record<string, unknown>;
        setApplied({
          noiseSuppression: reported(settings.noiseSuppression),
          echoCancellation: reported(settings.echoCancellation),
          autoGainControl: reported(settings.autoGainControl),
        });
        context = new AudioContext({ latencyHint: "interactive" });
        const analyser = context.createAnalyser();
        analyser.fftSize = 256;
        analyser.smoothingTimeConstant = 0.12;
        context.createMediaStreamSource(stream).connect(analyser);
        const samples = new Float32Array(analyser.fftSize);
        const tick = () => {
          if (stopped) return;
          analyser.getFloatTimeDomainData(samples);
          level = meterStep(level, meterTarget(rms(samples), gainRef.current));
          draw();
          frame = requestAnimationFrame(tick);
        };
        frame = requestAnimationFrame(tick);
      } catch (e) {
        if (stopped) return;
        setError((e as { name?: unknown } | null)?.name === "NotAllowedError" ? MIC_TEST_DENIED : MIC_TEST_FAILED);
      }
    })();
    return () => {
      stopped = true;
      cancelAnimationFrame(frame);
      stream?.getTracks().forEach((t) => t.stop());
      void context?.close().catch(() => undefined);
    };
  }, [inputId, processing.noiseSuppression, processing.echoCancellation, processing.autoGainControl]);

  return { error, applied };
}
