// The workspace's call duties around the one engine: starting and ending
// calls with the call request counter, the call sounds, "zanvo:call-active"
// and the mini window's record, and the mini window's actions.
import { ApiClient, chatOrigin, isUuid, type CallTokenAnswer } from "../../net";
import type { SoundName } from "../../media/sounds";
import { desktopBridge, type BridgeCall, type DesktopBridge } from "../../shell/bridge";
import { isDesktopPage, isDesktopShell, onControlWord } from "../../shell/host";
import { callActive, DEFAULT_SCREEN_PRESET, type CallControls, type CallEngineState } from "./engine";
import type { PushToTalkBridge } from "./pushToTalk";

export const CALLS_UNSUPPORTED = "Встроенный браузер не поддерживает звонки. Откройте веб-версию чата и войдите в аккаунт.";
export const UNAVAILABLE = "Недоступно";
export const INVITE_GONE = "Приглашение больше недоступно";
export const FALLBACK_CALL_NAME = "Звонок";
export const PERSONAL_CALL_NAME = "Личный звонок";
export const FALLBACK_ROOM_NAME = "Голосовая комната";
export const SHARE_FORBIDDEN = "Ваша роль не разрешает демонстрацию экрана";

/** A call start refused because this page cannot run calls; the view offers the web version. */
export class CallsUnsupportedError extends Error {
  readonly link: string;
  constructor(link: string) {
    super(CALLS_UNSUPPORTED);
    this.name = "CallsUnsupportedError";
    this.link = link;
  }
}

/** A start that a newer call request replaced: nothing to show. */
export class CallSupersededError extends Error {
  constructor() {
    super("Звонок отменён");
    this.name = "AbortError";
  }
}

export interface CallWiringOptions {
  engine: CallControls;
  playSound(name: SoundName): void;
  directCallToken?(conversationId: string, notify: boolean): Promise<CallTokenAnswer>;
  voiceToken?(channelId: string): Promise<CallTokenAnswer>;
  win?: Window;
  /** The shell's bridge; `desktopBridge()` when not given. */
  bridge?: DesktopBridge | null;
}

// The resume target: a 36-character id of hex digits and hyphens.
const RESUME_ID = /^[0-9a-fA-F-]{36}$/;

function sameParticipants(a: BridgeCall | null, b: BridgeCall | null): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

/** What the mini window and the rail's call tools see of the call. */
export function bridgeCall(s: CallEngineState): BridgeCall | null {
  if (!s.connected) return null;
  return {
    connected: true,
    name: s.channelName || FALLBACK_CALL_NAME,
    muted: s.muted,
    participants: s.participants.map((p) => ({ name: p.name, speaking: p.isSpeaking })),
  };
}

export class CallWiring {
  readonly engine: CallControls;
  readonly #options: CallWiringOptions;
  readonly #win: Window;
  #request = 0;
  #last: CallEngineState;
  #lastActive = false;
  #sent: BridgeCall | null = null;
  #sentOnce = false;
  #offEngine: (() => void) | null = null;
  #offMini: (() => void) | null = null;
  #disposed = false;
  /** The participant whose stream to show once joined (cleared on hang-up). */
  pendingWatch: string | null = null;

  constructor(options: CallWiringOptions) {
    this.#options = options;
    this.engine = options.engine;
    this.#win = options.win ?? window;
    this.#last = this.engine.state;
  }

  start(): void {
    this.#offEngine = this.engine.subscribe(() => this.#changed());
    this.#changed();
  }

  /** Leaves the call and tells the shell there is none. */
  dispose(): void {
    if (this.#disposed) return;
    this.#disposed = true;
    this.#offEngine?.();
    this.#offMini?.();
    this.#offMini = null;
    const bridge = this.#bridge();
    if (bridge) void bridge.updateMiniCall(null);
    if (this.#lastActive && isDesktopShell(this.#win)) this.#fireActive(false);
    void Promise.resolve(this.engine.disconnect()).catch(() => {});
  }

  #bridge(): DesktopBridge | null {
    return this.#options.bridge !== undefined ? this.#options.bridge : desktopBridge(this.#win);
  }

  /** The shell's bridge as push-to-talk needs it, with the "mic" and "deafen" words. */
  pushToTalkBridge(): PushToTalkBridge | null {
    const bridge = this.#bridge();
    if (!bridge) return null;
    return {
      configurePushToTalk: (key, enabled, connected) => bridge.configurePushToTalk(key, enabled, connected),
      onPushToTalkState: (cb) => bridge.onPushToTalkState(cb),
      onControlWord: (cb) => onControlWord(cb, this.#win),
    };
  }

  #fireActive(active: boolean): void {
    this.#win.dispatchEvent(new CustomEvent("zanvo:call-active", { detail: active }));
  }

  #changed(): void {
    if (this.#disposed) return;
    const s = this.engine.state;
    const was = this.#last;
    this.#last = s;
    if (s.connected && !was.connected) this.#options.playSound("connect");
    if (!s.connected && was.connected) this.#options.playSound("disconnect");
    if (s.screenSharing && !was.screenSharing) this.#options.playSound("share-start");
    if (!s.screenSharing && was.screenSharing) this.#options.playSound("share-stop");
    const active = callActive(s);
    if (active !== this.#lastActive) {
      this.#lastActive = active;
      if (isDesktopShell(this.#win)) this.#fireActive(active);
    }
    this.#feedMini(s);
  }

  // The mini window gets every change of the call's connection, name, mute
  // state or participants, and null once when the call is no longer connected.
  #feedMini(s: CallEngineState): void {
    const bridge = this.#bridge();
    if (!bridge) return;
    const call = bridgeCall(s);
    if (this.#sentOnce && sameParticipants(call, this.#sent)) return;
    if (!this.#sentOnce && call === null) return;
    this.#sentOnce = true;
    this.#sent = call;
    void bridge.updateMiniCall(call);
    if (call && !this.#offMini) {
      this.#offMini = bridge.onMiniCallAction((action) => {
        if (action === "mute") void Promise.resolve(this.engine.toggleMute()).catch(() => {});
        else this.hangUp();
      });
    } else if (!call && this.#offMini) {
      this.#offMini();
      this.#offMini = null;
    }
  }

  #refuseUnsupported(): void {
    if (isDesktopPage(this.#win) && typeof (this.#win as unknown as { RTCPeerConnection?: unknown }).RTCPeerConnection !== "function") {
      throw new CallsUnsupportedError(chatOrigin);
    }
  }

  #isCurrent(request: number): boolean {
    return !this.#disposed && request === this.#request;
  }

  /** Joins a voice channel; the channel's own join button publishes the microphone. */
  async joinChannel(channelId: string, name: string, publishMicrophone = true): Promise<void> {
    const request = ++this.#request;
    this.#refuseUnsupported();
    await this.engine.connect(channelId, name, null, { publishMicrophone });
    if (!this.#isCurrent(request)) throw new CallSupersededError();
  }

  /** A personal call from a conversation: its call token, then the join. */
  async startPersonal(conversationId: string, name: string, notify: boolean): Promise<void> {
    const request = ++this.#request;
    this.#refuseUnsupported();
    const fetchToken = this.#options.directCallToken ?? ((id, n) => ApiClient.directCallToken(id, n));
    const token = await fetchToken(conversationId, notify);
    if (!this.#isCurrent(request)) throw new CallSupersededError();
    await this.engine.connect("direct:" + conversationId, name, token);
    if (!this.#isCurrent(request)) throw new CallSupersededError();
  }

  /** A call moved to this device (the island): never over a running call. */
  async resume(kind: "direct" | "channel", target: string, channelName: string | null, clearIncoming: () => void): Promise<void> {
    const s = this.engine.state;
    if (s.connecting || s.connected || !RESUME_ID.test(target) || !isUuid(target)) throw new Error(UNAVAILABLE);
    const request = ++this.#request;
    this.#refuseUnsupported();
    let token: CallTokenAnswer;
    if (kind === "direct") {
      const fetchToken = this.#options.directCallToken ?? ((id, n) => ApiClient.directCallToken(id, n));
      token = await fetchToken(target, false);
      if (!this.#isCurrent(request)) throw new CallSupersededError();
      clearIncoming();
    } else {
      const fetchToken = this.#options.voiceToken ?? ((id) => ApiClient.voiceToken(id));
      token = await fetchToken(target);
      if (!this.#isCurrent(request)) throw new CallSupersededError();
    }
    const room = kind === "direct" ? "direct:" + target : target;
    const name = kind === "direct" ? PERSONAL_CALL_NAME : channelName || FALLBACK_ROOM_NAME;
    await this.engine.connect(room, name, token, { publishMicrophone: false });
    if (!this.#isCurrent(request)) throw new CallSupersededError();
  }

  hangUp(): void {
    ++this.#request;
    this.pendingWatch = null;
    void Promise.resolve(this.engine.disconnect()).catch(() => {});
  }

  /**
   * The screen-share entry (button, Ctrl+Shift+S): stops a running share;
   * otherwise the system's own picker with the "standard" preset. Returns a
   * refusal text to show, or null.
   */
  async screenShare(canShare: boolean): Promise<string | null> {
    const s = this.engine.state;
    if (!s.connected || s.screenShareBusy) return null;
    if (!s.screenSharing && !canShare) return SHARE_FORBIDDEN;
    await this.engine.toggleScreenShare(s.screenSharing ? undefined : { includeAudio: false, quality: DEFAULT_SCREEN_PRESET }, this.engine.getConnectionGeneration());
    return null;
  }
}
