// The open personal or group conversation: its socket, the history on screen
// with its paging cursor, jumps into the history, the text being written with
// its echo wait and the typing signals both ways. The home view renders its
// state; the home controller hears about what concerns the list.
import {
  AccountGuard,
  DirectTypingSignal,
  EchoWait,
  mergeLatest,
  openDirectSocket,
  PagingCursor,
  ReadRunner,
  readDirectFrame,
  ReconnectingSocket,
  unionByIdThenId,
  type AccountSnapshot,
  type ChatMessage,
  type DirectFrame,
  type HistoryPage,
  type PendingEcho,
  type ReadRunnerEnvironment,
  type ReconnectingSocketEnvironment,
  type SocketOpener,
  type SocketStatus,
} from "../../net";
import { ResumeWatcher } from "../../net/resume-watcher";
import { DIRECT_PAGE_SIZE, homeApi, type HomeApi } from "./directApi";

export const DIRECT_TYPING_SHOWN_MS = 2_500;
export const TEXT_KEPT_WHILE_RECONNECTING = "Соединение восстанавливается — сообщение осталось в поле ввода";
export const TEXT_NOT_CONFIRMED = "Сервер не подтвердил сообщение — текст восстановлен";
export const SEND_FAILED = "Не удалось отправить сообщение";
export const OLDER_FAILED = "Не удалось загрузить старые сообщения";
export const JUMP_FAILED = "Переход не удался";
export const LATEST_FAILED = "Загрузка не удалась";
export const ACCESS_REVOKED = "Диалог закрыт: пользователь больше не находится в списке друзей";

export type DirectScroll = { kind: "message"; id: string; seq: number } | { kind: "end"; seq: number };

export interface DirectViewState {
  readonly conversationId: string;
  readonly messages: readonly ChatMessage[];
  readonly status: SocketStatus;
  readonly loaded: boolean;
  readonly fragment: boolean;
  readonly olderAvailable: boolean;
  readonly loadingOlder: boolean;
  readonly jumping: boolean;
  /** The peer's name while they type, else empty. */
  readonly typing: string;
  readonly echoPending: boolean;
  readonly draft: string;
  readonly scroll: DirectScroll | null;
  /** Increases when older messages were put in front (the view keeps its place). */
  readonly prepended: number;
}

type StatePatch = { -readonly [K in keyof DirectViewState]?: DirectViewState[K] };

export interface DirectSessionEvents {
  /** A background failure under its source ("direct-history", "direct-socket"). */
  onError(source: string, error: unknown): void;
  onClearError(source: string): void;
  /** A failed action's text, for the home's notice. */
  onNotice(text: string): void;
  /** The social overview should be read again (a message came in). */
  onOverviewStale(): void;
  /** The server closed the conversation for this user. */
  onAccessRevoked(): void;
}

export interface DirectSessionOptions {
  conversationId: string;
  /** Shown as the typist when a typing frame carries no name. */
  displayName: string;
  user: { id: string };
  /** The text left unsent when this conversation was last open. */
  draft?: string;
  events: DirectSessionEvents;
  api?: HomeApi;
  openSocket?: SocketOpener;
  socketEnv?: ReconnectingSocketEnvironment;
  readEnv?: ReadRunnerEnvironment;
  watch?: (resume: () => void, suspend: () => void) => () => void;
  now?: () => number;
}

/** An older page put in front: a plain concatenation when it ends before the first shown message. */
function prepend(page: readonly ChatMessage[], shown: readonly ChatMessage[]): ChatMessage[] {
  const first = shown[0];
  const last = page[page.length - 1];
  if (first && last && Date.parse(last.created_at) < Date.parse(first.created_at)) {
    const seen = new Set(shown.map((m) => m.id));
    return page.filter((m) => !seen.has(m.id)).concat(shown);
  }
  return unionByIdThenId(page, shown);
}

export class DirectSession {
  #state: DirectViewState;
  readonly #listeners = new Set<() => void>();
  readonly #id: string;
  #displayName: string;
  readonly #user: { id: string };
  readonly #events: DirectSessionEvents;
  readonly #api: HomeApi;
  readonly #openSocket: SocketOpener;
  readonly #socketEnv: ReconnectingSocketEnvironment;
  readonly #runner: ReadRunner;
  readonly #cursor = new PagingCursor();
  readonly #echo: EchoWait<never>;
  readonly #account: AccountSnapshot;
  readonly #watch: (resume: () => void, suspend: () => void) => () => void;
  readonly #now: () => number;
  #socket: ReconnectingSocket | null = null;
  #typingSignal: DirectTypingSignal | null = null;
  #typingTimer: ReturnType<typeof setTimeout> | undefined;
  #unwatch: (() => void) | null = null;
  #jumpSeq = 0;
  #socketGeneration = 0;
  #scrollSeq = 0;
  #started = false;
  #disposed = false;

  constructor(options: DirectSessionOptions) {
    this.#id = options.conversationId;
    this.#displayName = options.displayName;
    this.#user = options.user;
    this.#events = options.events;
    this.#api = options.api ?? homeApi;
    this.#openSocket = options.openSocket ?? ((signal) => openDirectSocket(this.#id, signal));
    this.#socketEnv = options.socketEnv ?? {};
    this.#runner = new ReadRunner(options.readEnv);
    this.#watch = options.watch ?? ((resume, suspend) => ResumeWatcher(resume, suspend));
    this.#now = options.now ?? Date.now;
    this.#echo = new EchoWait((pending) => this.#giveBack(pending, TEXT_NOT_CONFIRMED));
    this.#account = AccountGuard.snapshot();
    this.#state = {
      conversationId: options.conversationId,
      messages: [],
      status: "connecting",
      loaded: false,
      fragment: false,
      olderAvailable: false,
      loadingOlder: false,
      jumping: false,
      typing: "",
      echoPending: false,
      draft: options.draft ?? "",
      scroll: null,
      prepended: 0,
    };
  }

  get state(): DirectViewState {
    return this.#state;
  }

  get conversationId(): string {
    return this.#id;
  }

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  setDisplayName(name: string): void {
    this.#displayName = name;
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
    this.#open();
    this.#unwatch = this.#watch(
      () => this.#loadLatest(),
      () => {},
    );
    this.#loadLatest();
  }

  /** Leaving the conversation: "off" when typing was on, the socket closes, a pending text is dropped. */
  dispose(): void {
    if (this.#disposed) return;
    this.#typingSignal?.beforeClose();
    this.#typingSignal?.dispose();
    this.#socketGeneration += 1;
    this.#socket?.close();
    this.#disposed = true;
    this.#socket = null;
    this.#runner.invalidate();
    this.#echo.cancel();
    clearTimeout(this.#typingTimer);
    this.#unwatch?.();
    this.#listeners.clear();
  }

  #open(): void {
    const generation = ++this.#socketGeneration;
    const mine = () => generation === this.#socketGeneration && !this.#disposed;
    const socket = new ReconnectingSocket(
      this.#openSocket,
      {
        onStatus: (status) => {
          if (mine()) this.#status(status);
        },
        onMessage: (event) => {
          if (mine()) this.#frame(readDirectFrame(event.data));
        },
        onError: (error) => {
          if (mine() && this.#current()) this.#events.onError("direct-socket", error);
        },
      },
      this.#socketEnv,
    );
    this.#socket = socket;
    this.#typingSignal?.dispose();
    this.#typingSignal = new DirectTypingSignal(socket, this.#now);
  }

  #status(status: SocketStatus): void {
    if (status !== "open") {
      this.#typingSignal?.status(status);
      this.#hideTyping();
    }
    if (status === this.#state.status) return;
    this.#set({ status });
    if (status === "open") {
      this.#events.onClearError("direct-socket");
      this.#loadLatest();
    }
  }

  // ---- history ----

  #loadLatest(): void {
    if (this.#disposed || this.#state.fragment) return;
    this.#runner.invalidate();
    const id = this.#id;
    this.#runner
      .run(
        async (signal) => {
          const snapshot = new Map(this.#state.messages.map((m) => [m.id, m]));
          const page = await this.#api.directPage(id, {}, signal);
          return { page, snapshot };
        },
        ({ page, snapshot }) => this.#applyLatest(page, snapshot),
        { retry: true },
      )
      .catch((error: unknown) => {
        if (this.#current()) this.#events.onError("direct-history", error);
      });
  }

  #applyLatest({ messages: page, received }: HistoryPage<ChatMessage>, snapshot: ReadonlyMap<string, ChatMessage>): void {
    if (!this.#current()) return;
    const patch: StatePatch = { loaded: true };
    if (this.#echo.check(page, this.#user.id)) patch.echoPending = false;
    if (!this.#state.fragment) {
      const messages = mergeLatest(page, this.#state.messages, snapshot, undefined, received < DIRECT_PAGE_SIZE);
      this.#cursor.recent(this.#id, page, DIRECT_PAGE_SIZE, received);
      patch.messages = messages;
      patch.olderAvailable = this.#cursor.available(this.#id, messages);
    }
    this.#set(patch);
    this.#events.onClearError("direct-history");
  }

  async loadOlder(): Promise<void> {
    const state = this.#state;
    const first = state.messages[0];
    if (this.#disposed || state.loadingOlder || !state.olderAvailable || !first) return;
    const generation = this.#cursor.generation;
    this.#set({ loadingOlder: true });
    let page: HistoryPage<ChatMessage>;
    try {
      page = await this.#api.directPage(this.#id, { before: first.id });
    } catch {
      if (!this.#current()) return;
      this.#set({ loadingOlder: false });
      this.#events.onNotice(OLDER_FAILED);
      return;
    }
    if (!this.#current()) return;
    if (this.#cursor.generation !== generation) {
      this.#set({ loadingOlder: false });
      return;
    }
    this.#cursor.older(this.#id, first.id, page.messages, DIRECT_PAGE_SIZE, page.received);
    const messages = prepend(page.messages, this.#state.messages);
    this.#set({
      messages,
      loadingOlder: false,
      olderAvailable: this.#cursor.available(this.#id, messages),
      prepended: this.#state.prepended + 1,
    });
  }

  /** Shows the history around a message (from message search). */
  async jump(messageId: string): Promise<void> {
    if (this.#disposed) return;
    const seq = ++this.#jumpSeq;
    this.#set({ fragment: true, jumping: true });
    let page: HistoryPage<ChatMessage>;
    try {
      page = await this.#api.directPage(this.#id, { around: messageId });
    } catch {
      if (!this.#current() || seq !== this.#jumpSeq) return;
      this.#set({ fragment: false, jumping: false });
      this.#events.onNotice(JUMP_FAILED);
      this.#loadLatest();
      return;
    }
    if (!this.#current() || seq !== this.#jumpSeq) return;
    this.#runner.invalidate();
    this.#cursor.replace(this.#id, page.messages, DIRECT_PAGE_SIZE, true, page.received);
    const patch: StatePatch = {
      messages: page.messages,
      loaded: true,
      jumping: false,
      olderAvailable: this.#cursor.available(this.#id, page.messages),
      scroll: { kind: "message", id: messageId, seq: ++this.#scrollSeq },
    };
    if (this.#echo.check(page.messages, this.#user.id)) patch.echoPending = false;
    this.#set(patch);
  }

  /** Leaves a history fragment for the latest page. */
  async backToLatest(): Promise<void> {
    if (this.#disposed) return;
    const seq = ++this.#jumpSeq;
    this.#set({ jumping: true });
    let page: HistoryPage<ChatMessage>;
    try {
      page = await this.#api.directPage(this.#id, {});
    } catch {
      if (!this.#current() || seq !== this.#jumpSeq) return;
      this.#set({ jumping: false });
      this.#events.onNotice(LATEST_FAILED);
      return;
    }
    if (!this.#current() || seq !== this.#jumpSeq) return;
    this.#runner.invalidate();
    this.#cursor.replace(this.#id, page.messages, DIRECT_PAGE_SIZE, false, page.received);
    const patch: StatePatch = {
      messages: page.messages,
      loaded: true,
      fragment: false,
      jumping: false,
      olderAvailable: this.#cursor.available(this.#id, page.messages),
      scroll: { kind: "end", seq: ++this.#scrollSeq },
    };
    if (this.#echo.check(page.messages, this.#user.id)) patch.echoPending = false;
    this.#set(patch);
  }

  /** A message the composer sent over HTTP (attachments, stickers, voice). */
  acceptSent(message: ChatMessage): void {
    if (message.conversation_id?.toLowerCase() !== this.#id.toLowerCase()) return;
    if (!this.#state.fragment) this.#set({ messages: unionByIdThenId(this.#state.messages, [message]) });
    this.#events.onOverviewStale();
  }

  // ---- frames ----

  #frame(frame: DirectFrame | null): void {
    if (!frame || !this.#current()) return;
    switch (frame.type) {
      case "message": {
        const message = frame.message;
        if (message.conversation_id?.toLowerCase() !== this.#id.toLowerCase()) return;
        const patch: StatePatch = {};
        if (!this.#state.fragment) {
          const messages = unionByIdThenId(this.#state.messages, [message]);
          patch.messages = messages;
          patch.olderAvailable = this.#cursor.available(this.#id, messages);
          if (this.#echo.check([message], this.#user.id)) patch.echoPending = false;
        }
        this.#set(patch);
        this.#events.onOverviewStale();
        return;
      }
      case "typing":
        if (frame.user_id === this.#user.id) return;
        clearTimeout(this.#typingTimer);
        if (!frame.active) {
          this.#hideTyping();
          return;
        }
        this.#typingTimer = setTimeout(() => this.#hideTyping(), DIRECT_TYPING_SHOWN_MS);
        this.#set({ typing: frame.display_name || this.#displayName });
        return;
      case "error": {
        const text = frame.message ?? SEND_FAILED;
        const pending = this.#echo.take();
        if (pending) this.#giveBack(pending, text);
        else this.#events.onNotice(text);
        return;
      }
      case "access_revoked":
        this.#events.onNotice(ACCESS_REVOKED);
        this.#events.onAccessRevoked();
        return;
    }
  }

  #hideTyping(): void {
    clearTimeout(this.#typingTimer);
    this.#typingTimer = undefined;
    if (this.#state.typing !== "") this.#set({ typing: "" });
  }

  // ---- writing ----

  setDraft(value: string): void {
    if (value !== this.#state.draft) this.#set({ draft: value });
    this.#typingSignal?.changed(value);
  }

  /** The composer's text goes out over the socket and waits for its echo. */
  sendText(): void {
    const state = this.#state;
    const content = state.draft.trim();
    if (this.#disposed || content === "" || state.echoPending) return;
    if (!this.#socket?.send(JSON.stringify({ type: "message", content }))) {
      this.#events.onNotice(TEXT_KEPT_WHILE_RECONNECTING);
      return;
    }
    this.#typingSignal?.changed("");
    this.#echo.begin({ draft: state.draft, reply: null, outgoing: content, knownMessageIds: new Set(state.messages.map((m) => m.id)) });
    this.#set({ draft: "", echoPending: true });
  }

  #giveBack(pending: PendingEcho<never>, notice: string): void {
    if (this.#disposed) return;
    this.#set({ draft: this.#state.draft === "" ? pending.draft : this.#state.draft, echoPending: false });
    this.#events.onNotice(notice);
  }
}
