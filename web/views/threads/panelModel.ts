// The state of one open thread: loads, live events, operations through their
// receipt keys, outcome checks and read marks. One model per thread instance
// key; the view renders what it holds.
import { isAbortError } from "../../net/abort.ts";
import { AccountGuard, type AccountSnapshot } from "../../net/tokens.ts";
import {
  addThreadReceiptKey,
  listThreadReceiptKeys,
  removeThreadReceiptKey,
  threadReceiptWarning,
  type ThreadReceiptKey,
} from "../../net/receipts/thread.ts";
import {
  applyReadState,
  buildMessageOperation,
  buildSendOperation,
  deleteReply,
  emptyReplyList,
  executeThreadOperation,
  getThread,
  getThreadByRoot,
  getThreadReply,
  listThreadReplies,
  markThreadOperationSent,
  markThreadRead,
  mergeReplies,
  replaceReplies,
  restoreThreadOperation,
  subscribeThreadEvents,
  ThreadApiError,
  ThreadOutcomeUnknown,
  THREAD_DATA_INVALID,
  type ChannelRootMessage,
  type ThreadEvent,
  type ThreadMessageChange,
  type ThreadOperation,
  type ThreadOperationReceipt,
  type ThreadReply,
  type ThreadReplyList,
  type ThreadRoot,
} from "../../threads";

export const TEXTS = {
  unavailable: "Обсуждение недоступно.",
  loadFailed: "Не удалось загрузить обсуждение",
  aroundGone: "Этот ответ недоступен. Показаны актуальные ответы обсуждения.",
  checkFirst: "Сначала проверьте результат незавершённой операции.",
  sendUnavailable: "Отправка в обсуждение сейчас недоступна.",
  actionFailed: "Не удалось выполнить действие",
  confirmedNotLoaded: "Действие подтверждено. Текущее сообщение пока недоступно; обновите обсуждение.",
  pending: "Результат операции пока неизвестен. Новая отправка приостановлена.",
  checkFailed: "Не удалось проверить результат операции.",
  stillUnknown: "Результат пока неизвестен",
  stale: "Контекст изменился. Закройте и откройте обсуждение заново.",
  contextEnded: "Контекст обсуждения изменился",
} as const;

export interface PanelState {
  root: ChannelRootMessage | null;
  list: ThreadReplyList;
  threadId: string | null;
  ready: boolean;
  loading: boolean;
  busy: boolean;
  error: string;
  warning: string;
  unavailable: boolean;
  stale: boolean;
  canSend: boolean;
  cursor: string | null;
  pending: readonly ThreadReceiptKey[];
  quote: ThreadReply | null;
  confirmDelete: ThreadReply | null;
}

type LoadKind = "open" | "older" | "refresh";

const MARK_RETRY_MS = 3000;

function errorText(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : fallback;
}

export class ThreadPanelModel {
  readonly accountId: string;
  readonly root: ThreadRoot;
  readonly #owner: AccountSnapshot;
  #state: PanelState;
  #listeners = new Set<() => void>();
  #controllers = new Set<AbortController>();
  #loading = false;
  #again = false;
  #loadSeq = 0;
  #around: string | null = null;
  #failedAround: string | null = null;
  #operations = new Map<string, ThreadOperation>();
  #waiting = new Map<string, { resolve(): void; reject(error: unknown): void }>();
  #offs: (() => void)[] = [];
  #disposed = false;
  #open = false;
  onUnreadChange: () => void = () => {};

  constructor(accountId: string, root: ThreadRoot) {
    this.accountId = accountId;
    this.root = root;
    this.#owner = AccountGuard.snapshot();
    this.#state = {
      root: null,
      list: emptyReplyList(),
      threadId: null,
      ready: false,
      loading: false,
      busy: false,
      error: "",
      warning: "",
      unavailable: false,
      stale: false,
      canSend: true,
      cursor: null,
      pending: [],
      quote: null,
      confirmDelete: null,
    };
    this.#offs.push(subscribeThreadEvents((event) => this.#event(event)));
    this.#offs.push(AccountGuard.subscribe(() => this.markStale()));
    this.#reloadPending();
  }

  get state(): PanelState {
    return this.#state;
  }

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  #set(patch: Partial<PanelState>): void {
    this.#state = { ...this.#state, ...patch };
    for (const l of [...this.#listeners]) l();
  }

  #alive(): boolean {
    return !this.#disposed && !this.#state.stale && AccountGuard.isCurrent(this.#owner);
  }

  #signal(): { controller: AbortController; done(): void } {
    const controller = new AbortController();
    this.#controllers.add(controller);
    return { controller, done: () => this.#controllers.delete(controller) };
  }

  setOpen(open: boolean, aroundMessageId: string | null): void {
    const wasOpen = this.#open;
    this.#open = open;
    if (!open) return;
    const newAround = aroundMessageId !== this.#around;
    this.#around = aroundMessageId;
    if (!wasOpen || newAround) void this.load("open");
  }

  /** The around-message is handled (focused or cancelled by the user). */
  clearAround(): void {
    this.#around = null;
  }

  get aroundMessageId(): string | null {
    return this.#around;
  }

  markStale(): void {
    if (this.#state.stale || this.#disposed) return;
    this.#abortAll();
    this.#set({ stale: true, busy: false, loading: false });
  }

  dispose(): void {
    if (this.#disposed) return;
    this.#abortAll();
    this.#disposed = true;
    for (const off of this.#offs) off();
  }

  #abortAll(): void {
    for (const c of this.#controllers) c.abort();
    this.#controllers.clear();
    for (const w of this.#waiting.values()) w.reject(new DOMException(TEXTS.contextEnded, "AbortError"));
    this.#waiting.clear();
  }

  #reloadPending(): void {
    try {
      const pending = listThreadReceiptKeys(this.accountId, this.root);
      this.#set({ pending, warning: threadReceiptWarning() });
    } catch (error) {
      this.#set({ error: errorText(error, TEXTS.actionFailed) });
    }
  }

  async load(kind: LoadKind): Promise<void> {
    if (!this.#alive()) return;
    if (this.#loading) {
      if (kind !== "older") this.#again = true;
      return;
    }
    this.#loading = true;
    const seq = ++this.#loadSeq;
    const { controller, done } = this.#signal();
    const signal = controller.signal;
    this.#set({ loading: true });
    try {
      let { threadId, list, cursor } = this.#state;
      let patch: Partial<PanelState> = {};
      if (kind !== "older") {
        const found = await getThreadByRoot(this.root.channel_id, this.root.root_message_id, signal);
        if (!this.#alive()) return;
        threadId = found.thread?.id ?? null;
        patch = { root: found.root, threadId };
        if (threadId) {
          const details = await getThread(threadId, signal);
          if (!this.#alive()) return;
          patch.canSend = details.permissions.send_messages;
        }
      }
      let error = "";
      if (threadId) {
        let page;
        if (kind === "older") {
          if (!cursor) return;
          page = await listThreadReplies(threadId, { before: cursor }, signal);
        } else {
          const around = this.#around && this.#around !== this.#failedAround ? this.#around : null;
          try {
            page = await listThreadReplies(threadId, around ? { around } : {}, signal);
          } catch (e) {
            if (!(around && e instanceof ThreadApiError && e.status === 404)) throw e;
            this.#failedAround = around;
            error = TEXTS.aroundGone;
            patch.quote = null;
            patch.confirmDelete = null;
            page = await listThreadReplies(threadId, {}, signal);
          }
          if (this.#around && this.#around === this.#failedAround) error = TEXTS.aroundGone;
        }
        if (!this.#alive()) return;
        if (page.items.some((r) => r.channel_id !== this.root.channel_id)) throw new Error(THREAD_DATA_INVALID);
        const base = list.threadId === threadId ? list : emptyReplyList(threadId);
        list = kind === "older" ? mergeReplies(base, page.items, "older") : replaceReplies(base, page.items, false);
        patch.list = list;
        patch.cursor = page.next_cursor;
        const ids = new Set(list.items.map((r) => r.id));
        const quote = patch.quote === undefined ? this.#state.quote : patch.quote;
        if (quote && !ids.has(quote.id)) patch.quote = null;
        if (this.#state.confirmDelete && !ids.has(this.#state.confirmDelete.id)) patch.confirmDelete = null;
      } else {
        patch.list = emptyReplyList();
        patch.cursor = null;
      }
      if (seq !== this.#loadSeq) return;
      this.#set({ ...patch, error, ready: true, unavailable: false });
      this.#reloadPending();
    } catch (e) {
      if (!this.#alive() || isAbortError(e)) return;
      if (e instanceof ThreadApiError && (e.status === 404 || e.status === 401)) {
        for (const w of this.#waiting.values()) w.reject(new Error(TEXTS.unavailable));
        this.#waiting.clear();
        this.#set({ unavailable: true, root: null, list: emptyReplyList(), quote: null, error: TEXTS.unavailable });
        return;
      }
      this.#set({ error: errorText(e, TEXTS.loadFailed) });
    } finally {
      done();
      this.#loading = false;
      if (this.#alive()) this.#set({ loading: false });
      if (this.#again) {
        this.#again = false;
        void this.load("refresh");
      }
    }
  }

  #event(event: ThreadEvent): void {
    if (!this.#alive()) return;
    const { threadId } = this.#state;
    if (event.type === "thread_activity") {
      if (event.channel_id !== this.root.channel_id || (threadId !== null && event.thread_id !== threadId)) return;
      this.onUnreadChange();
      if (this.#open) void this.load("refresh");
      return;
    }
    if (threadId === null || event.thread_id !== threadId) return;
    try {
      if (event.type === "thread_message" || event.type === "thread_message_updated") {
        if (event.message.channel_id !== this.root.channel_id) return;
        this.#set({ list: mergeReplies(this.#state.list, [event.message], "live") });
      } else if (event.type === "thread_message_deleted") {
        const list = deleteReply(this.#state.list, event.message_id, event.revision);
        const quote = this.#state.quote?.id === event.message_id ? null : this.#state.quote;
        this.#set({ list, quote });
      } else if (event.type === "thread_read") {
        this.#set({ list: applyReadState(this.#state.list, event) });
      }
    } catch {
      return; // an event that does not fit this thread is dropped
    }
    this.onUnreadChange();
  }

  setQuote(reply: ThreadReply | null): void {
    this.#set({ quote: reply });
  }

  askDelete(reply: ThreadReply | null): void {
    this.#set({ confirmDelete: reply });
  }

  /** Sends a reply; resolves once its receipt is applied (after a manual check if it must). */
  send(body: Record<string, unknown>, replyTo?: string | null): Promise<void> {
    const s = this.#state;
    const refuse = (text: string) => {
      if (this.#alive()) this.#set({ error: text });
      return Promise.reject(new Error(text));
    };
    if (s.busy || s.pending.length > 0) return refuse(TEXTS.checkFirst);
    if (!s.canSend || s.unavailable || !this.#alive()) return refuse(TEXTS.sendUnavailable);
    const replyId = replyTo ?? s.quote?.id ?? null;
    let operation: ThreadOperation;
    try {
      operation = buildSendOperation(this.root, body, replyId);
    } catch (error) {
      this.#set({ error: errorText(error, TEXTS.actionFailed) });
      return Promise.reject(error);
    }
    return this.#run(operation, true);
  }

  /** An edit, deletion or reaction; its failures are shown, not thrown. */
  async change(reply: ThreadReply, change: ThreadMessageChange): Promise<void> {
    const s = this.#state;
    if (s.busy || s.pending.length > 0) {
      this.#set({ error: TEXTS.checkFirst });
      return;
    }
    if (!s.threadId || reply.thread_id !== s.threadId || !this.#alive()) return;
    try {
      await this.#run(buildMessageOperation(s.threadId, reply.id, change), false);
    } catch {
      // shown by #run
    }
  }

  #run(operation: ThreadOperation, waitWhenUnknown: boolean): Promise<void> {
    this.#set({ busy: true, error: "", confirmDelete: null });
    try {
      addThreadReceiptKey(this.accountId, this.root, operation);
    } catch (error) {
      this.#set({ busy: false, error: errorText(error, TEXTS.actionFailed) });
      return Promise.reject(error);
    }
    this.#operations.set(operation.operation_id, operation);
    this.#reloadPending();
    const { controller, done } = this.#signal();
    return executeThreadOperation(operation, controller.signal)
      .then(async (receipt) => {
        if (!this.#alive()) return;
        await this.#apply(operation, receipt);
      })
      .catch((error) => {
        if (!this.#alive() || isAbortError(error)) throw error;
        if (error instanceof ThreadOutcomeUnknown) {
          // Not busy while it waits: the check of the result must stay possible.
          this.#set({ error: error.message, busy: false });
          if (!waitWhenUnknown) throw error;
          return new Promise<void>((resolve, reject) => this.#waiting.set(operation.operation_id, { resolve, reject }));
        }
        this.#forget(operation.operation_id);
        this.#set({ error: errorText(error, TEXTS.actionFailed) });
        throw error;
      })
      .finally(() => {
        done();
        if (this.#alive()) this.#set({ busy: false });
      });
  }

  #forget(operationId: string): void {
    try {
      removeThreadReceiptKey(this.accountId, operationId);
    } catch (error) {
      this.#set({ error: errorText(error, TEXTS.actionFailed) });
    }
    this.#operations.delete(operationId);
    this.#reloadPending();
  }

  async #apply(operation: ThreadOperation, receipt: ThreadOperationReceipt): Promise<void> {
    this.#forget(operation.operation_id);
    const patch: Partial<PanelState> = { threadId: receipt.thread_id, quote: null };
    this.#set(patch);
    let list = this.#state.list.threadId === receipt.thread_id ? this.#state.list : emptyReplyList(receipt.thread_id);
    if (operation.kind === "delete") {
      this.#set({ list: deleteReply(list, receipt.message_id, receipt.revision) });
    } else {
      const { controller, done } = this.#signal();
      try {
        const reply = await getThreadReply(receipt.thread_id, receipt.message_id, controller.signal);
        if (!this.#alive()) return;
        list = this.#state.list.threadId === receipt.thread_id ? this.#state.list : list;
        this.#set({ list: mergeReplies(list, [reply], "live") });
      } catch (error) {
        if (this.#alive() && !isAbortError(error)) this.#set({ error: TEXTS.confirmedNotLoaded });
      } finally {
        done();
      }
    }
    this.onUnreadChange();
    const waiting = this.#waiting.get(operation.operation_id);
    this.#waiting.delete(operation.operation_id);
    waiting?.resolve();
  }

  /** "Проверить результат" for a pending key: a lookup, or the same request again when the server never got it. */
  async check(entry: ThreadReceiptKey): Promise<void> {
    if (this.#state.busy || !this.#alive()) return;
    let operation = this.#operations.get(entry.operationId);
    if (!operation) {
      try {
        operation = restoreThreadOperation(entry);
      } catch {
        this.#set({ error: TEXTS.checkFailed });
        return;
      }
      markThreadOperationSent(operation);
      this.#operations.set(entry.operationId, operation);
    }
    if (operation.kind !== entry.kind) {
      this.#set({ error: TEXTS.checkFailed });
      return;
    }
    this.#set({ busy: true, error: "" });
    const { controller, done } = this.#signal();
    try {
      const receipt = await executeThreadOperation(operation, controller.signal, true);
      if (!this.#alive()) return;
      await this.#apply(operation, receipt);
    } catch (error) {
      if (!this.#alive() || isAbortError(error)) return;
      if (error instanceof ThreadApiError) {
        this.#forget(operation.operation_id);
        const waiting = this.#waiting.get(operation.operation_id);
        this.#waiting.delete(operation.operation_id);
        waiting?.reject(error);
      }
      this.#set({ error: errorText(error, TEXTS.stillUnknown) });
    } finally {
      done();
      if (this.#alive()) this.#set({ busy: false });
    }
  }

  #lastMarked = "";
  #marking = false;
  #retryAt = 0;

  /** Marks the newest reply read (the view decides when the user has really seen it). */
  async markRead(): Promise<void> {
    const { threadId, list } = this.#state;
    const newest = list.items.at(-1);
    // One mark in flight, and a pause after a failure.
    if (!threadId || !newest || this.#marking || Date.now() < this.#retryAt || !this.#alive()) return;
    const key = threadId + ":" + newest.id;
    if (key === this.#lastMarked) return;
    this.#lastMarked = key;
    this.#marking = true;
    const { controller, done } = this.#signal();
    try {
      const read = await markThreadRead(threadId, newest.id, controller.signal);
      if (!this.#alive()) return;
      this.#set({ list: applyReadState(this.#state.list, read) });
      this.onUnreadChange();
    } catch {
      this.#lastMarked = "";
      this.#retryAt = Date.now() + MARK_RETRY_MS;
    } finally {
      done();
      this.#marking = false;
    }
  }
}
