// The workspace's call duties as one hook: the engine for the workspace's
// life, its wiring, ping, voice presence, the voice invitation, push-to-talk.
import { createContext } from "preact";
import { useContext, useEffect, useMemo, useRef, useState } from "preact/hooks";
import { CallEngine, loadConference } from "../../calls";
import { CommunityApi, errorText, type ChannelRecord } from "../../net";
import type { SoundName } from "../../media/sounds";
import type { VoiceInvite } from "../../workspace/socialEvents";
import { CallsUnsupportedError, CallWiring, INVITE_GONE } from "./callWiring";
import { DiagnosticsReporter, type DiagnosticsReport } from "./diagnostics";
import type { AudioSettings, CallControls, CallEngineState } from "./engine";
import { PingMonitor } from "./ping";
import { installPushToTalk } from "./pushToTalk";
import { createVoicePlacement } from "../island/spatial";
import { VoicePresencePoller, type VoicePresenceMap } from "./voicePresence";

export const JOIN_FAILED = "Не удалось войти в голосовой канал";

const WATCH_FAILED = "Не удалось открыть трансляцию";

export interface WorkspaceCallsOptions {
  playSound(name: SoundName): void;
  notice(text: string): void;
  /** Selects the invitation's space and channel and leaves home. */
  open(spaceId: string, channelId: string): void;
  /** The selected space's voice channels; null at home. */
  voiceChannels: readonly ChannelRecord[] | null;
  /** The audio settings dialog is open (push-to-talk waits). */
  audioDialogOpen?: boolean;
  /** Tests give a stand-in engine. */
  engine?: CallControls;
  readPresence?(channelId: string): Promise<{ participants: unknown[] }>;
  ping?(): Promise<number>;
  readCommunity?(spaceId: string): Promise<{ channels: readonly ChannelRecord[] }>;
  sendDiagnostics?(report: DiagnosticsReport): Promise<unknown>;
}

export interface WorkspaceCalls {
  engine: CallControls;
  wiring: CallWiring;
  state: CallEngineState;
  audio: AudioSettings;
  ping: number | null;
  voicePresence: VoicePresenceMap;
  invite: VoiceInvite | null;
  /** A start the page cannot make here: the text and the web version's address. */
  unsupported: string | null;
  dismissInvite(): void;
  joinInvite(): Promise<void>;
  receiveInvite(invite: VoiceInvite): void;
  joinChannel(channel: ChannelRecord, publishMicrophone?: boolean): Promise<void>;
  startPersonal(conversationId: string, name: string, notify: boolean): Promise<void>;
  hangUp(): void;
  screenShare(canShare: boolean): void;
  /** The call's channel lets the user share the screen. */
  canShare: boolean;
  notice(text: string): void;
  dismissUnsupported(): void;
  /** "Настройки аудио" is open (push-to-talk and the call shortcuts wait meanwhile). */
  audioSettingsOpen: boolean;
  setAudioSettingsOpen(open: boolean): void;
  /** The participant whose stream to show as soon as it is listed (from the channel list). */
  pendingWatch: string | null;
  /** Watching a member's stream from the channel list: selects the channel, joins it without microphone when needed. */
  watchStream(channel: ChannelRecord, identity: string): Promise<void>;
  /** The pending watch was shown. */
  watchShown(): void;
}

export const WorkspaceCallsContext = createContext<WorkspaceCalls | null>(null);

export function useWorkspaceCallsContext(): WorkspaceCalls | null {
  return useContext(WorkspaceCallsContext);
}

function useEngineState(engine: CallControls): { state: CallEngineState; audio: AudioSettings } {
  const [view, setView] = useState(() => ({ state: engine.state, audio: engine.audio }));
  useEffect(() => {
    setView({ state: engine.state, audio: engine.audio });
    return engine.subscribe((state, audio) => setView({ state, audio }));
  }, [engine]);
  return view;
}

export function useWorkspaceCalls(options: WorkspaceCallsOptions): WorkspaceCalls {
  const latest = useRef(options);
  latest.current = options;
  const engine = useMemo<CallControls>(() => options.engine ?? new CallEngine({ loadConference, placeVoice: createVoicePlacement() }), []);
  const wiring = useMemo(() => new CallWiring({ engine, playSound: (n) => latest.current.playSound(n) }), [engine]);
  const { state, audio } = useEngineState(engine);
  const [ping, setPing] = useState<number | null>(null);
  const [voicePresence, setVoicePresence] = useState<VoicePresenceMap>(() => new Map());
  const [invite, setInvite] = useState<VoiceInvite | null>(null);
  const [unsupported, setUnsupported] = useState<string | null>(null);
  const poller = useRef<VoicePresencePoller | null>(null);
  const [audioSettingsOpen, setAudioSettingsOpen] = useState(false);
  const [pendingWatch, setPendingWatch] = useState<string | null>(null);

  useEffect(() => {
    // The reporter goes before the engine, so the call it closes is still its own.
    const reporter = new DiagnosticsReporter({ collectMetrics: () => engine.collectMetrics(), send: latest.current.sendDiagnostics });
    reporter.update(engine.state);
    const unsubscribe = engine.subscribe((s) => reporter.update(s));
    wiring.start();
    const monitor = new PingMonitor(setPing, latest.current.ping);
    monitor.start();
    poller.current = new VoicePresencePoller({ onChange: setVoicePresence, read: latest.current.readPresence });
    return () => {
      unsubscribe();
      reporter.stop();
      monitor.dispose();
      poller.current?.dispose();
      poller.current = null;
      wiring.dispose();
      (engine as Partial<CallEngine>).dispose?.();
    };
  }, [wiring]);

  const voiceIds = options.voiceChannels?.map((c) => c.id) ?? [];
  useEffect(() => {
    poller.current?.update(voiceIds, options.voiceChannels !== null);
  }, [voiceIds.join(","), options.voiceChannels !== null]);

  const failed = (error: unknown, fallback: string) => {
    if ((error as { name?: unknown } | null)?.name === "AbortError") return;
    if (error instanceof CallsUnsupportedError) {
      setUnsupported(error.link);
      return;
    }
    latest.current.notice(errorText(error, fallback));
  };

  const screenShare = (canShare: boolean) => {
    void wiring.screenShare(canShare).then(
      (refusal) => refusal && latest.current.notice(refusal),
      (e) => failed(e, "Не удалось запустить демонстрацию экрана"),
    );
  };
  const canShareRef = useRef(true);
  canShareRef.current = state.channelId === null || state.channelId.startsWith("direct:") ? true : (options.voiceChannels?.find((c) => c.id === state.channelId)?.permissions?.share_screen !== false);

  // Push-to-talk is renewed only when what it depends on changes, never while someone talks.
  const connected = state.connected;
  const dialogOpen = options.audioDialogOpen === true || audioSettingsOpen;
  useEffect(
    () =>
      installPushToTalk({
        connected,
        dialogOpen,
        inputMode: audio.inputMode,
        pushToTalkKey: audio.pushToTalkKey,
        setPushToTalkActive: (a) => engine.setPushToTalkActive(a),
        setInputMode: (m) => engine.setInputMode(m),
        toggleMute: () => engine.toggleMute(),
        toggleDeafen: () => engine.toggleDeafen(),
        screenShare: () => screenShare(canShareRef.current),
        notice: (text) => latest.current.notice(text),
        bridge: wiring.pushToTalkBridge(),
      }),
    [connected, dialogOpen, audio.inputMode, audio.pushToTalkKey, wiring],
  );

  return {
    engine,
    wiring,
    state,
    audio,
    ping,
    voicePresence,
    invite,
    unsupported,
    dismissInvite: () => setInvite(null),
    dismissUnsupported: () => setUnsupported(null),
    receiveInvite: (next) => setInvite(next),
    joinInvite: async () => {
      const current = invite;
      if (!current) return;
      setInvite(null);
      try {
        const community = await (latest.current.readCommunity ?? ((id: string) => CommunityApi.community(id)))(current.space_id);
        const channel = community.channels.find((c) => c.id === current.channel_id && c.kind === "voice");
        if (!channel) {
          latest.current.notice(INVITE_GONE);
          return;
        }
        latest.current.open(current.space_id, channel.id);
        await wiring.joinChannel(channel.id, channel.name);
      } catch (error) {
        failed(error, INVITE_GONE);
      }
    },
    joinChannel: async (channel, publishMicrophone = true) => {
      try {
        await wiring.joinChannel(channel.id, channel.name, publishMicrophone);
      } catch (error) {
        failed(error, JOIN_FAILED);
      }
    },
    startPersonal: async (conversationId, name, notify) => {
      try {
        await wiring.startPersonal(conversationId, name, notify);
      } catch (error) {
        if (error instanceof CallsUnsupportedError) setUnsupported(error.link);
        if ((error as { name?: unknown } | null)?.name === "AbortError") return;
        // The conversation view shows the failure itself.
        throw error;
      }
    },
    hangUp: () => {
      setPendingWatch(null);
      wiring.hangUp();
    },
    pendingWatch,
    watchStream: async (channel, identity) => {
      latest.current.open(channel.space_id, channel.id);
      wiring.pendingWatch = identity;
      setPendingWatch(identity);
      const s = engine.state;
      if ((s.connected || s.connecting) && s.channelId === channel.id) return;
      try {
        await wiring.joinChannel(channel.id, channel.name, false);
      } catch (error) {
        if (wiring.pendingWatch === identity) {
          wiring.pendingWatch = null;
          setPendingWatch(null);
        }
        failed(error, WATCH_FAILED);
      }
    },
    watchShown: () => {
      wiring.pendingWatch = null;
      setPendingWatch(null);
    },
    screenShare,
    canShare: canShareRef.current,
    notice: (text) => latest.current.notice(text),
    audioSettingsOpen,
    setAudioSettingsOpen,
  };
}
