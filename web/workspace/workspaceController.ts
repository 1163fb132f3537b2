// The signed-in workspace's state and rules: which space, channel or home is
// shown, the social socket and the open channel's session, unread counts
// with their revision, presence, the error banner, notices and the dialogs
// opened from the frame. The component renders `state`.
import {
  AccountGuard,
  ApiClient,
  clearErrorSource,
  CommunityApi,
  EMPTY_ERROR_STATE,
  errorText,
  errorStateFromFailure,
  openSocialSocket,
  ReadRunner,
  readSocialFrame,
  ReconnectingSocket,
  TokenStore,
  type AccountSnapshot,
  type ChannelKind,
  type ChannelRecord,
  type Community,
  type ErrorState,
  type JsonObject,
  type ReadRunnerEnvironment,
  type ReconnectingSocketEnvironment,
  type SocketOpener,
  type SocketStatus,
  type SpaceMember,
  type SpaceRecord,
  type UnreadRecord,
  type UserRecord,
} from "../net";
import { ResumeWatcher } from "../net/resume-watcher";
import { ACTION_FAILED, ChannelSession, type ChannelSessionOptions } from "../views/messages/channelSession";
import { ReadMarker } from "../views/messages/readMarker";
import { chooseChannel, chooseSpace } from "./model";
import type { Notice } from "./Notices";
import {
  effectiveMode,
  presenceUnsupported,
  readOwnPresence,
  readPresence,
  readPresenceMap,
  type OwnPresence,
  type Presence,
  type PresenceMode,
} from "./presence";
import { PeopleApi } from "../views/people/api";
import { openProfileCard } from "../views/people/profileCard";
import { defaultSeams, type WorkspaceSeams } from "./seams";
import type { NavigationTarget } from "./navigation";
import { handleSocialFrame, type DirectUnreadSignal, type IncomingCall } from "./socialEvents";

export const COMMUNITY_RELOAD_QUIET_MS = 150;
export const UNREAD_RELOAD_QUIET_MS = 180;
export const INVITE_COPIED_MS = 3_500;
export const NOTICE_SHOWN_MS = 6_000;

export type PromptKind = "create-space" | "join-space" | "create-text" | "create-voice" | "create-forum";

export interface PromptState {
  readonly kind: PromptKind;
  /** The category a new channel goes into. */
  readonly categoryId?: string | null;
  readonly busy: boolean;
  readonly error: string;
}

export interface WorkspaceState {
  /** The first spaces read has finished. */
  readonly loaded: boolean;
  readonly spaces: readonly SpaceRecord[];
  readonly spaceId: string | null;
  readonly home: boolean;
  /** Channels, members, categories and roles of the selected space once read. */
  readonly community: Community | null;
  readonly channelId: string | null;
  readonly unread: ReadonlyMap<string, UnreadRecord>;
  readonly error: ErrorState;
  readonly notices: readonly Notice[];
  readonly socialStatus: SocketStatus;
  readonly ownPresence: OwnPresence | null;
  readonly presence: ReadonlyMap<string, Presence>;
  readonly presenceSupported: boolean | null;
  readonly incomingCall: IncomingCall | null;
  readonly unreadSignal: DirectUnreadSignal | null;
  /** A conversation home should open (a clicked notification); a new sequence each time. */
  readonly conversationTarget: { id: string; sequence: number } | null;
  /** The conversation home shows, or null. */
  readonly conversationId: string | null;
  /** Grows whenever the social overview should be read again. */
  readonly socialRefresh: number;
  /** The open text channel (kept while home is shown). */
  readonly session: ChannelSession | null;
  readonly inviteCopied: boolean;
  readonly prompt: PromptState | null;
  /** The profile dialog's save. */
  readonly profileSave: { readonly busy: boolean; readonly error: string };
}

type Patch = { -readonly [K in keyof WorkspaceState]?: WorkspaceState[K] };

export interface WorkspaceApi {
  spaces: typeof CommunityApi.spaces;
  community: typeof CommunityApi.community;
  unread: typeof CommunityApi.unread;
  markRead: typeof CommunityApi.markRead;
  createSpace: typeof CommunityApi.createSpace;
  joinSpace: typeof CommunityApi.joinSpace;
  createChannel: typeof CommunityApi.createChannel;
  saveLayout?: typeof CommunityApi.saveLayout;
  presence: typeof CommunityApi.presence;
  /** Optional: the real calls when not given. */
  updateProfile?(fields: JsonObject): Promise<UserRecord>;
  setPresence?: typeof PeopleApi.setPresence;
}

export const PROFILE_SAVE_FAILED = "Не удалось сохранить профиль";

const profileCalls = {
  updateProfile: (fields: JsonObject) => ApiClient.updateProfile(fields),
  setPresence: (mode: PresenceMode, customStatus: string) => PeopleApi.setPresence(mode, customStatus),
};

export interface WorkspaceControllerOptions {
  user: UserRecord;
  seams?: Partial<WorkspaceSeams>;
  api?: WorkspaceApi;
  openSocial?: SocketOpener;
  socketEnv?: ReconnectingSocketEnvironment;
  readEnv?: ReadRunnerEnvironment;
  watch?: (resume: () => void, suspend: () => void) => () => void;
  /** Options for each channel session (tests give fakes). */
  sessionOptions?: Partial<ChannelSessionOptions>;
  clipboard?: () => Clipboard | undefined;
  /** The saved user record, reported upward. */
  onUserUpdated?: (user: UserRecord) => void;
}

const EMPTY_UNREAD: ReadonlyMap<string, UnreadRecord> = new Map();
const EMPTY_PRESENCE: ReadonlyMap<string, Presence> = new Map();

export const COPY_INVITE_FAILED = "Не удалось скопировать код приглашения";
export const CHOOSE_SPACE_FIRST = "Сначала выберите сервер";


export class WorkspaceController {
  #state: WorkspaceState = {
    loaded: false,
    spaces: [],
    spaceId: null,
    home: true,
    community: null,
    channelId: null,
    unread: EMPTY_UNREAD,
    error: EMPTY_ERROR_STATE,
    notices: [],
    socialStatus: "connecting",
    ownPresence: null,
    presence: EMPTY_PRESENCE,
    presenceSupported: null,
    incomingCall: null,
    unreadSignal: null,
    conversationTarget: null,
    conversationId: null,
    socialRefresh: 0,
    session: null,
    inviteCopied: false,
    prompt: null,
    profileSave: { busy: false, error: "" },
  };
  readonly #listeners = new Set<() => void>();
  readonly user: UserRecord;
  readonly seams: WorkspaceSeams;
  readonly marker: ReadMarker;
  readonly #api: WorkspaceApi & typeof profileCalls;
  readonly #options: WorkspaceControllerOptions;
  readonly #account: AccountSnapshot;
  readonly #spacesRunner: ReadRunner;
  readonly #communityRunner: ReadRunner;
  readonly #unreadRunner: ReadRunner;
  #socket: ReconnectingSocket | null = null;
  #unwatch: (() => void) | null = null;
  #unreadRevision = 0;
  #pendingChannel: string | null = null;
  #pendingJump: { channelId: string; messageId: string } | null = null;
  #pendingMention: string | null = null;
  #realtimePresence = new Set<string>();
  #snapshotSeen = false;
  #noticeId = 0;
  readonly #timers = new Set<ReturnType<typeof setTimeout>>();
  #communityTimer: ReturnType<typeof setTimeout> | undefined;
  #unreadTimer: ReturnType<typeof setTimeout> | undefined;
  #inviteTimer: ReturnType<typeof setTimeout> | undefined;
  #started = false;
  #disposed = false;

  readonly #onSocialRefresh = () => this.#state.session?.reopen();
  readonly #onSummaryRefresh = () => this.#state.session?.scheduleReload();

  constructor(options: WorkspaceControllerOptions) {
    this.#options = options;
    this.user = options.user;
    this.seams = { ...defaultSeams, ...options.seams };
    this.#api = { ...profileCalls, ...CommunityApi, ...options.api };
    this.#account = AccountGuard.snapshot();
    this.#spacesRunner = new ReadRunner(options.readEnv);
    this.#communityRunner = new ReadRunner(options.readEnv);
    this.#unreadRunner = new ReadRunner(options.readEnv);
    this.marker = new ReadMarker({
      markRead: (channelId, messageId) => this.#api.markRead(channelId, messageId),
      // An unread answer older than this mark is dropped.
      onBegin: () => (this.#unreadRevision += 1),
      onSuccess: () => {
        this.#unreadRevision += 1;
        this.#loadUnread();
      },
    });
  }

  get state(): WorkspaceState {
    return this.#state;
  }

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  #set(patch: Patch): void {
    if (this.#disposed) return;
    this.#state = { ...this.#state, ...patch };
    for (const listener of [...this.#listeners]) listener();
  }

  #current(): boolean {
    return !this.#disposed && AccountGuard.isCurrent(this.#account);
  }

  #later(fn: () => void, ms: number): ReturnType<typeof setTimeout> {
    const timer = setTimeout(() => {
      this.#timers.delete(timer);
      fn();
    }, ms);
    this.#timers.add(timer);
    return timer;
  }

  /** The selected channel's record, when the community is read. */
  get channel(): ChannelRecord | null {
    const { community, channelId } = this.#state;
    return community?.channels.find((c) => c.id === channelId) ?? null;
  }

  get space(): SpaceRecord | null {
    return this.#state.spaces.find((s) => s.id === this.#state.spaceId) ?? null;
  }

  /** The signed-in user's own membership in the selected space. */
  get ownMember(): SpaceMember | undefined {
    return this.#state.community?.members.find((m) => m.user.id === this.user.id);
  }

  // ---- lifetime ----

  start(): void {
    if (this.#started || this.#disposed) return;
    this.#started = true;
    this.#loadSpaces();
    this.#loadUnread();
    this.#loadPresence();
    this.#openSocial();
    const watch = this.#options.watch ?? ((resume, suspend) => ResumeWatcher(resume, suspend));
    this.#unwatch = watch(
      () => {
        this.#loadSpaces(true);
        this.#loadCommunity();
        this.#loadUnread();
      },
      () => {},
    );
    window.addEventListener("zanvo:social-refresh", this.#onSocialRefresh);
    window.addEventListener("zanvo:thread-summary-refresh", this.#onSummaryRefresh);
  }

  dispose(): void {
    if (this.#disposed) return;
    this.#socket?.close();
    this.#state.session?.dispose();
    this.#disposed = true;
    this.#spacesRunner.invalidate();
    this.#communityRunner.invalidate();
    this.#unreadRunner.invalidate();
    this.marker.dispose();
    this.#unwatch?.();
    for (const timer of this.#timers) clearTimeout(timer);
    clearTimeout(this.#communityTimer);
    clearTimeout(this.#unreadTimer);
    clearTimeout(this.#inviteTimer);
    window.removeEventListener("zanvo:social-refresh", this.#onSocialRefresh);
    window.removeEventListener("zanvo:thread-summary-refresh", this.#onSummaryRefresh);
    this.#listeners.clear();
  }

  // ---- the error banner and notices ----

  #report(source: string | null, error: unknown): void {
    if (this.#current()) this.#set({ error: errorStateFromFailure(this.#state.error, error, source) });
  }

  #clear(source: string): void {
    const error = clearErrorSource(this.#state.error, source);
    if (error !== this.#state.error) this.#set({ error });
  }

  showError(text: string): void {
    this.#set({ error: { message: text, source: null } });
  }

  closeError(): void {
    this.#set({ error: EMPTY_ERROR_STATE });
  }

  notice(text: string): void {
    const id = ++this.#noticeId;
    this.#set({ notices: [...this.#state.notices, { id, text }].slice(-4) });
    this.#later(() => this.closeNotice(id), NOTICE_SHOWN_MS);
  }

  closeNotice(id: number): void {
    if (this.#state.notices.some((n) => n.id === id)) this.#set({ notices: this.#state.notices.filter((n) => n.id !== id) });
  }

  // ---- reads ----

  #loadSpaces(force = false): void {
    if (force) this.#spacesRunner.invalidate();
    this.#spacesRunner
      .run(
        (signal) => this.#api.spaces(signal),
        (spaces) => {
          const next = chooseSpace(spaces, this.#state.spaceId);
          this.#set({ spaces, loaded: true });
          if (next !== this.#state.spaceId) this.#selectSpace(next);
          this.#clear("spaces");
        },
        { retry: true },
      )
      .catch((error: unknown) => {
        this.#report("spaces", error);
        this.#set({ loaded: true });
      });
  }

  #loadCommunity(spaceId: string | null = this.#state.spaceId): void {
    if (spaceId === null) return;
    this.#communityRunner.invalidate();
    this.#communityRunner
      .run(
        (signal) => this.#api.community(spaceId, signal),
        (community) => {
          if (this.#state.spaceId !== spaceId) return;
          this.#applyCommunity(community);
          this.#clear("community");
        },
        { retry: true },
      )
      .catch((error: unknown) => this.#report("community", error));
  }

  #applyCommunity(community: Community): void {
    // Presence that arrived in real time wins over the members' records.
    let presence = this.#state.presence;
    for (const member of community.members) {
      if (member.presence === undefined || this.#realtimePresence.has(member.user.id)) continue;
      if (presence === this.#state.presence) presence = new Map(presence);
      (presence as Map<string, Presence>).set(member.user.id, readPresence(member.presence));
    }
    const channelId = chooseChannel(community.channels, this.#pendingChannel, this.#state.channelId);
    if (channelId !== null && channelId === this.#pendingChannel) this.#pendingChannel = null;
    this.#set({ community, presence, channelId });
    this.#syncSession();
  }

  #loadUnread(): void {
    this.#unreadRunner.invalidate();
    this.#unreadRunner
      .run(
        async (signal) => {
          const revision = this.#unreadRevision;
          return { records: await this.#api.unread(signal), revision };
        },
        ({ records, revision }) => {
          // A read mark or a change since this read began makes it stale.
          if (revision !== this.#unreadRevision) return;
          this.#set({ unread: new Map(records.map((r) => [r.channel_id, r])) });
          this.#clear("unread");
        },
        { retry: true },
      )
      .catch((error: unknown) => this.#report("unread", error));
  }

  #loadPresence(): void {
    this.#api.presence().then(
      (answer: JsonObject) => {
        if (!this.#current()) return;
        // A snapshot from the socket is newer than this answer.
        if (this.#snapshotSeen) return this.#set({ presenceSupported: true });
        this.#presenceSnapshot(answer.self, answer.users, false);
      },
      (error: unknown) => {
        if (this.#current() && presenceUnsupported(error)) this.#set({ presenceSupported: false });
      },
    );
  }

  #presenceSnapshot(self: unknown, users: unknown, realtime: boolean): void {
    const presence = new Map(this.#state.presence);
    for (const [id, p] of readPresenceMap(users)) {
      presence.set(id, p);
      if (realtime) this.#realtimePresence.add(id);
    }
    const own = readOwnPresence(self);
    presence.set(this.user.id, own);
    this.#set({ ownPresence: own, presence, presenceSupported: true });
  }

  /** Spaces and the community again, 150 ms after the last request. */
  requestCommunityReload(): void {
    clearTimeout(this.#communityTimer);
    this.#communityTimer = setTimeout(() => {
      this.#loadCommunity();
      this.#loadSpaces(true);
    }, COMMUNITY_RELOAD_QUIET_MS);
  }

  /** The unread counts again, 180 ms after the last request. */
  requestUnreadReload(): void {
    this.#unreadRevision += 1;
    clearTimeout(this.#unreadTimer);
    this.#unreadTimer = setTimeout(() => this.#loadUnread(), UNREAD_RELOAD_QUIET_MS);
  }

  // ---- the social socket ----

  #openSocial(): void {
    const open = this.#options.openSocial ?? ((signal: AbortSignal) => openSocialSocket(signal));
    this.#socket = new ReconnectingSocket(
      open,
      {
        onStatus: (status) => {
          if (this.#disposed) return;
          this.#set({ socialStatus: status });
          if (status !== "open") return;
          this.#clear("social-socket");
          this.#set({ socialRefresh: this.#state.socialRefresh + 1 });
          this.#loadCommunity();
          this.#loadUnread();
          window.dispatchEvent(new Event("zanvo:thread-resync"));
        },
        onMessage: (event) => {
          const frame = readSocialFrame(event.data);
          if (frame && this.#current()) handleSocialFrame(frame, this.user.id, this.#socialHandlers);
        },
        onError: (error) => {
          if (TokenStore.read() !== null) this.#report("social-socket", error);
        },
      },
      this.#options.socketEnv,
    );
  }

  readonly #socialHandlers = {
    threadEvent: (frame: JsonObject) => this.#threadFrame(frame),
    ownProfileAssets: () => this.seams.ownProfileAssetsChanged(this.user.id),
    messageNotification: (frame: JsonObject) => this.seams.notifyMessage(frame),
    presenceSnapshot: (self: unknown, users: unknown) => {
      this.#snapshotSeen = true;
      this.#presenceSnapshot(self, users, true);
    },
    presenceChanged: (userId: string, value: unknown) => {
      const presence = new Map(this.#state.presence);
      this.#realtimePresence.add(userId);
      if (userId === this.user.id) {
        const read = readOwnPresence(value);
        const own = { ...read, mode: read.mode ?? this.#state.ownPresence?.mode ?? null };
        presence.set(userId, own);
        this.#set({ ownPresence: own, presence, presenceSupported: true });
      } else {
        presence.set(userId, readPresence(value));
        this.#set({ presence, presenceSupported: true });
      }
    },
    voiceInvite: (invite: Parameters<WorkspaceSeams["voiceInvite"]>[0]) => this.seams.voiceInvite(invite),
    incomingCall: (call: IncomingCall) => this.#incomingCall(call),
    socialRefresh: () => this.#set({ socialRefresh: this.#state.socialRefresh + 1 }),
    notice: (text: string) => this.notice(text),
    communityChanged: () => this.requestCommunityReload(),
    unreadChanged: () => this.requestUnreadReload(),
    directUnread: (signal: DirectUnreadSignal) => this.#set({ unreadSignal: signal }),
  };

  #threadFrame(frame: JsonObject): void {
    if (!this.seams.deliverThreadEvent(frame)) return;
    this.requestUnreadReload();
    window.dispatchEvent(new Event("zanvo:thread-summary-refresh"));
  }

  #incomingCall(call: IncomingCall): void {
    // Home is shown; the open channel's session (and what is written there) stays.
    this.#set({ incomingCall: call, home: true });
    if (this.#state.ownPresence === null || effectiveMode(this.#state.ownPresence) !== "dnd") this.seams.playSound("incoming-call");
    this.seams.notifyCall(call.conversationId, call.caller.display_name || call.caller.username);
  }

  /** Home reports the conversation it shows. */
  conversationShown(conversationId: string | null): void {
    if (conversationId !== this.#state.conversationId) this.#set({ conversationId });
  }

  /** Presence the social overview carried; presence that arrived in real time wins. */
  overviewPresence(found: ReadonlyMap<string, unknown>): void {
    let presence = this.#state.presence;
    for (const [userId, value] of found) {
      if (this.#realtimePresence.has(userId)) continue;
      const read = readPresence(value);
      const known = presence.get(userId);
      if (known && known.status === read.status && known.custom_status === read.custom_status && known.game === read.game) continue;
      if (presence === this.#state.presence) presence = new Map(presence);
      (presence as Map<string, Presence>).set(userId, read);
    }
    if (presence !== this.#state.presence) this.#set({ presence });
  }

  incomingCallTaken(): void {
    this.#set({ incomingCall: null });
  }

  // ---- selection ----

  #selectSpace(spaceId: string | null): void {
    if (spaceId === this.#state.spaceId) return;
    this.#communityRunner.invalidate();
    this.#set({ spaceId, community: null, channelId: null });
    this.#syncSession();
    this.#loadCommunity(spaceId);
  }

  /** A voice channel whose text chat is open beside its stage. */
  #voiceChat: string | null = null;

  /** Opens or closes the selected voice channel's text chat. */
  setVoiceChat(open: boolean): void {
    const channel = this.channel;
    this.#voiceChat = open && channel?.kind === "voice" ? channel.id : null;
    this.#syncSession();
  }

  /** The open text channel's session follows the selection; home keeps one that exists. */
  #syncSession(): void {
    const channel = this.channel;
    const chat = channel && ((channel.kind === "text" && !channel.is_forum) || (channel.kind === "voice" && this.#voiceChat === channel.id));
    const wanted = chat ? channel : null;
    let session = this.#state.session;
    if (session && (!wanted || session.channel.id !== wanted.id)) {
      session.dispose();
      session = null;
    }
    if (session && wanted) session.setChannel(wanted);
    if (!session && wanted && !this.#state.home) session = this.#createSession(wanted);
    if (session !== this.#state.session) this.#set({ session });
  }

  #createSession(channel: ChannelRecord): ChannelSession {
    const jump = this.#pendingJump?.channelId === channel.id ? this.#pendingJump.messageId : null;
    if (jump) this.#pendingJump = null;
    const session = new ChannelSession({
      channel,
      user: { id: this.user.id, username: this.user.username },
      firstUnreadId: this.#state.unread.get(channel.id)?.first_unread_id ?? null,
      jumpTo: jump,
      events: {
        onError: (source, error) => this.#report(source, error),
        onClearError: (source) => this.#clear(source),
        onMention: (text) => this.notice(text),
        onChannelSettings: (record) => this.#channelSettings(record),
        onThreadFrame: (frame) => this.#threadFrame(frame),
        onRootDeleted: () => {},
        onAccessRevoked: () => {},
      },
      ...this.#options.sessionOptions,
    });
    session.start();
    if (this.#pendingMention !== null) {
      session.appendMention(this.#pendingMention);
      this.#pendingMention = null;
    }
    return session;
  }

  #channelSettings(record: ChannelRecord): void {
    const community = this.#state.community;
    if (!community) return;
    const channels = community.channels.map((c) => (c.id === record.id ? { ...record, permissions: c.permissions } : c));
    this.#set({ community: { ...community, channels } });
    this.#syncSession();
  }

  /** A channel record the settings dialog got back from the server. */
  channelUpdated(record: ChannelRecord): void {
    if (record.space_id === this.#state.spaceId) this.#channelSettings(record);
  }

  showHome(): void {
    if (!this.#state.home) this.#set({ home: true });
  }

  selectSpace(spaceId: string): void {
    this.#set({ home: false });
    if (spaceId !== this.#state.spaceId) this.#selectSpace(spaceId);
    else this.#syncSession();
  }

  selectChannel(channelId: string): void {
    if (!this.#state.community?.channels.some((c) => c.id === channelId)) return;
    this.#set({ home: false, channelId });
    this.#syncSession();
  }

  /** A channel made outside the prompt (a temporary room): the community is read again and it is selected. */
  showCreatedChannel(channelId: string): void {
    const spaceId = this.#state.spaceId;
    if (spaceId === null) return;
    this.#set({ home: false });
    this.#pendingChannel = channelId;
    this.#loadCommunity(spaceId);
  }

  /** Opens what a notification, the switcher or the island points at. */
  navigate(target: NavigationTarget): void {
    if ("conversationId" in target) {
      const sequence = (this.#state.conversationTarget?.sequence ?? 0) + 1;
      this.#set({ home: true, conversationTarget: { id: target.conversationId, sequence } });
      return;
    }
    const { channelId, spaceId, messageId } = target;
    const session = this.#state.session;
    if (messageId && session?.channel.id === channelId) void session.jump(messageId);
    else if (messageId) this.#pendingJump = { channelId, messageId };
    this.#set({ home: false });
    if (spaceId && spaceId !== this.#state.spaceId) {
      this.#pendingChannel = channelId;
      this.#selectSpace(spaceId);
    } else if (this.#state.community?.channels.some((c) => c.id === channelId)) {
      this.selectChannel(channelId);
    } else {
      this.#pendingChannel = channelId;
      this.#syncSession();
    }
  }

  // ---- members ----

  openProfile(userId: string, messageId: string | null = null): void {
    openProfileCard(userId, messageId);
  }

  /** Shift+click on a member: "@username " at the end of the channel's text. */
  mention(username: string): void {
    const channel = this.channel;
    if (channel && channel.kind === "text" && !channel.is_forum) {
      this.#set({ home: false });
      this.#syncSession();
      this.#state.session?.appendMention(username);
      return;
    }
    const firstText = this.#state.community?.channels.find((c) => c.kind === "text" && !c.is_forum);
    if (!firstText) return;
    this.#pendingMention = username;
    this.selectChannel(firstText.id);
  }

  // ---- dialogs and actions ----

  openPrompt(kind: PromptKind, categoryId: string | null = null): void {
    this.#set({ prompt: categoryId === null ? { kind, busy: false, error: "" } : { kind, categoryId, busy: false, error: "" } });
  }

  closePrompt(): void {
    if (this.#state.prompt && !this.#state.prompt.busy) this.#set({ prompt: null });
  }

  async submitPrompt(text: string): Promise<void> {
    const prompt = this.#state.prompt;
    if (!prompt || prompt.busy) return;
    const spaceId = this.#state.spaceId;
    const creatingChannel = prompt.kind !== "create-space" && prompt.kind !== "join-space";
    if (creatingChannel && spaceId === null) {
      this.#set({ prompt: { ...prompt, error: CHOOSE_SPACE_FIRST } });
      return;
    }
    this.#set({ prompt: { ...prompt, busy: true, error: "" } });
    try {
      if (prompt.kind === "create-space" || prompt.kind === "join-space") {
        const space = prompt.kind === "create-space" ? await this.#api.createSpace(text) : await this.#api.joinSpace(text);
        if (!this.#current()) return;
        if (!this.#state.spaces.some((s) => s.id === space.id)) this.#set({ spaces: [...this.#state.spaces, space] });
        this.#set({ prompt: null });
        this.selectSpace(space.id);
        this.#loadSpaces(true);
      } else {
        const kind: ChannelKind = prompt.kind === "create-voice" ? "voice" : "text";
        const channel = await this.#api.createChannel(spaceId!, text, kind, prompt.kind === "create-forum", prompt.categoryId ?? null);
        if (!this.#current()) return;
        this.#set({ prompt: null, home: false });
        this.#pendingChannel = channel.id;
        if (this.#state.spaceId === spaceId) this.#loadCommunity(spaceId);
      }
    } catch (error) {
      if (!this.#current() || this.#state.prompt?.kind !== prompt.kind) return;
      const message = errorText(error, ACTION_FAILED);
      this.#set({ prompt: { ...prompt, busy: false, error: message } });
    }
  }

  /**
   * Saves the channel layout of the selected space; rejects with the failure.
   * Either way the community is read again while that space is still open.
   */
  async saveLayout(layout: Parameters<typeof CommunityApi.saveLayout>[1]): Promise<void> {
    const spaceId = this.#state.spaceId;
    if (spaceId === null) return;
    try {
      await (this.#api.saveLayout ?? CommunityApi.saveLayout)(spaceId, layout);
    } finally {
      if (this.#current() && this.#state.spaceId === spaceId) this.#loadCommunity(spaceId);
    }
  }

  async copyInvite(): Promise<void> {
    const code = this.space?.invite_code;
    if (!code) return;
    const clipboard = this.#options.clipboard ? this.#options.clipboard() : navigator.clipboard;
    try {
      if (!clipboard) throw new Error("no clipboard");
      await clipboard.writeText(code);
      if (!this.#current()) return;
      this.#set({ inviteCopied: true });
      clearTimeout(this.#inviteTimer);
      this.#inviteTimer = setTimeout(() => this.#set({ inviteCopied: false }), INVITE_COPIED_MS);
    } catch {
      if (this.#current()) this.showError(COPY_INVITE_FAILED);
    }
  }

  // ---- profile and presence ----

  #ownPresence(own: OwnPresence): void {
    const presence = new Map(this.#state.presence);
    presence.set(this.user.id, own);
    this.#set({ ownPresence: own, presence, presenceSupported: true });
  }

  /** PATCH presence; a 404 means the server keeps none. Rejects with the failure. */
  async setPresence(mode: PresenceMode, customStatus: string): Promise<void> {
    try {
      const own = await this.#api.setPresence(mode, customStatus);
      if (this.#current()) this.#ownPresence(own);
    } catch (error) {
      if (this.#current() && presenceUnsupported(error)) this.#set({ presenceSupported: false });
      throw error;
    }
  }

  /**
   * The profile, then (unless the server is known to keep no presence) the
   * presence. True when both went through.
   */
  async saveProfile(fields: JsonObject, presence: { mode: PresenceMode; custom_status: string | null }): Promise<boolean> {
    if (this.#state.profileSave.busy) return false;
    this.#set({ profileSave: { busy: true, error: "" } });
    try {
      const user = await this.#api.updateProfile(fields);
      if (!this.#current()) return false;
      this.seams.ownProfileAssetsChanged(user.id);
      this.#options.onUserUpdated?.(user);
      const community = this.#state.community;
      if (community?.members.some((m) => m.user.id === user.id)) {
        const members = community.members.map((m) =>
          m.user.id === user.id ? { ...m, user: { ...m.user, display_name: user.display_name, username: user.username, avatar_color: user.avatar_color } } : m,
        );
        this.#set({ community: { ...community, members } });
      }
      if (this.#state.presenceSupported !== false) {
        try {
          await this.setPresence(presence.mode, presence.custom_status ?? "");
        } catch (error) {
          // A server without presence has saved all there is to save.
          if (!presenceUnsupported(error)) throw error;
        }
      }
      if (!this.#current()) return false;
      this.#set({ profileSave: { busy: false, error: "" } });
      return true;
    } catch (error) {
      if (this.#current()) this.#set({ profileSave: { busy: false, error: errorText(error, PROFILE_SAVE_FAILED) } });
      return false;
    }
  }

  clearProfileError(): void {
    if (this.#state.profileSave.error) this.#set({ profileSave: { busy: false, error: "" } });
  }
}
