// Which messages are selected for saving or forwarding, per selection scope:
// the user, the scope ("channel:" + id, "direct:" + id or "saved") and the
// account revision. A scope is locked while its save or forward runs.
import { messageSourceKey, MAX_RELAY_SOURCES, type MessageSource } from "../../net/receipts/relay.ts";
import { AccountGuard, TokenStore } from "../../net/tokens.ts";

export const MAX_SELECTED = MAX_RELAY_SOURCES;

export type ScopeKey = `channel:${string}` | `direct:${string}` | "saved";

/** The JSON text of [user id, scope key, account revision]. */
export function selectionScope(userId: string, scopeKey: ScopeKey, revision = AccountGuard.snapshot().revision): string {
  return JSON.stringify([userId, scopeKey, revision]);
}

export function sourceScopeKey(source: MessageSource): ScopeKey {
  if (source.kind === "saved") return "saved";
  return source.kind === "channel" ? `channel:${source.channel_id}` : `direct:${source.conversation_id}`;
}

type Listener = () => void;

const EMPTY: readonly MessageSource[] = Object.freeze([]);

export class SelectionStore {
  #selections = new Map<string, readonly MessageSource[]>();
  #locked = new Set<string>();
  #listeners = new Set<Listener>();

  get(scope: string): readonly MessageSource[] {
    return this.#selections.get(scope) ?? EMPTY;
  }

  isSelected(scope: string, source: MessageSource): boolean {
    const key = messageSourceKey(source).toLowerCase();
    return this.get(scope).some((s) => messageSourceKey(s).toLowerCase() === key);
  }

  isLocked(scope: string): boolean {
    return this.#locked.has(scope);
  }

  /** Removes a selected message or adds one while fewer than 20 are selected; nothing while locked. */
  toggle(scope: string, source: MessageSource): boolean {
    if (this.#locked.has(scope)) return false;
    const key = messageSourceKey(source).toLowerCase();
    const list = this.get(scope);
    const rest = list.filter((s) => messageSourceKey(s).toLowerCase() !== key);
    if (rest.length !== list.length) return this.#set(scope, rest);
    if (list.length >= MAX_SELECTED) return false;
    return this.#set(scope, [...list, Object.freeze({ ...source })]);
  }

  clear(scope: string): void {
    if (this.#selections.has(scope)) this.#set(scope, EMPTY);
  }

  lock(scope: string): void {
    if (this.#locked.has(scope)) return;
    this.#locked.add(scope);
    this.#emit();
  }

  unlock(scope: string): void {
    if (this.#locked.delete(scope)) this.#emit();
  }

  subscribe(listener: Listener): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  /** Forgets every selection and lock (on a token change). */
  reset(): void {
    this.#selections.clear();
    this.#locked.clear();
    this.#emit();
  }

  #set(scope: string, list: readonly MessageSource[]): boolean {
    if (list.length === 0) this.#selections.delete(scope);
    else this.#selections.set(scope, Object.freeze(list));
    this.#emit();
    return true;
  }

  #emit(): void {
    for (const listener of [...this.#listeners]) {
      try {
        listener();
      } catch {
        // One failing view does not stop the others.
      }
    }
  }
}

/** The page's selections. */
export const selections = new SelectionStore();
TokenStore.subscribe(() => selections.reset());
