// The island: a pearl on the rail that opens a panel with the call (speaker,
// microphone, hang-up, seats, the transfer), the unread shortcut and the
// background music.
import "./island.css";
import { Bell, Mic, MicOff, Music, PhoneOff, Snowflake } from "lucide-preact";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import type { UserRecord } from "../../net";
import type { DirectUnreadSignal } from "../../workspace/socialEvents";
import { readZv, writeZv } from "../../shell/season/storage";
import { useSeason } from "../../shell/season/useSeason";
import { inboxFromDetail } from "../../shell/indicator";
import { useWorkspaceCallsContext } from "../calls/useWorkspaceCalls";
import type { CallEngineState } from "../calls/engine";
import { SeatsPanel } from "./SeatsPanel";
import { DEFAULT_MUSIC_VOLUME, musicLevel, Synth, TRACKS } from "./synth";
import { CallTransfer, CANCEL_BUTTON, OFFER_BUTTON, OFFER_HINT, PROMPT_TEXT, PROMPT_TITLE, type TransferView } from "./transfer";

export const PLAY_FAILED = "Не удалось воспроизвести звук на этом устройстве";

export interface IslandProps {
  user: UserRecord;
  /** Sum of the community channels' unread counts. */
  unread: number;
  unreadSignal?: DirectUnreadSignal | null;
  /** Opens a conversation with unread messages, else the first unread channel, else the notification settings. */
  inbox(conversationId: string | null): void;
  /** Joins a call moved to this device; rejects with its text. */
  resume(kind: "direct" | "voice", target: string): Promise<void>;
}

export const countText = (n: number) => (n > 99 ? "99+" : String(n));

function useZvSetting(name: string, fallback: string): string {
  const [value, setValue] = useState(() => readZv(name, fallback));
  useEffect(() => {
    const changed = () => setValue(readZv(name, fallback));
    window.addEventListener("zv:studio", changed);
    window.addEventListener("storage", changed);
    return () => {
      window.removeEventListener("zv:studio", changed);
      window.removeEventListener("storage", changed);
    };
  }, [name]);
  return value;
}

/** Conversations of this account with unread messages, from "zv:inbox" and the social signal. */
function useDirectUnread(accountId: string, signal: DirectUnreadSignal | null | undefined): Map<string, boolean> {
  const [map, setMap] = useState<Map<string, boolean>>(() => new Map());
  useEffect(() => {
    const onInbox = (e: Event) => {
      const next = inboxFromDetail((e as CustomEvent).detail, accountId);
      if (next) setMap(next);
    };
    window.addEventListener("zv:inbox", onInbox);
    return () => window.removeEventListener("zv:inbox", onInbox);
  }, [accountId]);
  useEffect(() => {
    if (!signal) return;
    setMap((m) => new Map(m).set(signal.conversationId, signal.unreadCount > 0));
  }, [signal]);
  return map;
}

function useTransfer(state: CallEngineState | null, resume: IslandProps["resume"]): { transfer: CallTransfer; view: TransferView } {
  const latest = useRef(resume);
  latest.current = resume;
  const transfer = useMemo(() => new CallTransfer({ resume: (k, t) => latest.current(k, t) }), []);
  const [view, setView] = useState(transfer.view);
  useEffect(() => {
    const off = transfer.subscribe(setView);
    const refresh = () => void transfer.refresh();
    window.addEventListener("zv:transfer", refresh);
    window.addEventListener("zanvo:thread-resync", refresh);
    window.addEventListener("focus", refresh);
    document.addEventListener("visibilitychange", refresh);
    refresh();
    return () => {
      off();
      window.removeEventListener("zv:transfer", refresh);
      window.removeEventListener("zanvo:thread-resync", refresh);
      window.removeEventListener("focus", refresh);
      document.removeEventListener("visibilitychange", refresh);
      transfer.dispose();
    };
  }, [transfer]);
  const s = state;
  useEffect(() => {
    transfer.update({ connected: s?.connected === true, connecting: s?.connecting === true, reconnecting: s?.reconnecting === true, channelId: s?.channelId ?? null });
  }, [s?.connected, s?.connecting, s?.reconnecting, s?.channelId]);
  return { transfer, view };
}

export function Island(props: IslandProps) {
  const shown = useZvSetting("island", "1") === "1";
  if (!shown) return null;
  return <IslandShown {...props} />;
}

function IslandShown(props: IslandProps) {
  const calls = useWorkspaceCallsContext();
  const state = calls?.state ?? null;
  const inCall = state !== null && (state.connected || state.connecting);
  const side = useZvSetting("island.side", "right") === "left" ? "left" : "right";
  const season = useSeason();
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const direct = useDirectUnread(props.user.id, props.unreadSignal);
  const directCount = [...direct.values()].filter(Boolean).length;
  const unread = Math.max(0, props.unread) + directCount;
  const { transfer, view } = useTransfer(state, props.resume);

  // Music.
  const [trackIndex, setTrackIndex] = useState(0);
  const [volume, setVolume] = useState(DEFAULT_MUSIC_VOLUME);
  const [playing, setPlaying] = useState(false);
  const [musicError, setMusicError] = useState<string | null>(null);
  const [ownFile, setOwnFile] = useState<{ name: string; url: string } | null>(null);
  const synth = useRef<Synth | null>(null);
  const element = useRef<HTMLAudioElement | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const otherSpeaking = state?.participants.some((p) => !p.isLocal && p.isSpeaking) === true;
  const level = musicLevel(volume, state?.deafened === true, otherSpeaking);

  const stopMusic = () => {
    synth.current?.stop();
    synth.current = null;
    element.current?.pause();
    setPlaying(false);
  };
  useEffect(
    () => () => {
      synth.current?.stop();
      element.current?.pause();
      element.current = null;
    },
    [],
  );
  useEffect(() => () => void (ownFile && URL.revokeObjectURL(ownFile.url)), [ownFile]);
  useEffect(() => {
    synth.current?.setLevel(level);
    if (element.current) element.current.volume = level;
  }, [level]);

  const playMusic = async (file = ownFile) => {
    setMusicError(null);
    try {
      if (file) {
        const audio = element.current ?? new Audio();
        element.current = audio;
        audio.src = file.url;
        audio.loop = true;
        audio.volume = level;
        await audio.play();
      } else {
        const next = new Synth(TRACKS[trackIndex]!, level);
        synth.current = next;
        await next.start();
        if (synth.current !== next) return next.stop();
      }
      setPlaying(true);
    } catch {
      synth.current = null;
      setMusicError(PLAY_FAILED);
      setPlaying(false);
    }
  };

  useEffect(() => {
    if (!open) return;
    const outside = (e: PointerEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    const escape = (e: KeyboardEvent) => {
      if (e.key === "Escape") setOpen(false);
    };
    document.addEventListener("pointerdown", outside, true);
    document.addEventListener("keydown", escape);
    return () => {
      document.removeEventListener("pointerdown", outside, true);
      document.removeEventListener("keydown", escape);
    };
  }, [open]);

  const speaker = state?.participants.find((p) => p.isSpeaking && !p.isLocal) ?? state?.participants.find((p) => p.isSpeaking);
  const bars = playing || otherSpeaking;
  const mark = inCall ? (state!.muted ? <MicOff size={18} /> : <Mic size={18} />) : playing ? <Music size={18} /> : season ? <Snowflake size={18} /> : <img src="./zanvo-chat-v4-192.png" alt="" width={20} height={20} />;
  const trackName = ownFile ? ownFile.name : TRACKS[trackIndex]!.name;

  return (
    <div class={"zv-island side-" + side} ref={box}>
      <button type="button" class={"zv-island-pearl" + (inCall ? " in-call" : "")} aria-label="Zanvo Island" aria-expanded={open} onClick={() => setOpen(!open)}>
        <span class="zv-island-mark" aria-hidden="true">
          {mark}
        </span>
        {bars && (
          <span class="zv-island-bars" aria-hidden="true">
            <i />
            <i />
            <i />
          </span>
        )}
        {unread > 0 && <span class="zv-island-count">{countText(unread)}</span>}
      </button>
      {view.prompt && (
        <div class="zv-island-prompt" role="alertdialog" aria-label={PROMPT_TITLE}>
          <strong>{PROMPT_TITLE}</strong>
          <p>{PROMPT_TEXT}</p>
          {view.promptError && <p class="zv-island-error">{view.promptError}</p>}
          <div class="zv-island-row">
            <button type="button" class="zv-island-primary" disabled={view.claiming} onClick={() => void transfer.claim()}>
              Продолжить здесь
            </button>
            <button type="button" disabled={view.claiming} onClick={() => transfer.decline()}>
              Отклонить
            </button>
          </div>
        </div>
      )}
      {open && (
        <section class="zv-island-panel" role="dialog" aria-label="Панель Island">
          <header class="zv-island-head">
            <strong> Zanvo Island</strong>
            <button type="button" onClick={() => writeZv("island.side", side === "left" ? "right" : "left")}>
              Переместить панель
            </button>
            <button
              type="button"
              onClick={() => {
                stopMusic();
                writeZv("island", "0");
              }}
            >
              Свернуть Island
            </button>
          </header>
          {inCall && calls && state && (
            <div class="zv-island-call">
              <p class="zv-island-speaker">{"Говорит " + (speaker?.name ?? state.channelName ?? "")}</p>
              <div class="zv-island-row">
                <button type="button" aria-pressed={state.muted} onClick={() => void Promise.resolve(calls.engine.toggleMute()).catch(() => {})}>
                  {state.muted ? "Включить" : "Выключить"}
                </button>
                <button type="button" class="zv-island-danger" onClick={() => calls.hangUp()}>
                  <PhoneOff size={14} aria-hidden="true" /> Завершить звонок
                </button>
              </div>
              <SeatsPanel participants={state.participants} />
              <div class="zv-island-transfer">
                <button type="button" disabled={view.busy || !state.connected} onClick={() => void transfer.toggle()}>
                  {view.sent ? CANCEL_BUTTON : OFFER_BUTTON}
                </button>
                {view.sent && <p class="zv-island-hint">{OFFER_HINT}</p>}
              </div>
            </div>
          )}
          {view.error && <p class="zv-island-error">{view.error}</p>}
          <button type="button" class="zv-island-inbox" onClick={() => props.inbox([...direct].find(([, u]) => u)?.[0] ?? null)}>
            <Bell size={14} aria-hidden="true" /> {unread > 0 ? "Непрочитанных · " + countText(unread) : "Настройки уведомлений"}
          </button>
          <div class="zv-island-music">
            <div class="zv-island-track">
              <strong>{trackName}</strong>
              <small>Только для вас</small>
            </div>
            <div class="zv-island-row">
              {TRACKS.map((t, i) => (
                <button
                  type="button"
                  aria-pressed={!ownFile && i === trackIndex}
                  onClick={() => {
                    stopMusic();
                    setOwnFile(null);
                    setTrackIndex(i);
                  }}
                >
                  {t.name}
                </button>
              ))}
            </div>
            <div class="zv-island-row">
              <button type="button" class="zv-island-primary" onClick={() => (playing ? stopMusic() : void playMusic())}>
                {playing ? "Остановить музыку" : "Воспроизвести музыку"}
              </button>
              <button type="button" onClick={() => fileInput.current?.click()}>
                Открыть свой трек
              </button>
              <input
                ref={fileInput}
                type="file"
                accept="audio/*"
                hidden
                onChange={(e) => {
                  const file = (e.currentTarget as HTMLInputElement).files?.[0];
                  (e.currentTarget as HTMLInputElement).value = "";
                  if (!file) return;
                  stopMusic();
                  const own = { name: file.name, url: URL.createObjectURL(file) };
                  setOwnFile(own);
                  void playMusic(own);
                }}
              />
            </div>
            <label class="zv-island-volume">
              Громкость музыки
              <input type="range" min={0} max={1} step={0.01} value={volume} onInput={(e) => setVolume(Number((e.currentTarget as HTMLInputElement).value))} />
            </label>
            {musicError && <p class="zv-island-error">{musicError}</p>}
          </div>
        </section>
      )}
    </div>
  );
}
