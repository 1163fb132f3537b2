// The page's view of background notifications, one per page, with subscribers.
import { CHECKING } from "./texts.ts";

export interface DesktopPushSnapshot {
  needsResume: boolean;
  supported: boolean;
  enabled: boolean;
  permissionGranted: boolean;
  configured: boolean;
  registered: boolean;
  busy: boolean;
  notice: string;
}

export const INITIAL_SNAPSHOT: Readonly<DesktopPushSnapshot> = Object.freeze({
  needsResume: false,
  supported: false,
  enabled: false,
  permissionGranted: false,
  configured: false,
  registered: false,
  busy: false,
  notice: CHECKING,
});

export class DesktopPushStore {
  #state: Readonly<DesktopPushSnapshot> = INITIAL_SNAPSHOT;
  readonly #listeners = new Set<() => void>();

  get(): Readonly<DesktopPushSnapshot> {
    return this.#state;
  }

  set(change: Partial<DesktopPushSnapshot>): void {
    const next = { ...this.#state, ...change };
    const keys = Object.keys(next) as (keyof DesktopPushSnapshot)[];
    if (keys.every((key) => next[key] === this.#state[key])) return;
    this.#state = Object.freeze(next);
    this.notify();
  }

  reset(notice: string = CHECKING): void {
    this.#state = Object.freeze({ ...INITIAL_SNAPSHOT, notice });
    this.notify();
  }

  /** Also called when something beside the snapshot changed (the live context). */
  notify(): void {
    for (const listener of [...this.#listeners]) {
      try {
        listener();
      } catch (error) {
        console.error("push store subscriber failed", error);
      }
    }
  }

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => {
      this.#listeners.delete(listener);
    };
  }
}
