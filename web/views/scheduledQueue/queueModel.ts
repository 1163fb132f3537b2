// The state and the actions of the scheduled-messages queue panel. Every change
// goes through the receipt operations with client-made keys: a row whose key is
// still stored is only ever checked, and nothing here sends a message body.
import { isAbortError } from "../../net/abort.ts";
import { errorText } from "../../net/errors.ts";
import {
  ScheduledApiError,
  type ScheduledActionInput,
  type ScheduledOperation,
  type ScheduledOperationMeta,
  type ScheduledReceipt,
  type ScheduledSettlement,
  type ScheduledTarget,
} from "../../net/receipts/index.ts";
import type { AccountGuard, AccountSnapshot } from "../../net/tokens.ts";
import {
  ACTION_FAILED,
  CHECK_FAILED,
  LOAD_FAILED,
  REFETCH_FAILED,
  STORED_UNREADABLE,
  type ConfirmKind,
  type QueueFilter,
} from "./texts.ts";

/** The part of a validated scheduled message the panel reads. */
export interface QueueRow {
  readonly id: string;
  readonly revision: number;
  readonly status: string;
  readonly due_at: string;
  readonly target: ScheduledTarget;
  readonly content: string;
  readonly sticker_id?: string | null;
  readonly poll?: { readonly question: string; readonly options: readonly string[]; readonly closes_at: string } | null;
  readonly event?: { readonly title: string; readonly game?: string; readonly description?: string; readonly starts_at: string } | null;
  readonly media?: readonly QueueMedia[];
  readonly failure_code?: string | null;
  readonly result?: { readonly kind: string; readonly message_id: string } | null;
}

export interface QueueMedia {
  readonly binding_id: string;
  readonly kind: string;
  readonly video_circle?: unknown;
  readonly sticker_name?: string | null;
  readonly filename: string;
  readonly size: number;
}

export interface QueuePage {
  readonly items: readonly QueueRow[];
  readonly next_cursor: string | null;
  readonly usage: { readonly active: number };
}

/** What the panel needs of the scheduled-messages client and the receipt store. */
export interface QueueApi {
  guard: AccountGuard;
  list(query: { state: QueueFilter; before?: string }, signal: AbortSignal): Promise<QueuePage>;
  get(id: string, signal: AbortSignal): Promise<QueueRow>;
  stored(accountId: string): readonly ScheduledOperationMeta[];
  pending(accountId: string): readonly ScheduledOperation[];
  buildAction(accountId: string, input: ScheduledActionInput): ScheduledOperation;
  submit(record: ScheduledOperation, signal: AbortSignal): Promise<ScheduledReceipt>;
  check(record: ScheduledOperation, signal: AbortSignal): Promise<ScheduledReceipt>;
  lookup(meta: ScheduledOperationMeta, signal: AbortSignal): Promise<ScheduledReceipt>;
  acknowledge(operation: ScheduledOperation | ScheduledOperationMeta): void;
  onSettled(listener: (settlement: ScheduledSettlement) => void): () => void;
}

/** A record built in this page, or a key left by an earlier one. */
export type QueueOperation = ScheduledOperation | ScheduledOperationMeta;

export interface Confirmation {
  readonly row: QueueRow;
  readonly kind: ConfirmKind;
  /** Once made, every further press only checks it. */
  readonly operation: QueueOperation | null;
}

export interface QueueState {
  readonly stale: boolean;
  readonly filter: QueueFilter;
  readonly rows: readonly QueueRow[];
  readonly nextCursor: string | null;
  readonly active: number | null;
  readonly loading: boolean;
  readonly acting: boolean;
  readonly notice: string | null;
  readonly confirmation: Confirmation | null;
  readonly rescheduling: QueueRow | null;
  /** Confirmed receipts, newest first. */
  readonly receipts: readonly ScheduledReceipt[];
  /** This account's stored keys whose outcome is not confirmed. */
  readonly stored: readonly ScheduledOperationMeta[];
  readonly storedError: string | null;
}

export const RECEIPTS_SHOWN = 100;
const ACTIVE = new Set(["pending", "claimed"]);

export const isActiveRow = (row: QueueRow) => ACTIVE.has(row.status);

export interface QueueScope {
  accountId: string;
  /** The composer's epoch; null when opened from the rail. */
  epoch: number | null;
  /** The composer's commit callback. */
  onCommitted?: ((receipt: ScheduledReceipt) => void) | null;
}

export class ScheduledQueue {
  readonly #api: QueueApi;
  readonly #scope: QueueScope;
  readonly #snapshot: AccountSnapshot;
  readonly #controllers = new Set<AbortController>();
  readonly #listeners = new Set<() => void>();
  readonly #cleanups: (() => void)[] = [];
  #loadSeq = 0;
  #loadController: AbortController | null = null;
  #disposed = false;
  #state: QueueState = {
    stale: false,
    filter: "active",
    rows: [],
    nextCursor: null,
    active: null,
    loading: false,
    acting: false,
    notice: null,
    confirmation: null,
    rescheduling: null,
    receipts: [],
    stored: [],
    storedError: null,
  };

  constructor(api: QueueApi, scope: QueueScope) {
    this.#api = api;
    this.#scope = scope;
    this.#snapshot = api.guard.snapshot();
  }

  get state(): QueueState {
    return this.#state;
  }

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  /** Reads the stored keys and the first page; follows the account and other views' settlements. */
  open(): void {
    this.#cleanups.push(
      this.#api.guard.subscribe(() => {
        if (!this.#api.guard.isCurrent(this.#snapshot)) this.#becomeStale();
      }),
      this.#api.onSettled((settlement) => {
        if (settlement.accountId === this.#scope.accountId && this.#live()) this.#readStored();
      }),
    );
    if (!this.#live()) return;
    this.#readStored();
    void this.load(false);
  }

  /** Aborts every request; the panel is gone. */
  dispose(): void {
    this.#disposed = true;
    this.#abortAll();
    for (const cleanup of this.#cleanups.splice(0)) cleanup();
    this.#listeners.clear();
  }

  /** The panel's inputs as they are now: another account or composer epoch makes it stale for good. */
  setScope(accountId: string, epoch: number | null): void {
    if (accountId !== this.#scope.accountId || epoch !== this.#scope.epoch) this.#becomeStale();
  }

  setFilter(filter: QueueFilter): void {
    if (!this.#live() || filter === this.#state.filter) return;
    this.#set({ filter, rows: [], nextCursor: null, confirmation: this.#state.acting ? this.#state.confirmation : null });
    this.refresh();
  }

  /** "Обновить очередь": the stored keys and the first page again. */
  refresh(): void {
    if (!this.#live()) return;
    this.#readStored();
    void this.load(false);
  }

  /** The first page replaces the rows; "Загрузить ещё" appends the rows not yet shown. */
  async load(more: boolean): Promise<void> {
    if (!this.#live()) return;
    const cursor = this.#state.nextCursor;
    if (more && cursor === null) return;
    const seq = ++this.#loadSeq;
    this.#loadController?.abort();
    const controller = this.#begin();
    this.#loadController = controller;
    const filter = this.#state.filter;
    this.#set({ loading: true, notice: null });
    try {
      const page = await this.#api.list(more && cursor !== null ? { state: filter, before: cursor } : { state: filter }, controller.signal);
      if (seq !== this.#loadSeq || !this.#live()) return;
      let rows = page.items;
      if (more) {
        const shown = new Set(this.#state.rows.map((row) => row.id));
        rows = [...this.#state.rows, ...page.items.filter((row) => !shown.has(row.id))];
      }
      this.#set({ rows, nextCursor: page.next_cursor, active: page.usage.active, loading: false });
    } catch (error) {
      if (seq !== this.#loadSeq || !this.#live()) return;
      this.#set({ loading: false, notice: isAbortError(error) ? null : errorText(error, LOAD_FAILED) });
    } finally {
      this.#end(controller);
      if (this.#loadController === controller) this.#loadController = null;
    }
  }

  /** The stored key of a row, when one of its changes is still unconfirmed. */
  storedFor(row: QueueRow): ScheduledOperationMeta | null {
    return this.#state.stored.find((meta) => meta.kind !== "create" && meta.scheduledId === row.id) ?? null;
  }

  /** A row's button: with a stored key it only checks that key, else it opens its dialog or confirmation. */
  act(row: QueueRow, kind: "reschedule" | ConfirmKind): void {
    if (!this.#live() || this.#state.acting || !isActiveRow(row)) return;
    const stored = this.storedFor(row);
    if (stored) {
      void this.checkStored(stored);
      return;
    }
    if (kind === "reschedule") this.#set({ rescheduling: row, confirmation: null, notice: null });
    else this.#set({ confirmation: { row, kind, operation: null }, rescheduling: null, notice: null });
  }

  /** "Проверить результат": the receipt of a stored key by lookup, never a new write. */
  async checkStored(meta: ScheduledOperationMeta): Promise<void> {
    if (!this.#live() || this.#state.acting) return;
    const controller = this.#begin();
    this.#set({ acting: true, notice: null });
    try {
      const receipt = await this.#settleExisting(meta, controller.signal);
      if (!this.#live()) return;
      this.#set({ acting: false });
      await this.#commit(receipt, meta, true);
    } catch (error) {
      if (!this.#live()) return;
      this.#set({ acting: false, notice: isAbortError(error) ? null : errorText(error, CHECK_FAILED) });
      this.#readStored();
    } finally {
      this.#end(controller);
    }
  }

  /** The confirmation's button: the row's existing operation is checked, else one is made and sent once. */
  async confirm(): Promise<void> {
    const confirmation = this.#state.confirmation;
    if (!this.#live() || this.#state.acting || confirmation === null) return;
    const controller = this.#begin();
    this.#set({ acting: true, notice: null });
    let operation = confirmation.operation ?? this.storedFor(confirmation.row);
    try {
      let receipt: ScheduledReceipt;
      if (operation) {
        if (confirmation.operation === null) this.#set({ confirmation: { ...confirmation, operation } });
        receipt = await this.#settleExisting(operation, controller.signal);
      } else {
        const record = this.#api.buildAction(this.#scope.accountId, {
          kind: confirmation.kind,
          scheduledId: confirmation.row.id,
          revision: confirmation.row.revision,
        });
        operation = record;
        this.#set({ confirmation: { ...confirmation, operation: record } });
        receipt = await this.#api.submit(record, controller.signal);
      }
      if (!this.#live()) return;
      this.#set({ acting: false });
      await this.#commit(receipt, operation, true);
    } catch (error) {
      if (!this.#live()) return;
      this.#readStored();
      const id = operation?.operationId;
      // A refusal the store has let go of: that key is finished, a new attempt is a new intent.
      const refused = error instanceof ScheduledApiError && !this.#state.stored.some((meta) => meta.operationId === id);
      this.#set({
        acting: false,
        confirmation: refused ? null : this.#state.confirmation,
        notice: isAbortError(error) ? null : errorText(error, ACTION_FAILED),
      });
    } finally {
      this.#end(controller);
    }
  }

  /** "Не менять": a made operation stays stored and its row is then only checked. */
  closeConfirmation(): void {
    if (this.#state.acting) return;
    this.#set({ confirmation: null });
    if (this.#live()) this.#readStored();
  }

  closeReschedule(): void {
    this.#set({ rescheduling: null });
    if (this.#live()) this.#readStored();
  }

  /** The scheduling dialog confirmed a reschedule (it acknowledges its own operation). */
  async committedElsewhere(receipt: ScheduledReceipt): Promise<void> {
    if (!this.#live()) return;
    await this.#commit(receipt, null, false);
  }

  #settleExisting(operation: QueueOperation, signal: AbortSignal): Promise<ScheduledReceipt> {
    const record =
      "path" in operation ? operation : this.#api.pending(this.#scope.accountId).find((op) => op.operationId === operation.operationId);
    return record ? this.#api.check(record, signal) : this.#api.lookup(operation, signal);
  }

  async #commit(receipt: ScheduledReceipt, operation: QueueOperation | null, acknowledge: boolean): Promise<void> {
    const receipts = [receipt, ...this.#state.receipts.filter((r) => r.operation_id !== receipt.operation_id)].slice(0, RECEIPTS_SHOWN);
    this.#set({ receipts, confirmation: null });
    try {
      this.#scope.onCommitted?.(receipt);
    } catch {
      // The composer's own trouble; the receipt stands.
    }
    if (acknowledge && operation) this.#api.acknowledge(operation);
    this.#readStored();
    const controller = this.#begin();
    try {
      const fresh = await this.#api.get(receipt.scheduled_id, controller.signal);
      if (!this.#live()) return;
      const rows = this.#state.rows.map((row) => (row.id === fresh.id && fresh.revision >= row.revision ? fresh : row));
      this.#set({ rows });
    } catch (error) {
      if (this.#live() && !isAbortError(error)) this.#set({ notice: REFETCH_FAILED });
    } finally {
      this.#end(controller);
    }
  }

  #readStored(): void {
    try {
      this.#set({ stored: this.#api.stored(this.#scope.accountId), storedError: null });
    } catch {
      // Keep what was shown: an unreadable list must not make a row look free to change.
      this.#set({ storedError: STORED_UNREADABLE });
    }
  }

  #live(): boolean {
    if (this.#disposed || this.#state.stale) return false;
    if (!this.#api.guard.isCurrent(this.#snapshot)) {
      this.#becomeStale();
      return false;
    }
    return true;
  }

  #becomeStale(): void {
    if (this.#state.stale || this.#disposed) return;
    this.#abortAll();
    this.#set({ stale: true, loading: false, acting: false, confirmation: null, rescheduling: null, notice: null });
  }

  #begin(): AbortController {
    const controller = new AbortController();
    this.#controllers.add(controller);
    return controller;
  }

  #end(controller: AbortController): void {
    this.#controllers.delete(controller);
  }

  #abortAll(): void {
    for (const controller of [...this.#controllers]) controller.abort();
    this.#controllers.clear();
  }

  #set(patch: Partial<QueueState>): void {
    this.#state = { ...this.#state, ...patch };
    for (const listener of [...this.#listeners]) listener();
  }
}
