// The one piece of sign-in state: the bearer token in local storage. Every
// change of it is a change of account; results obtained for an earlier
// account are never applied (AccountGuard, ViewOperationGuard).
import { abortError, ACCOUNT_CHANGED, ACTION_CANCELLED } from "./abort.ts";
import { pageStorage } from "./storage.ts";

export const TOKEN_KEY = "zanvo_chat_token";

export type TokenListener = (token: string | null) => void;

export interface TokenStore {
  /** The stored token, read from storage every time; null when absent or unreadable. */
  read(): string | null;
  /**
   * Stores a token (null or "" signs out) and notifies when the stored value
   * changed. True when the storage now holds what was asked for.
   */
  write(token: string | null): boolean;
  /** Subscribers run in subscription order on every notification. */
  subscribe(listener: TokenListener): () => void;
  /** 0 at page load, +1 on every notification, before any subscriber runs. */
  readonly revision: number;
}

export interface TokenStoreOptions {
  storage: () => Storage | null;
  /** Where cross-window "storage" events arrive (the window). */
  events?: EventTarget | null;
  /** Where a failing subscriber is reported. */
  report?: (error: unknown) => void;
}

export function createTokenStore(options: TokenStoreOptions): TokenStore {
  const listeners = new Set<TokenListener>();
  const report = options.report ?? ((error: unknown) => console.error("token subscriber failed", error));
  let revision = 0;

  const read = (): string | null => {
    try {
      const value = options.storage()?.getItem(TOKEN_KEY) ?? null;
      return value === "" ? null : value;
    } catch {
      return null;
    }
  };

  const notify = (token: string | null) => {
    revision += 1;
    // A copy: subscribers may (un)subscribe while being notified.
    for (const listener of [...listeners]) {
      try {
        listener(token);
      } catch (error) {
        // One broken subscriber must not keep the others on a stale account.
        report(error);
      }
    }
  };

  options.events?.addEventListener("storage", (event) => {
    const e = event as StorageEvent;
    let own: Storage | null = null;
    try {
      own = options.storage();
    } catch {
      own = null;
    }
    if (e.storageArea != null && e.storageArea !== own) return;
    // A null key means another window cleared the whole storage.
    if (e.key !== null && e.key !== TOKEN_KEY) return;
    notify(read());
  });

  return {
    read,
    write(token) {
      const wanted = token === null || token === "" ? null : token;
      const before = read();
      try {
        const storage = options.storage();
        if (wanted === null) storage?.removeItem(TOKEN_KEY);
        else storage?.setItem(TOKEN_KEY, wanted);
      } catch {
        // Reported through the answer below: the stored value did not change.
      }
      const after = read();
      if (after !== before) notify(after);
      return after === wanted;
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    get revision() {
      return revision;
    },
  };
}

/** The page's token store. */
export const TokenStore: TokenStore = createTokenStore({
  storage: pageStorage,
  events: typeof window === "undefined" ? null : window,
});

export interface AccountSnapshot {
  readonly revision: number;
  readonly token: string | null;
}

export interface AccountGuard {
  snapshot(): AccountSnapshot;
  /** True while the revision and the stored token both equal the snapshot's. */
  isCurrent(snapshot: AccountSnapshot): boolean;
  /** Called with the new revision on every token notification (views re-render on it). */
  subscribe(listener: (revision: number) => void): () => void;
}

export function createAccountGuard(store: TokenStore): AccountGuard {
  return {
    snapshot: () => Object.freeze({ revision: store.revision, token: store.read() }),
    isCurrent: (s) => s.revision === store.revision && s.token === store.read(),
    subscribe: (listener) => store.subscribe(() => listener(store.revision)),
  };
}

export const AccountGuard: AccountGuard = createAccountGuard(TokenStore);

export interface ViewOperation {
  readonly controller: AbortController;
  readonly signal: AbortSignal;
  /** The token of the operation's snapshot (null when signed out). */
  readonly token: string | null;
  /** Test after every await; when false, stop and change no view state. */
  current(): boolean;
  /** Call in a final step. */
  finish(): void;
}

/** One per view instance: its running operations die with the view or the account. */
export class ViewOperationGuard {
  readonly #store: TokenStore;
  readonly #guard: AccountGuard;
  readonly #created: AccountSnapshot;
  readonly #running = new Set<AbortController>();
  #mounted = false;
  #generation = 0;
  #unsubscribe: (() => void) | null = null;

  constructor(store: TokenStore = TokenStore) {
    this.#store = store;
    this.#guard = store === TokenStore ? AccountGuard : createAccountGuard(store);
    this.#created = this.#guard.snapshot();
  }

  get mounted(): boolean {
    return this.#mounted;
  }

  mount(): void {
    if (this.#mounted) return;
    this.#mounted = true;
    this.#generation += 1;
    this.#unsubscribe = this.#store.subscribe(() => {
      this.#generation += 1;
      this.#abortAll(ACCOUNT_CHANGED);
    });
  }

  unmount(): void {
    this.#mounted = false;
    this.#generation += 1;
    this.#abortAll(ACTION_CANCELLED);
    this.#unsubscribe?.();
    this.#unsubscribe = null;
  }

  begin(): ViewOperation {
    const generation = this.#generation;
    const snapshot = this.#guard.snapshot();
    const controller = new AbortController();
    this.#running.add(controller);
    return {
      controller,
      signal: controller.signal,
      token: snapshot.token,
      current: () =>
        this.#mounted &&
        this.#generation === generation &&
        !controller.signal.aborted &&
        this.#guard.isCurrent(this.#created) &&
        this.#guard.isCurrent(snapshot),
      finish: () => {
        this.#running.delete(controller);
      },
    };
  }

  #abortAll(message: string): void {
    const running = [...this.#running];
    this.#running.clear();
    for (const controller of running) controller.abort(abortError(message));
  }
}
