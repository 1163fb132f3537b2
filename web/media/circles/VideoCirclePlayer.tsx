// The round player of a video circle: its poster until played, then the
// video through the page's one video lease, after the probe agreed with the
// circle's record. One medium plays at a time page-wide.
import "./circles.css";
import { useEffect, useRef, useState } from "preact/hooks";
import { isAbortError } from "../../net/abort.ts";
import type { VideoCircleMeta, VideoCircleRef } from "../../net/relay/records.ts";
import { AccountGuard, TokenStore } from "../../net/tokens.ts";
import { openVideoLease, type VideoLease } from "../video/lease.ts";
import { prepareVideoUrl } from "../video/prepare.ts";
import { probeVideo } from "../video/probe.ts";
import { fetchCircleMedia } from "./api.ts";
import { CIRCLE_SIDE, CIRCLE_TEXTS, DURATION_TOLERANCE_MS, PLAY_PREPARE_MS } from "./limits.ts";
import { announcePlayback, onOtherPlayback } from "./playback.ts";
import { posterQueue } from "./posterQueue.ts";

export interface VideoCirclePlayerProps {
  /** The server's circle: its reference and record. */
  source?: { ref: VideoCircleRef; meta: VideoCircleMeta } | null;
  /** The composer's unsent recording and its drawn poster. */
  local?: { file: Blob; durationMs: number; posterUrl: string | null } | null;
  /** Message circles must be 512 x 512. */
  strict?: boolean;
}

let players = 0;

const secondsText = (ms: number) => `${Math.ceil(ms / 1000)} с`;

function failureText(error: unknown): string {
  if (error instanceof Error && /[А-Яа-яЁё]/.test(error.message) && !(error instanceof DOMException)) return error.message;
  return CIRCLE_TEXTS.playFailed;
}

function posterKey(ref: VideoCircleRef): string {
  return ref.kind === "attachment" ? `a:${ref.id}` : ref.kind === "retained" ? `r:${ref.binding_id}` : `s:${ref.scheduled_id}:${ref.binding_id}`;
}

export function VideoCirclePlayer({ source = null, local = null, strict = source !== null }: VideoCirclePlayerProps) {
  const [identity] = useState(() => `circle:${++players}:${crypto.randomUUID()}`);
  const root = useRef<HTMLDivElement>(null);
  const video = useRef<HTMLVideoElement>(null);
  const [phase, setPhase] = useState<"idle" | "preparing" | "playing">("idle");
  const [url, setUrl] = useState<string | null>(null);
  const [error, setError] = useState("");
  const [poster, setPoster] = useState<string | null>(null);
  const [inView, setInView] = useState(false);
  const run = useRef<{ generation: number; controller: AbortController | null; lease: VideoLease | null }>({ generation: 0, controller: null, lease: null });
  const durationMs = source ? source.meta.duration_ms : (local?.durationMs ?? 0);

  const stop = () => {
    const r = run.current;
    r.generation++;
    r.controller?.abort();
    r.controller = null;
    const lease = r.lease;
    r.lease = null;
    lease?.release();
    setUrl(null);
    setPhase("idle");
  };

  // Seen or not: posters load only in view, and playback stops out of it.
  useEffect(() => {
    const el = root.current;
    if (!el || typeof IntersectionObserver !== "function") return setInView(true);
    const observer = new IntersectionObserver((entries) => setInView(entries.some((e) => e.isIntersecting)));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    if (!inView && phase !== "idle") stop();
  }, [inView]);

  // Keyed by the circle, not the record object, so a re-render never restarts the load.
  const key = source ? posterKey(source.ref) : null;
  const latestSource = useRef(source);
  latestSource.current = source;
  useEffect(() => {
    const current = latestSource.current;
    if (!current || !key || !inView || poster) return;
    const controller = new AbortController();
    const { ref, meta } = current;
    posterQueue.request(key, (signal) => fetchCircleMedia(ref, meta, "poster", { signal }), controller.signal).then(
      (link) => !controller.signal.aborted && setPoster(link),
      () => {},
    );
    return () => controller.abort();
  }, [key, inView, poster]);

  // The automatic stops.
  useEffect(() => {
    const onHidden = () => document.visibilityState === "hidden" && stop();
    document.addEventListener("visibilitychange", onHidden);
    window.addEventListener("pagehide", stop);
    const offToken = TokenStore.subscribe(stop);
    const offOther = onOtherPlayback(identity, stop);
    return () => {
      document.removeEventListener("visibilitychange", onHidden);
      window.removeEventListener("pagehide", stop);
      offToken();
      offOther();
      stop();
    };
  }, []);

  const play = async () => {
    if (phase !== "idle") return stop();
    announcePlayback(identity);
    stop();
    const r = run.current;
    const generation = r.generation;
    const snapshot = AccountGuard.snapshot();
    const counts = () => r.generation === generation && AccountGuard.isCurrent(snapshot);
    const controller = new AbortController();
    r.controller = controller;
    const timer = setTimeout(() => controller.abort(), PLAY_PREPARE_MS);
    setError("");
    setPhase("preparing");
    try {
      const blob = local ? local.file : await fetchCircleMedia(source!.ref, source!.meta, "video", { signal: controller.signal, deadlineMs: PLAY_PREPARE_MS });
      if (!counts()) return;
      const info = await probeVideo(blob, controller.signal);
      if (!counts()) return;
      if (!info) throw new Error(CIRCLE_TEXTS.playFailed);
      if (strict && (info.width !== CIRCLE_SIDE || info.height !== CIRCLE_SIDE)) throw new Error(CIRCLE_TEXTS.mismatch);
      if (Math.abs(info.duration * 1000 - durationMs) > DURATION_TOLERANCE_MS) throw new Error(CIRCLE_TEXTS.mismatch);
      const lease = openVideoLease(() => {
        if (run.current.lease === lease) stop();
      });
      r.lease = lease;
      const link = await prepareVideoUrl(blob, info, lease, true);
      if (!counts()) return;
      setUrl(link);
    } catch (failure) {
      if (!counts()) return;
      stop();
      if (!isAbortError(failure) || !controller.signal.aborted) setError(failureText(failure));
      else setError(CIRCLE_TEXTS.playFailed);
    } finally {
      clearTimeout(timer);
      if (r.controller === controller) r.controller = null;
    }
  };

  // The element exists once the URL does; it plays as soon as it can.
  useEffect(() => {
    const el = video.current;
    const lease = run.current.lease;
    if (!url || !el || !lease) return;
    lease.register(el);
    const generation = run.current.generation;
    el.src = url;
    el.play().then(
      () => run.current.generation === generation && setPhase("playing"),
      (failure: unknown) => {
        if (run.current.generation !== generation) return;
        stop();
        setError(failure instanceof DOMException && failure.name === "NotAllowedError" ? CIRCLE_TEXTS.autoplay : CIRCLE_TEXTS.playFailed);
      },
    );
    return () => lease.unregister(el);
  }, [url]);

  const checkMetadata = () => {
    const el = video.current;
    if (!el) return;
    const ok = el.duration >= 1 && el.duration <= 60 && (!strict || (el.videoWidth === CIRCLE_SIDE && el.videoHeight === CIRCLE_SIDE));
    if (!ok) {
      stop();
      setError(CIRCLE_TEXTS.mismatch);
    }
  };

  const localPoster = local?.posterUrl ?? null;
  const shownPoster = localPoster ?? poster;
  const label = phase === "preparing" ? "Подготовка…" : phase === "playing" ? "Стоп" : "Воспроизвести";
  return (
    <div class="video-circle" ref={root} data-phase={phase}>
      <div class="video-circle-frame">
        {url ? (
          <video ref={video} playsInline preload="metadata" onLoadedMetadata={checkMetadata} onEnded={stop} onError={() => (stop(), setError(CIRCLE_TEXTS.playFailed))} />
        ) : shownPoster ? (
          <img src={shownPoster} alt="Видеосообщение" />
        ) : (
          <span class="video-circle-placeholder">Видеосообщение</span>
        )}
        <button type="button" class="video-circle-play" aria-label={label} title={label} onClick={() => void play()}>
          {label}
        </button>
      </div>
      <span class="video-circle-duration">{secondsText(durationMs)}</span>
      {error && (
        <p class="video-circle-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
