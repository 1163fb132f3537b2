// The push interface over the shell's `desktop_push` command. Every call goes
// through the page-wide serial queue; answers are handed back raw and read by
// the caller (state.ts), so that nothing here decides what an answer means.
import type { Invoke } from "../host.ts";
import { always, SerialQueue, type Guard } from "./queue.ts";

export const PUSH_OPEN_EVENT = "zanvo:push-open";
export const PUSH_REFRESH_EVENT = "zanvo:push-refresh";
export const STATE_POLL_MS = 15_000;

export interface PushBinding {
  accountId: string;
  installationId: string;
  receiverToken: string;
  apiOrigin: string;
}

export interface DesktopPush {
  getPushState(guard?: Guard): Promise<unknown>;
  bindPushAccount(data: { accountId: string }, guard?: Guard): Promise<unknown>;
  requestPushPermission(guard?: Guard): Promise<unknown>;
  disablePush(guard?: Guard): Promise<unknown>;
  setPushBinding(binding: PushBinding, guard?: Guard): Promise<unknown>;
  pushRendererReady(accountId: string, guard?: Guard): Promise<unknown>;
  /** Calls back with the detail of every "zanvo:push-open"; returns the unsubscribe function. */
  onPushOpen(callback: (detail: unknown) => void): () => void;
  /** Every poll period while registered, calls back with a state that does not show a running receiver. */
  onPushState(callback: (state: unknown) => void): () => void;
}

export interface DesktopPushOptions {
  invoke: Invoke;
  queue: SerialQueue;
  /** The store says registered: only then is the receiver polled. */
  isRegistered: () => boolean;
  win?: Window;
  pollMs?: number;
}

export function createDesktopPush(options: DesktopPushOptions): DesktopPush {
  const { invoke, queue, isRegistered } = options;
  const win = options.win ?? window;
  const pollMs = options.pollMs ?? STATE_POLL_MS;
  const call = (method: string, data: Record<string, unknown>, guard: Guard) =>
    queue.run(() => invoke("desktop_push", { method, data }), guard);

  return {
    getPushState: (guard = always) => call("getPushState", {}, guard),
    bindPushAccount: ({ accountId }, guard = always) => call("bindPushAccount", { accountId }, guard),
    requestPushPermission: (guard = always) => call("requestPushPermission", {}, guard),
    disablePush: (guard = always) => call("disablePush", {}, guard),
    setPushBinding: ({ accountId, installationId, receiverToken, apiOrigin }, guard = always) =>
      call("setPushBinding", { accountId, installationId, receiverToken, apiOrigin }, guard),
    pushRendererReady: (accountId, guard = always) => call("pushRendererReady", { accountId }, guard),
    onPushOpen(callback) {
      const listener = (event: Event) => callback((event as CustomEvent<unknown>).detail);
      win.addEventListener(PUSH_OPEN_EVENT, listener);
      return () => win.removeEventListener(PUSH_OPEN_EVENT, listener);
    },
    onPushState(callback) {
      let stopped = false;
      const timer = setInterval(() => {
        if (!isRegistered()) return;
        call("getPushState", {}, () => !stopped).then(
          (state) => {
            const running = typeof state === "object" && state !== null && (state as { receiverRunning?: unknown }).receiverRunning === true;
            if (!stopped && !running) callback(state);
          },
          () => {
            // A failed poll says nothing about the receiver; the next one asks again.
          },
        );
      }, pollMs);
      return () => {
        stopped = true;
        clearInterval(timer);
      };
    },
  };
}
