// The personal section's state and rules: the social overview with its
// retries and refresh signals, the selected conversation and its session,
// unread signals and read marks, the incoming-call banner, notification
// targets, folders, and the page events "zv:inbox" and "zv:ring".
import {
  AccountGuard,
  clearErrorSource,
  EMPTY_ERROR_STATE,
  errorStateFromFailure,
  errorText,
  isUuid,
  ReadRunner,
  type AccountSnapshot,
  type ErrorState,
  type ReadRunnerEnvironment,
  type ReconnectingSocketEnvironment,
  type SocketOpener,
} from "../../net";
import { ResumeWatcher } from "../../net/resume-watcher";
import type { CallerRecord } from "../../net";
import { homeApi, type HomeApi } from "./directApi";
import { DirectSession } from "./directSession";
import { FolderStore, FOLDER_SAVE_FAILED, deleteFolder, saveFolder, type Folders } from "./folders";
import {
  conversationName,
  EMPTY_OVERVIEW,
  inboxCounts,
  overviewPresence,
  placeholderConversation,
  readConversation,
  readHomeOverview,
  type ConversationEntry,
  type HomeOverview,
} from "./overview";
import { DirectReadMarks } from "./readMarks";

export const OPEN_FAILED = "Не удалось открыть личные сообщения";
export const REFRESH_FAILED = "Не удалось обновить личные сообщения";
export const CALL_FAILED = "Не удалось начать звонок";

export type FolderChoice = { kind: "all" } | { kind: "new" } | { kind: "groups" } | { kind: "folder"; name: string };

export interface IncomingBanner {
  conversationId: string;
  caller: CallerRecord;
}

export interface HomeState {
  readonly overview: HomeOverview;
  readonly loaded: boolean;
  readonly selected: ConversationEntry | null;
  readonly session: DirectSession | null;
  readonly banner: IncomingBanner | null;
  /** The friend whose conversation is being opened. */
  readonly busyFriend: string | null;
  readonly calling: boolean;
  readonly folders: Folders;
  readonly folder: FolderChoice;
  /** The closable notice: a failed action's text or a background read's failure. */
  readonly error: ErrorState;
}

type Patch = { -readonly [K in keyof HomeState]?: HomeState[K] };

export interface HomeControllerOptions {
  user: { id: string };
  api?: HomeApi;
  /** Presence found in the overview, by user id. */
  onPresence?(found: Map<string, unknown>): void;
  /** The open conversation's id, or null. */
  onOpenConversation?(id: string | null): void;
  /** Starts a personal call; absent while calls are not available. */
  startCall?(conversationId: string, name: string, notify: boolean): Promise<void>;
  folderStore?: FolderStore;
  openSocket?: (conversationId: string) => SocketOpener;
  socketEnv?: ReconnectingSocketEnvironment;
  readEnv?: ReadRunnerEnvironment;
  watch?: (resume: () => void, suspend: () => void) => () => void;
  win?: Window;
}

export class HomeController {
  #state: HomeState;
  readonly #listeners = new Set<() => void>();
  readonly #options: HomeControllerOptions;
  readonly #api: HomeApi;
  readonly #runner: ReadRunner;
  readonly #marks: DirectReadMarks;
  readonly #folders: FolderStore;
  readonly #account: AccountSnapshot;
  readonly #win: Window;
  #cleanups: (() => void)[] = [];
  #started = false;
  #disposed = false;
  #lastRing = false;
  /** Nothing unread is what listeners assume before the first event. */
  #lastInbox = "{}";
  /** Unsent texts of conversations left for another one (an incoming call, say). */
  readonly #drafts = new Map<string, string>();

  constructor(options: HomeControllerOptions) {
    this.#options = options;
    this.#api = options.api ?? homeApi;
    this.#runner = new ReadRunner(options.readEnv);
    this.#win = options.win ?? window;
    this.#folders = options.folderStore ?? new FolderStore(options.user.id);
    this.#account = AccountGuard.snapshot();
    this.#marks = new DirectReadMarks((id, messageId) => this.#api.markDirectRead(id, messageId), {
      onCount: (id, count) => this.#setUnread(id, count),
      onFailure: (text) => this.notice(text),
    });
    this.#state = {
      overview: EMPTY_OVERVIEW,
      loaded: false,
      selected: null,
      session: null,
      banner: null,
      busyFriend: null,
      calling: false,
      folders: this.#folders.read(),
      folder: { kind: "all" },
      error: EMPTY_ERROR_STATE,
    };
  }

  get state(): HomeState {
    return this.#state;
  }

  get readMarks(): DirectReadMarks {
    return this.#marks;
  }

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  #set(patch: Patch): void {
    if (this.#disposed) return;
    const before = this.#state;
    this.#state = { ...before, ...patch };
    if (before.overview !== this.#state.overview) this.#publishInbox();
    if ((before.banner !== null) !== (this.#state.banner !== null)) this.#ring(this.#state.banner !== null);
    if (before.selected?.id !== this.#state.selected?.id) this.#options.onOpenConversation?.(this.#state.selected?.id ?? null);
    for (const listener of [...this.#listeners]) listener();
  }

  #current(): boolean {
    return !this.#disposed && AccountGuard.isCurrent(this.#account);
  }

  #publishInbox(): void {
    const counts = inboxCounts(this.#state.overview.conversations);
    const key = JSON.stringify(counts);
    if (key === this.#lastInbox) return;
    this.#lastInbox = key;
    this.#win.dispatchEvent(new CustomEvent("zv:inbox", { detail: { account: this.#options.user.id, counts } }));
  }

  #ring(on: boolean): void {
    if (on === this.#lastRing) return;
    this.#lastRing = on;
    this.#win.dispatchEvent(new CustomEvent("zv:ring", { detail: on }));
  }

  // ---- lifetime ----

  start(): void {
    if (this.#started || this.#disposed) return;
    this.#started = true;
    const watch = this.#options.watch ?? ((resume, suspend) => ResumeWatcher(resume, suspend));
    this.#cleanups.push(
      watch(
        () => this.refresh(true),
        () => {},
      ),
    );
    const onSocialRefresh = () => this.#socialRefreshEvent();
    this.#win.addEventListener("zanvo:social-refresh", onSocialRefresh);
    this.#cleanups.push(() => this.#win.removeEventListener("zanvo:social-refresh", onSocialRefresh));
    this.refresh(false);
  }

  dispose(): void {
    if (this.#disposed) return;
    this.#ring(false);
    this.#state.session?.dispose();
    this.#runner.invalidate();
    this.#marks.dispose();
    for (const cleanup of this.#cleanups) cleanup();
    this.#cleanups = [];
    this.#disposed = true;
    this.#listeners.clear();
  }

  // ---- the overview ----

  /** Reads the overview; `force` drops a read in flight and starts afresh. */
  refresh(force = true): Promise<HomeOverview | null> {
    if (this.#disposed) return Promise.resolve(null);
    if (force) this.#runner.invalidate();
    return this.#runner
      .run(
        async () => readHomeOverview(await this.#api.socialOverview()),
        (overview) => this.#apply(overview),
        { retry: true },
      )
      .catch((error: unknown) => {
        if (this.#current()) this.#set({ error: errorStateFromFailure(this.#state.error, error, "social-overview") });
        return null;
      });
  }

  #apply(overview: HomeOverview): void {
    if (!this.#current()) return;
    this.#options.onPresence?.(overviewPresence(overview));
    const selected = this.#state.selected;
    const fresh = selected ? (overview.conversations.find((c) => c.id === selected.id) ?? null) : null;
    // An incoming call's placeholder stays until the real record is listed.
    const keep = selected !== null && fresh === null && this.#state.banner?.conversationId === selected.id;
    this.#set({ overview, loaded: true, error: clearErrorSource(this.#state.error, "social-overview") });
    if (!keep) this.#select(fresh);
    else this.#set({});
  }

  #socialRefreshEvent(): void {
    const session = this.#state.session;
    const selected = this.#state.selected;
    if (session && selected) {
      this.#keepDraft();
      session.dispose();
      this.#set({ session: this.#newSession(selected) });
    }
    void this.refresh(true);
  }

  /** An unread signal of the social socket. */
  unreadSignal(conversationId: string, unreadCount: number): void {
    this.#marks.noteSignal(conversationId);
    this.#setUnread(conversationId, unreadCount);
    void this.refresh(true);
  }

  #setUnread(conversationId: string, count: number): void {
    const overview = this.#state.overview;
    const at = overview.conversations.findIndex((c) => c.id === conversationId);
    if (at < 0 || overview.conversations[at].unread_count === count) return;
    const conversations = [...overview.conversations];
    conversations[at] = { ...conversations[at], unread_count: count };
    this.#set({ overview: { ...overview, conversations } });
  }

  // ---- selection ----

  select(id: string | null): void {
    const entry = id === null ? null : (this.#state.overview.conversations.find((c) => c.id === id) ?? null);
    this.#select(entry);
  }

  #select(entry: ConversationEntry | null): void {
    const current = this.#state.selected;
    if (entry && current && entry.id === current.id) {
      this.#state.session?.setDisplayName(conversationName(entry));
      if (entry !== current) this.#set({ selected: entry });
      return;
    }
    if (entry === null && current === null) return;
    this.#keepDraft();
    this.#state.session?.dispose();
    this.#set({ selected: entry, session: entry ? this.#newSession(entry) : null });
  }

  #keepDraft(): void {
    const session = this.#state.session;
    if (!session) return;
    const draft = session.state.draft;
    if (draft.trim() !== "") this.#drafts.set(session.conversationId, draft);
    else this.#drafts.delete(session.conversationId);
  }

  #newSession(entry: ConversationEntry): DirectSession {
    const draft = this.#drafts.get(entry.id);
    this.#drafts.delete(entry.id);
    const session = new DirectSession({
      conversationId: entry.id,
      displayName: conversationName(entry),
      draft,
      user: { id: this.#options.user.id },
      events: {
        onError: (source, error) => {
          if (this.#current()) this.#set({ error: errorStateFromFailure(this.#state.error, error, source) });
        },
        onClearError: (source) => this.#set({ error: clearErrorSource(this.#state.error, source) }),
        onNotice: (text) => this.notice(text),
        onOverviewStale: () => void this.refresh(true),
        onAccessRevoked: () => {
          if (this.#state.session === session) this.#select(null);
          void this.refresh(true);
        },
      },
      api: this.#api,
      openSocket: this.#options.openSocket?.(entry.id),
      socketEnv: this.#options.socketEnv,
      readEnv: this.#options.readEnv,
      watch: this.#options.watch,
    });
    session.start();
    return session;
  }

  /** Marks the newest message of the open conversation read, when there is one to mark. */
  markRead(): void {
    const session = this.#state.session;
    if (!session) return;
    const s = session.state;
    const newest = s.messages[s.messages.length - 1];
    this.#marks.mark(session.conversationId, newest?.id ?? null, s.fragment);
  }

  /** A notification's target: the conversation from the list, or after reading the overview. */
  async openTarget(conversationId: string): Promise<void> {
    if (!isUuid(conversationId)) return;
    if (this.#state.overview.conversations.some((c) => c.id === conversationId)) {
      this.select(conversationId);
      return;
    }
    const overview = await this.refresh(true);
    if (overview && this.#current() && overview.conversations.some((c) => c.id === conversationId)) this.select(conversationId);
  }

  /** "Open personal messages" with a friend. */
  async openWithFriend(userId: string): Promise<void> {
    if (this.#state.busyFriend !== null) return;
    this.#set({ busyFriend: userId });
    try {
      const entry = readConversation(await this.#api.createConversation(userId));
      if (!this.#current()) return;
      if (!entry) throw new Error(OPEN_FAILED);
      this.#runner.invalidate();
      const overview = this.#state.overview;
      const conversations = [entry, ...overview.conversations.filter((c) => c.id !== entry.id)];
      this.#set({ overview: { ...overview, conversations }, busyFriend: null });
      this.#select(entry);
    } catch (error) {
      if (!this.#current()) return;
      this.#set({ busyFriend: null });
      this.notice(OPEN_FAILED);
    }
  }

  // ---- calls ----

  /** The workspace's incoming call: the banner, the conversation selected, then its real record. */
  async incomingCall(call: IncomingBanner, taken: () => void): Promise<void> {
    if (!isUuid(call.conversationId)) {
      taken();
      return;
    }
    const listed = this.#state.overview.conversations.find((c) => c.id === call.conversationId);
    this.#set({ banner: call });
    this.#select(listed ?? placeholderConversation(call.conversationId, call.caller));
    taken();
    const overview = await this.refresh(true);
    if (!this.#current()) return;
    if (overview === null) {
      this.notice(REFRESH_FAILED);
      return;
    }
    const real = overview.conversations.find((c) => c.id === call.conversationId);
    if (real && this.#state.selected?.id === real.id) this.#select(real);
  }

  declineCall(): void {
    this.#set({ banner: null });
  }

  async acceptCall(): Promise<void> {
    const banner = this.#state.banner;
    if (!banner) return;
    if (await this.#start(banner.conversationId, banner.caller.display_name || banner.caller.username, false)) {
      if (this.#state.banner === banner) this.#set({ banner: null });
    }
  }

  /** "Позвонить" in the header: a call that rings the peer. */
  call(): Promise<boolean> {
    const selected = this.#state.selected;
    return selected ? this.#start(selected.id, conversationName(selected), true) : Promise.resolve(false);
  }

  async #start(conversationId: string, name: string, notify: boolean): Promise<boolean> {
    if (this.#state.calling) return false;
    const start = this.#options.startCall;
    if (!start) {
      this.notice(CALL_FAILED);
      return false;
    }
    this.#set({ calling: true });
    try {
      await start(conversationId, name, notify);
      if (!this.#current()) return false;
      this.#set({ calling: false });
      return true;
    } catch (error) {
      if (!this.#current()) return false;
      this.#set({ calling: false });
      this.notice(errorText(error, CALL_FAILED));
      return false;
    }
  }

  // ---- folders ----

  chooseFolder(folder: FolderChoice): void {
    this.#set({ folder });
  }

  /** Saves a folder; false (with the notice) when the device did not keep it. */
  saveFolder(editing: string | null, name: string, ids: readonly string[]): boolean {
    const folders = saveFolder(this.#state.folders, editing, name, ids);
    if (!this.#folders.write(folders)) {
      this.notice(FOLDER_SAVE_FAILED);
      return false;
    }
    this.#set({ folders, folder: { kind: "folder", name: name.trim() } });
    return true;
  }

  deleteFolder(name: string): boolean {
    const folders = deleteFolder(this.#state.folders, name);
    if (!this.#folders.write(folders)) {
      this.notice(FOLDER_SAVE_FAILED);
      return false;
    }
    this.#set({ folders, folder: { kind: "all" } });
    return true;
  }

  /** The conversations the current chip shows; a folder that is gone falls back to all. */
  get listed(): readonly ConversationEntry[] {
    const all = this.#state.overview.conversations;
    const folder = this.#state.folder;
    switch (folder.kind) {
      case "all":
        return all;
      case "new":
        return all.filter((c) => c.unread_count > 0);
      case "groups":
        return all.filter((c) => c.is_group);
      case "folder": {
        const found = this.#state.folders.find((f) => f.name === folder.name);
        if (!found) return all;
        const ids = new Set(found.ids);
        return all.filter((c) => ids.has(c.id));
      }
    }
  }

  // ---- notice ----

  notice(text: string): void {
    this.#set({ error: { message: text, source: null } });
  }

  closeNotice(): void {
    this.#set({ error: EMPTY_ERROR_STATE });
  }
}
