// Everything the open text channel keeps while it is shown: its socket, the
// window of history on screen with its paging cursor, jumps into the history,
// the text being written with its echo wait, typing, and the first-unread
// marker. The view renders its state; the workspace hears about what concerns
// more than this channel.
import {
  AccountGuard,
  CHANNEL_PAGE_SIZE,
  ChannelTypingSignal,
  CommunityApi,
  EchoWait,
  errorText,
  mergeLatest,
  messageTime,
  openChannelSocket,
  PagingCursor,
  ReadRunner,
  readChannelFrame,
  ReconnectingSocket,
  unionById,
  type AccountSnapshot,
  type ChannelFrame,
  type ChannelRecord,
  type ChatMessage,
  type HistoryPage,
  type JsonObject,
  type PendingEcho,
  type ReadRunnerEnvironment,
  type ReconnectingSocketEnvironment,
  type SocketOpener,
  type SocketStatus,
} from "../../net";
import { ResumeWatcher } from "../../net/resume-watcher";
import { mentionsUser } from "./mentions";
import { channelText, replyPrefix, roomAfter } from "./messageText";

export const TYPING_SHOWN_MS = 2_200;
export const SUMMARY_RELOAD_QUIET_MS = 80;

export const TEXT_KEPT_WHILE_RECONNECTING = "Соединение восстанавливается — сообщение осталось в поле ввода";
export const TEXT_NOT_CONFIRMED = "Сервер не подтвердил сообщение — текст восстановлен";
export const ACTION_FAILED = "Не удалось выполнить действие";
export const ACTION_WHILE_RECONNECTING = "Соединение с чатом восстанавливается";
export const OLDER_FAILED = "Не удалось загрузить старые сообщения";
export const LATEST_FAILED = "Не удалось загрузить сообщения";
export const JUMP_FAILED = "Не удалось перейти к сообщению";

export type ScrollRequest = { kind: "message"; id: string; seq: number } | { kind: "end"; seq: number };

export interface ChannelViewState {
  readonly channelId: string;
  readonly messages: readonly ChatMessage[];
  readonly status: SocketStatus;
  /** The latest page was applied at least once. */
  readonly loaded: boolean;
  /** The list is a jumped-to window of the history, not its live end. */
  readonly fragment: boolean;
  readonly olderAvailable: boolean;
  readonly loadingOlder: boolean;
  /** A jump or the return to the latest page is under way. */
  readonly jumping: boolean;
  readonly firstUnreadId: string | null;
  /** Names of the users typing now, in the order they started. */
  readonly typing: readonly string[];
  readonly echoPending: boolean;
  readonly reply: ChatMessage | null;
  readonly draft: string;
  /** The view's own line of text (failures of actions, refused texts). */
  readonly notice: string;
  readonly scroll: ScrollRequest | null;
  /** Increases when older messages were put in front (the view keeps its place). */
  readonly prepended: number;
  /** The thread area's signals: the last root deleted on the socket, and a count of "access_revoked". */
  readonly threadSignals: ThreadSignals;
}

export interface ThreadSignals {
  readonly deletedRootId: string | null;
  readonly reset: number;
}

type StatePatch = { -readonly [K in keyof ChannelViewState]?: ChannelViewState[K] };

export interface ChannelSessionEvents {
  /** A background failure under its source ("channel-history", "channel-socket"). */
  onError(source: string, error: unknown): void;
  onClearError(source: string): void;
  onMention(text: string): void;
  onChannelSettings(channel: ChannelRecord): void;
  /** A thread event, for the threads of this channel. */
  onThreadFrame(frame: JsonObject): void;
  onRootDeleted(messageId: string): void;
  onAccessRevoked(): void;
}

export interface ChannelSessionApi {
  channelPage: typeof CommunityApi.channelPage;
  setPinned: typeof CommunityApi.setPinned;
}

export interface ChannelSessionOptions {
  channel: ChannelRecord;
  user: { id: string; username: string };
  firstUnreadId: string | null;
  /** A message to show at once instead of the latest page. */
  jumpTo?: string | null;
  events: ChannelSessionEvents;
  api?: ChannelSessionApi;
  openSocket?: SocketOpener;
  socketEnv?: ReconnectingSocketEnvironment;
  readEnv?: ReadRunnerEnvironment;
  /** The resume watcher; ResumeWatcher by default. */
  watch?: (resume: () => void, suspend: () => void) => () => void;
}

/**
 * An older page put in front of the list: a plain concatenation when the page
 * ends before the first shown message (the usual case), so paging costs no
 * sort of everything loaded; otherwise the full union.
 */
export function prependOlder(page: readonly ChatMessage[], shown: readonly ChatMessage[], deleted: ReadonlySet<string>): ChatMessage[] {
  const first = shown[0];
  const last = page[page.length - 1];
  if (!first || !last) return unionById(page, shown, deleted);
  let ordered = messageTime(last) < messageTime(first);
  for (let i = 1; ordered && i < page.length; i++) ordered = messageTime(page[i - 1]) <= messageTime(page[i]);
  if (!ordered) return unionById(page, shown, deleted);
  const seen = new Set<string>();
  const front: ChatMessage[] = [];
  for (const m of page) {
    if (deleted.has(m.id) || seen.has(m.id)) continue;
    seen.add(m.id);
    front.push(m);
  }
  return front.concat(shown);
}

/** One message merged in by id: newer than everything shown (the usual case), it is appended without a sort. */
export function addMessage(shown: readonly ChatMessage[], message: ChatMessage, deleted: ReadonlySet<string>): ChatMessage[] {
  if (deleted.has(message.id)) return shown as ChatMessage[];
  const last = shown[shown.length - 1];
  if (last === undefined || (messageTime(message) > messageTime(last) && !shown.some((m) => m.id === message.id))) return [...shown, message];
  return unionById(shown, [message], deleted);
}

export class ChannelSession {
  #state: ChannelViewState;
  readonly #listeners = new Set<() => void>();
  #channel: ChannelRecord;
  readonly #user: { id: string; username: string };
  readonly #events: ChannelSessionEvents;
  readonly #api: ChannelSessionApi;
  readonly #openSocket: SocketOpener;
  readonly #socketEnv: ReconnectingSocketEnvironment;
  readonly #runner: ReadRunner;
  readonly #cursor = new PagingCursor();
  readonly #deleted = new Set<string>();
  readonly #echo: EchoWait<ChatMessage>;
  readonly #typists = new Map<string, { name: string; timer: ReturnType<typeof setTimeout> }>();
  readonly #account: AccountSnapshot;
  readonly #watch: (resume: () => void, suspend: () => void) => () => void;
  #socket: ReconnectingSocket | null = null;
  #typingSignal: ChannelTypingSignal | null = null;
  #unwatch: (() => void) | null = null;
  #reloadTimer: ReturnType<typeof setTimeout> | undefined;
  #jumpSeq = 0;
  #socketGeneration = 0;
  #scrollSeq = 0;
  #started = false;
  #disposed = false;
  readonly #jumpTo: string | null;

  constructor(options: ChannelSessionOptions) {
    this.#channel = options.channel;
    this.#user = options.user;
    this.#events = options.events;
    this.#api = options.api ?? CommunityApi;
    this.#openSocket = options.openSocket ?? ((signal) => openChannelSocket(this.#channel.id, signal));
    this.#socketEnv = options.socketEnv ?? {};
    this.#runner = new ReadRunner(options.readEnv);
    this.#watch = options.watch ?? ((resume, suspend) => ResumeWatcher(resume, suspend));
    this.#echo = new EchoWait((pending) => this.#giveBack(pending, TEXT_NOT_CONFIRMED));
    this.#account = AccountGuard.snapshot();
    this.#jumpTo = options.jumpTo ?? null;
    this.#state = {
      channelId: options.channel.id,
      messages: [],
      status: "connecting",
      loaded: false,
      fragment: this.#jumpTo !== null,
      olderAvailable: false,
      loadingOlder: false,
      jumping: false,
      firstUnreadId: options.firstUnreadId,
      typing: [],
      echoPending: false,
      reply: null,
      draft: "",
      notice: "",
      scroll: null,
      prepended: 0,
      threadSignals: { deletedRootId: null, reset: 0 },
    };
  }

  // ---- state for the view ----

  get state(): ChannelViewState {
    return this.#state;
  }

  get channel(): ChannelRecord {
    return this.#channel;
  }

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  /** The longest text the composer accepts with the current reply. */
  get maxLength(): number {
    return Math.max(0, roomAfter(this.#state.reply ? replyPrefix(this.#state.reply) : ""));
  }

  #set(patch: StatePatch): void {
    if (this.#disposed) return;
    this.#state = { ...this.#state, ...patch };
    for (const listener of [...this.#listeners]) listener();
  }

  #current(): boolean {
    return !this.#disposed && AccountGuard.isCurrent(this.#account);
  }

  // ---- lifetime ----

  start(): void {
    if (this.#started || this.#disposed) return;
    this.#started = true;
    this.#openChannelSocket();
    this.#unwatch = this.#watch(
      () => this.#loadLatest(),
      () => {},
    );
    if (this.#jumpTo) void this.jump(this.#jumpTo);
    else this.#loadLatest();
  }

  /** Leaving the channel: the socket closes and a pending text is dropped without being given back. */
  dispose(): void {
    if (this.#disposed) return;
    this.#typingSignal?.dispose();
    this.#socketGeneration += 1;
    this.#socket?.close();
    this.#disposed = true;
    this.#socket = null;
    this.#runner.invalidate();
    this.#echo.cancel();
    clearTimeout(this.#reloadTimer);
    for (const { timer } of this.#typists.values()) clearTimeout(timer);
    this.#typists.clear();
    this.#unwatch?.();
    this.#listeners.clear();
  }

  /**
   * A fresh socket and an empty list at the live end (a history fragment is
   * left, and a jump under way is dropped); what is being written stays.
   */
  reopen(): void {
    if (this.#disposed) return;
    this.#socketGeneration += 1;
    this.#jumpSeq += 1;
    this.#socket?.close();
    this.#runner.invalidate();
    this.#cursor.reset();
    this.#set({
      messages: [],
      loaded: false,
      olderAvailable: false,
      fragment: false,
      jumping: false,
      typing: [],
      scroll: { kind: "end", seq: ++this.#scrollSeq },
    });
    this.#clearTypists();
    this.#openChannelSocket();
    this.#loadLatest();
  }

  /** The channel record changed (settings, a community reload). */
  setChannel(channel: ChannelRecord): void {
    if (channel.id === this.#channel.id) this.#channel = channel;
  }

  /** Reloads the latest page after a quiet moment (thread summaries changed). */
  scheduleReload(quietMs = SUMMARY_RELOAD_QUIET_MS): void {
    clearTimeout(this.#reloadTimer);
    this.#reloadTimer = setTimeout(() => this.#loadLatest(), quietMs);
  }

  #openChannelSocket(): void {
    // The socket reports its first status while it is being built.
    const generation = ++this.#socketGeneration;
    const mine = () => generation === this.#socketGeneration && !this.#disposed;
    const socket = new ReconnectingSocket(
      this.#openSocket,
      {
        onStatus: (status) => {
          if (mine()) this.#status(status);
        },
        onMessage: (event) => {
          if (mine()) this.#frame(readChannelFrame(event.data));
        },
        onError: (error) => {
          if (mine() && this.#current()) this.#events.onError("channel-socket", error);
        },
      },
      this.#socketEnv,
    );
    this.#socket = socket;
    this.#typingSignal?.dispose();
    this.#typingSignal = new ChannelTypingSignal(socket);
  }

  #status(status: SocketStatus): void {
    if (status !== "open") this.#clearTypists();
    if (status === this.#state.status) return;
    this.#set({ status });
    if (status === "open") {
      this.#events.onClearError("channel-socket");
      this.#loadLatest();
      window.dispatchEvent(new Event("zanvo:thread-resync"));
    }
  }

  // ---- history ----

  #loadLatest(): void {
    if (this.#disposed) return;
    this.#runner.invalidate();
    const channelId = this.#channel.id;
    this.#runner
      .run(
        async (signal) => {
          const snapshot = new Map(this.#state.messages.map((m) => [m.id, m]));
          const page = await this.#api.channelPage(channelId, {}, signal);
          return { page, snapshot };
        },
        ({ page, snapshot }) => this.#applyLatest(page, snapshot),
        { retry: true },
      )
      .catch((error: unknown) => {
        if (this.#current()) this.#events.onError("channel-history", error);
      });
  }

  #applyLatest({ messages: page, received }: HistoryPage<ChatMessage>, snapshot: ReadonlyMap<string, ChatMessage>): void {
    if (!this.#current()) return;
    const patch: StatePatch = { loaded: true };
    if (this.#echo.check(page, this.#user.id)) patch.echoPending = false;
    if (!this.#state.fragment) {
      const id = this.#channel.id;
      const messages = mergeLatest(page, this.#state.messages, snapshot, this.#deleted, received < CHANNEL_PAGE_SIZE);
      this.#cursor.recent(id, page, CHANNEL_PAGE_SIZE, received);
      patch.messages = messages;
      patch.olderAvailable = this.#cursor.available(id, messages);
    }
    this.#set(patch);
    this.#events.onClearError("channel-history");
  }

  async loadOlder(): Promise<void> {
    const state = this.#state;
    const first = state.messages[0];
    if (this.#disposed || state.loadingOlder || !state.olderAvailable || !first) return;
    const channelId = this.#channel.id;
    const generation = this.#cursor.generation;
    this.#set({ loadingOlder: true });
    let page: HistoryPage<ChatMessage>;
    try {
      page = await this.#api.channelPage(channelId, { before: first.id });
    } catch {
      if (this.#current()) this.#set({ loadingOlder: false, notice: OLDER_FAILED });
      return;
    }
    if (!this.#current()) return;
    if (this.#cursor.generation !== generation) {
      this.#set({ loadingOlder: false });
      return;
    }
    this.#cursor.older(channelId, first.id, page.messages, CHANNEL_PAGE_SIZE, page.received);
    const messages = prependOlder(page.messages, this.#state.messages, this.#deleted);
    this.#set({
      messages,
      loadingOlder: false,
      olderAvailable: this.#cursor.available(channelId, messages),
      prepended: this.#state.prepended + 1,
    });
  }

  /** Shows the history around a message; a failure returns to the live end. */
  async jump(messageId: string, failure: string | null = null): Promise<void> {
    if (this.#disposed) return;
    const seq = ++this.#jumpSeq;
    const channelId = this.#channel.id;
    this.#runner.invalidate();
    this.#set({ fragment: true, jumping: true });
    let page: HistoryPage<ChatMessage>;
    try {
      page = await this.#api.channelPage(channelId, { around: messageId });
    } catch (error) {
      if (!this.#current() || seq !== this.#jumpSeq) return;
      this.#set({ fragment: false, jumping: false, notice: failure ?? errorText(error, JUMP_FAILED) });
      this.#loadLatest();
      return;
    }
    if (!this.#current() || seq !== this.#jumpSeq) return;
    this.#runner.invalidate();
    this.#cursor.replace(channelId, page.messages, CHANNEL_PAGE_SIZE, true, page.received);
    const messages = page.messages.filter((m) => !this.#deleted.has(m.id));
    const patch: StatePatch = {
      messages,
      loaded: true,
      jumping: false,
      olderAvailable: this.#cursor.available(channelId, messages),
      scroll: { kind: "message", id: messageId, seq: ++this.#scrollSeq },
    };
    if (this.#echo.check(page.messages, this.#user.id)) patch.echoPending = false;
    this.#set(patch);
  }

  jumpToFirstUnread(): Promise<void> {
    const marker = this.#state.firstUnreadId;
    return marker ? this.jump(marker, JUMP_FAILED) : Promise.resolve();
  }

  /** Leaves a history fragment for the latest page. */
  async backToLatest(): Promise<void> {
    if (this.#disposed) return;
    const seq = ++this.#jumpSeq;
    const channelId = this.#channel.id;
    this.#set({ jumping: true });
    let page: HistoryPage<ChatMessage>;
    try {
      page = await this.#api.channelPage(channelId, {});
    } catch {
      if (this.#current() && seq === this.#jumpSeq) this.#set({ jumping: false, notice: LATEST_FAILED });
      return;
    }
    if (!this.#current() || seq !== this.#jumpSeq) return;
    this.#runner.invalidate();
    this.#cursor.replace(channelId, page.messages, CHANNEL_PAGE_SIZE, false, page.received);
    const messages = page.messages.filter((m) => !this.#deleted.has(m.id));
    const patch: StatePatch = {
      messages,
      loaded: true,
      fragment: false,
      jumping: false,
      firstUnreadId: null,
      olderAvailable: this.#cursor.available(channelId, messages),
      scroll: { kind: "end", seq: ++this.#scrollSeq },
    };
    if (this.#echo.check(page.messages, this.#user.id)) patch.echoPending = false;
    this.#set(patch);
  }

  /** A read mark is under way: the marker keeps the channel's first unread message when it has none. */
  noteMarking(firstUnreadId: string | null): void {
    if (this.#state.firstUnreadId === null && firstUnreadId !== null) this.#set({ firstUnreadId });
  }

  hideUnreadMarker(): void {
    this.#set({ firstUnreadId: null });
  }

  /** A message the composer sent over HTTP. */
  acceptSent(message: ChatMessage): void {
    if (message.channel_id !== this.#channel.id || this.#state.fragment) return;
    this.#set({ messages: addMessage(this.#state.messages, message, this.#deleted) });
  }

  /** A message the server answered after a change made in its row (a vote, say). */
  acceptUpdated(message: ChatMessage): void {
    if (message.channel_id !== this.#channel.id || !this.#current()) return;
    const at = this.#state.messages.findIndex((m) => m.id === message.id);
    if (at < 0) return;
    const messages = [...this.#state.messages];
    messages[at] = message;
    this.#set({ messages });
  }

  // ---- frames ----

  #frame(frame: ChannelFrame | null): void {
    if (!frame || !this.#current()) return;
    switch (frame.type) {
      case "thread":
        this.#events.onThreadFrame(frame.frame);
        return;
      case "message":
        this.#incoming(frame.message);
        return;
      case "message_updated": {
        const updated = frame.message;
        if (updated.channel_id !== this.#channel.id) return;
        const at = this.#state.messages.findIndex((m) => m.id === updated.id);
        if (at >= 0) {
          const messages = [...this.#state.messages];
          messages[at] = updated;
          this.#set({ messages });
        }
        window.dispatchEvent(new Event("zanvo:thread-resync"));
        return;
      }
      case "message_deleted": {
        const id = frame.message_id;
        this.#deleted.add(id);
        const patch: StatePatch = { threadSignals: { ...this.#state.threadSignals, deletedRootId: id } };
        if (this.#state.messages.some((m) => m.id === id)) patch.messages = this.#state.messages.filter((m) => m.id !== id);
        this.#set(patch);
        this.#events.onRootDeleted(id);
        return;
      }
      case "channel_settings":
        if (frame.channel.id === this.#channel.id) this.#events.onChannelSettings(frame.channel);
        return;
      case "access_revoked":
        this.#set({ threadSignals: { ...this.#state.threadSignals, reset: this.#state.threadSignals.reset + 1 } });
        this.#events.onAccessRevoked();
        return;
      case "typing":
        this.#typingFrame(frame.user_id, frame.active, frame.display_name);
        return;
      case "error":
        this.#refused(frame.message ?? ACTION_FAILED);
        return;
    }
  }

  #incoming(message: ChatMessage): void {
    if (message.channel_id !== this.#channel.id) return;
    const patch: StatePatch = {};
    if (!this.#state.fragment) {
      const messages = addMessage(this.#state.messages, message, this.#deleted);
      patch.messages = messages;
      patch.olderAvailable = this.#cursor.available(this.#channel.id, messages);
    }
    if (this.#echo.check([message], this.#user.id)) patch.echoPending = false;
    this.#set(patch);
    if (message.author.id !== this.#user.id && mentionsUser(message.content, this.#user.username)) {
      const author = message.author.display_name || message.author.username;
      this.#events.onMention(`${author} упомянул вас в #${this.#channel.name}`);
    }
  }

  #typingFrame(userId: string, active: boolean, name: string | null): void {
    if (userId === this.#user.id) return;
    const known = this.#typists.get(userId);
    if (known) clearTimeout(known.timer);
    if (!active) {
      if (known) {
        this.#typists.delete(userId);
        this.#publishTypists();
      }
      return;
    }
    const timer = setTimeout(() => {
      this.#typists.delete(userId);
      this.#publishTypists();
    }, TYPING_SHOWN_MS);
    this.#typists.set(userId, { name: name || "Пользователь", timer });
    if (!known || known.name !== (name || "Пользователь")) this.#publishTypists();
  }

  #publishTypists(): void {
    this.#set({ typing: [...this.#typists.values()].map((t) => t.name) });
  }

  #clearTypists(): void {
    if (this.#typists.size === 0) return;
    for (const { timer } of this.#typists.values()) clearTimeout(timer);
    this.#typists.clear();
    this.#publishTypists();
  }

  // ---- writing ----

  setDraft(value: string): void {
    const draft = value.length > this.maxLength ? value.slice(0, this.maxLength) : value;
    if (draft !== this.#state.draft) this.#set({ draft });
    this.#typingSignal?.changed(draft);
  }

  setReply(message: ChatMessage | null): void {
    this.#set({ reply: message });
  }

  /** Puts "@username " at the end of the text (the member list's shift-click). */
  appendMention(username: string): void {
    let text = this.#state.draft;
    if (text !== "" && !/\s$/.test(text)) text += " ";
    this.setDraft(text + "@" + username + " ");
  }

  clearNotice(): void {
    if (this.#state.notice) this.#set({ notice: "" });
  }

  /** The composer's text goes out over the socket and waits for its echo. */
  sendText(): void {
    const state = this.#state;
    if (this.#disposed || state.echoPending) return;
    const composed = channelText(state.draft, state.reply);
    if (composed === null) return;
    if ("error" in composed) {
      this.#set({ notice: composed.error });
      return;
    }
    if (!this.#socket?.send(JSON.stringify({ type: "message", content: composed.content }))) {
      this.#set({ notice: TEXT_KEPT_WHILE_RECONNECTING });
      return;
    }
    this.#typingSignal?.off();
    this.#echo.begin({
      draft: state.draft,
      reply: state.reply,
      outgoing: composed.content,
      knownMessageIds: new Set(state.messages.map((m) => m.id)),
    });
    this.#set({ draft: "", reply: null, echoPending: true, notice: "" });
  }

  #giveBack(pending: PendingEcho<ChatMessage>, notice: string): void {
    if (this.#disposed) return;
    this.#set({
      draft: this.#state.draft === "" ? pending.draft : this.#state.draft,
      reply: this.#state.reply ?? pending.reply,
      echoPending: false,
      notice,
    });
  }

  #refused(text: string): void {
    const pending = this.#echo.take();
    if (pending) this.#giveBack(pending, text);
    else this.#set({ notice: text });
  }

  #sendAction(frame: JsonObject): boolean {
    if (this.#socket?.send(JSON.stringify(frame))) return true;
    this.#set({ notice: ACTION_WHILE_RECONNECTING });
    return false;
  }

  edit(messageId: string, content: string): void {
    this.#sendAction({ type: "edit_message", message_id: messageId, content });
  }

  remove(messageId: string): void {
    this.#sendAction({ type: "delete_message", message_id: messageId });
  }

  react(messageId: string, emoji: string): void {
    this.#sendAction({ type: "toggle_reaction", message_id: messageId, emoji });
  }

  /** A message of this channel changed elsewhere (the pins panel). */
  applyUpdated(updated: ChatMessage): void {
    if (updated.channel_id !== this.#channel.id) return;
    const at = this.#state.messages.findIndex((m) => m.id === updated.id);
    if (at < 0) return;
    const messages = [...this.#state.messages];
    messages[at] = updated;
    this.#set({ messages });
  }

  async togglePin(message: ChatMessage): Promise<void> {
    const channelId = this.#channel.id;
    try {
      const updated = await this.#api.setPinned(channelId, message.id, !message.is_pinned);
      if (!this.#current()) return;
      const at = this.#state.messages.findIndex((m) => m.id === updated.id);
      if (at < 0) return;
      const messages = [...this.#state.messages];
      messages[at] = updated;
      this.#set({ messages });
    } catch (error) {
      if (this.#current()) this.#set({ notice: errorText(error, ACTION_FAILED) });
    }
  }
}
