// Watching together: a clip of the room or the same local file on every
// device, the host's controls, the follower's sync, reactions and view modes.
import { useEffect, useRef, useState } from "preact/hooks";
import { ApiClient, downloadFile, errorText, isAbortError, readMessages } from "../../net";
import { runPreviewTask } from "../../media/preview";
import { openVideoLease, prepareVideoUrl, probeVideo, type VideoLease } from "../../media/video";
import {
  floatingReactions,
  followerSync,
  HOST_RESEND_MS,
  isLocalVideoType,
  LOCAL_VIDEO_TYPE_REFUSED,
  REACTIONS,
  ReactionGate,
  SEEK_STEP_S,
  seekTarget,
  videoFingerprint,
  watchableClips,
  WATCH_CLIP_MAX,
  type WatchClip,
} from "./activity";
import type { RoomActivity } from "./useRoomActivity";

export const WATCH_CHECKING = "Проверяем видео…";
export const WATCH_FORMAT_UNSUPPORTED = "Формат видео не поддерживается";
export const WATCH_OTHER_FILE = "Это другой файл. Выберите то же видео, что и ведущий.";
export const WATCH_OPEN_FAILED = "Не удалось открыть видео";
export const WATCH_AUTOPLAY_REFUSED = "Нажмите «Смотреть вместе», чтобы разрешить воспроизведение";
export const WATCH_INTRO = "Откройте клип из последних 50 сообщений комнаты или выберите одинаковый MP4/WebM на устройствах. Личные файлы не отправляются.";

interface Source {
  url: string;
  fingerprint: string;
  clip: string;
}

export interface WatchPanelProps {
  channelId: string;
  userId: string;
  activity: RoomActivity;
  nameOf(identity: string): string;
  onClose(): void;
  onVideo(loaded: boolean): void;
}

export function WatchPanel(props: WatchPanelProps) {
  const { activity, userId } = props;
  const room = activity.state;
  const watch = room?.watch ?? null;
  const [source, setSource] = useState<Source | null>(null);
  const [checking, setChecking] = useState(false);
  const [error, setError] = useState("");
  const [clips, setClips] = useState<WatchClip[] | null>(null);
  const [optedIn, setOptedIn] = useState(false);
  const [autoplayRefused, setAutoplayRefused] = useState(false);
  const [muted, setMuted] = useState(false);
  const [dim, setDim] = useState(false);
  const [fallbackFull, setFallbackFull] = useState(false);
  const [nativeFull, setNativeFull] = useState(false);
  const [, setTick] = useState(0);
  const video = useRef<HTMLVideoElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const lease = useRef<VideoLease | null>(null);
  const job = useRef(0);
  const gate = useRef(new ReactionGate());
  const latest = useRef({ room, source, optedIn });
  latest.current = { room, source, optedIn };

  const isHost = watch ? watch.host === userId : source !== null;
  const following = watch !== null && !isHost;
  const sameFile = source !== null && watch !== null && watch.fingerprint === source.fingerprint;

  useEffect(() => props.onVideo(source !== null), [source !== null]);
  useEffect(
    () => () => {
      job.current++;
      lease.current?.release();
      props.onVideo(false);
    },
    [],
  );

  // The clips of the room, for the follower only the host's.
  const hostClip = following && watch.clip ? watch.clip : null;
  useEffect(() => {
    let live = true;
    ApiClient.messages(props.channelId).then(
      (raw) => live && setClips(watchableClips(readMessages(raw, "channel"), null)),
      () => live && setClips([]),
    );
    return () => {
      live = false;
    };
  }, [props.channelId]);
  const offered = clips ? (hostClip ? clips.filter((c) => c.id === hostClip) : following ? [] : clips) : [];

  const open = async (file: Blob | null, clip: WatchClip | null) => {
    const mine = ++job.current;
    setError("");
    setChecking(true);
    try {
      lease.current?.release();
      lease.current = null;
      setSource(null);
      if (!clip && (!file || !isLocalVideoType(file.type))) throw new Error(LOCAL_VIDEO_TYPE_REFUSED);
      // The page's one video lease first, then the download and checks in the preview queue.
      const l = openVideoLease(() => {
        if (lease.current === l) {
          lease.current = null;
          setSource(null);
        }
      });
      lease.current = l;
      const ready = await runPreviewTask(l.signal, async (signal) => {
        const blob = clip ? await downloadFile({ id: clip.id }, signal, WATCH_CLIP_MAX) : (file as Blob);
        const fingerprint = await videoFingerprint(blob);
        const w = latest.current.room?.watch ?? null;
        if (w && w.host !== userId && w.fingerprint !== fingerprint) throw new Error(WATCH_OTHER_FILE);
        const info = await probeVideo(blob, signal);
        if (!info) throw new Error(WATCH_FORMAT_UNSUPPORTED);
        return { url: await prepareVideoUrl(blob, info, l), fingerprint };
      });
      if (mine !== job.current || l.released) return;
      setSource({ url: ready.url, fingerprint: ready.fingerprint, clip: clip?.id ?? "" });
    } catch (e) {
      if (mine === job.current && !isAbortError(e)) {
        lease.current?.release();
        lease.current = null;
        setError(errorText(e, WATCH_OPEN_FAILED));
      }
    } finally {
      if (mine === job.current) setChecking(false);
    }
  };

  const v = () => video.current;
  // The lease stops and empties the player when another video takes it.
  useEffect(() => {
    if (source && video.current) lease.current?.register(video.current);
  }, [source]);

  const send = async (playing: boolean, position?: number) => {
    const el = v();
    if (!el || !source) return false;
    const ok = await activity.write({
      kind: "watch",
      clip: source.clip,
      fingerprint: source.fingerprint,
      position: position ?? el.currentTime,
      playing,
      revision: latest.current.room?.watch?.revision ?? 0,
    });
    return ok;
  };

  const toggle = async () => {
    const el = v();
    if (!el) return;
    const playing = !(watch?.playing ?? false) || !watch;
    if (playing) void el.play().catch(() => {});
    else el.pause();
    const ok = await send(playing);
    if (!ok) el.pause();
  };

  const seek = (delta: number) => {
    const el = v();
    if (!el) return;
    el.currentTime = seekTarget(el.currentTime, delta, el.duration);
    void send(!el.paused, el.currentTime);
  };

  const stop = async () => {
    if (watch && (await activity.write({ kind: "stop", revision: watch.revision }))) props.onClose();
  };

  // The host repeats its position; the follower keeps in step.
  useEffect(() => {
    if (!source) return;
    const host = isHost && watch !== null;
    const id = setInterval(
      () => {
        if (host) {
          const el = v();
          if (el) void send(!el.paused);
        } else sync();
      },
      host ? HOST_RESEND_MS : 500,
    );
    return () => clearInterval(id);
  }, [source, isHost, watch !== null, optedIn]);

  const sync = () => {
    const { room: r, source: s, optedIn: on } = latest.current;
    const el = v();
    if (!el || !s || !on || (r?.watch && r.watch.host === userId)) return;
    const d = followerSync(el, r, s.fingerprint, Date.now());
    if (d.seek !== null) el.currentTime = d.seek;
    if (d.play && el.paused) {
      el.play().then(
        () => setAutoplayRefused(false),
        () => setAutoplayRefused(true),
      );
    } else if (!d.play && !el.paused) el.pause();
  };
  useEffect(sync, [room, optedIn, source]);

  // The floating reactions age on screen.
  const floating = sameFile ? floatingReactions(room, Date.now()) : [];
  useEffect(() => {
    if (floating.length === 0) return;
    const id = setTimeout(() => setTick((t) => t + 1), 500);
    return () => clearTimeout(id);
  });

  const react = (emoji: string) => {
    if (!source || !sameFile || !gate.current.take(Date.now())) return;
    void activity.write({ kind: "reaction", emoji, fingerprint: source.fingerprint });
  };

  useEffect(() => {
    const onChange = () => setNativeFull(document.fullscreenElement === box.current && box.current !== null);
    document.addEventListener("fullscreenchange", onChange);
    return () => document.removeEventListener("fullscreenchange", onChange);
  }, []);
  useEffect(() => {
    if (!fallbackFull && !dim) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.stopPropagation();
      if (fallbackFull) setFallbackFull(false);
      else setDim(false);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [fallbackFull, dim]);
  const full = nativeFull || fallbackFull;
  const toggleFull = () => {
    if (full) {
      if (document.fullscreenElement) void document.exitFullscreen().catch(() => {});
      setFallbackFull(false);
      return;
    }
    const el = box.current;
    if (el?.requestFullscreen) el.requestFullscreen().catch(() => setFallbackFull(true));
    else setFallbackFull(true);
  };

  const heading = watch ? (isHost ? "Вы ведёте просмотр" : "Ведущий · " + props.nameOf(watch.host)) : "Совместный просмотр";
  const hostLabel = !watch ? "Начать показ" : watch.playing ? "Пауза для всех" : "Продолжить";

  return (
    <section class={"room-watch" + (dim ? " dim" : "") + (fallbackFull ? " fallback-full" : "")} aria-label="Совместный просмотр" ref={box}>
      <header class="room-watch-head">
        <h3>{heading}</h3>
        <button type="button" class="room-chip" onClick={() => props.onClose()}>
          Выйти
        </button>
      </header>
      {!source && <p class="room-note">{WATCH_INTRO}</p>}
      {!source && (
        <div class="room-watch-pick">
          {offered.map((c) => (
            <button type="button" key={c.id} class="room-chip" disabled={checking} onClick={() => void open(null, c)}>
              {c.filename}
            </button>
          ))}
          <label class="room-chip room-file">
            Выбрать файл
            <input type="file" accept="video/mp4,video/webm" aria-label="Видео с устройства" disabled={checking} onChange={(e) => {
              const input = e.currentTarget;
              const file = input.files?.[0] ?? null;
              input.value = "";
              if (file) void open(file, null);
            }} />
          </label>
        </div>
      )}
      {checking && <p class="room-note" role="status">{WATCH_CHECKING}</p>}
      {error && <p class="room-error" role="alert">{error}</p>}
      {source && (
        <div class="room-watch-stage">
          <video ref={video} src={source.url} playsInline muted={muted} onEnded={() => isHost && watch && void send(false)} />
          <div class="room-reactions" aria-hidden="true">
            {floating.map((r) => (
              <span key={r.id} class="room-reaction" style={{ left: r.left + "%", animationDuration: r.duration + "s" }}>
                {r.emoji}
              </span>
            ))}
          </div>
        </div>
      )}
      {source && (
        <div class="room-watch-tools">
          {isHost ? (
            <>
              <button type="button" class="room-chip" onClick={() => seek(-SEEK_STEP_S)}>−10 с</button>
              <button type="button" class="room-chip primary" disabled={activity.busy} onClick={() => void toggle()}>{hostLabel}</button>
              <button type="button" class="room-chip" onClick={() => seek(SEEK_STEP_S)}>+10 с</button>
              {watch && <button type="button" class="room-chip danger" disabled={activity.busy} onClick={() => void stop()}>Завершить показ</button>}
            </>
          ) : (
            <button type="button" class="room-chip primary" aria-pressed={optedIn} onClick={() => { setOptedIn(true); setAutoplayRefused(false); setTimeout(sync, 0); }}>
              {optedIn ? "Синхронизировано" : "Смотреть вместе"}
            </button>
          )}
          <button type="button" class="room-chip" onClick={() => setMuted(!muted)}>{muted ? "Включить звук видео" : "Выключить звук видео"}</button>
          <button type="button" class="room-chip" onClick={() => setDim(!dim)}>{dim ? "В комнату" : "Кинотеатр"}</button>
          <button type="button" class="room-chip" onClick={toggleFull}>{full ? "Выйти из полноэкранного режима" : "На весь экран"}</button>
        </div>
      )}
      {source && following && autoplayRefused && <p class="room-note">{WATCH_AUTOPLAY_REFUSED}</p>}
      {sameFile && (
        <div class="room-reaction-bar" aria-label="Реакции">
          {REACTIONS.map((e) => (
            <button type="button" key={e} class="room-chip" aria-label={"Реакция " + e} onClick={() => react(e)}>{e}</button>
          ))}
        </div>
      )}
    </section>
  );
}
