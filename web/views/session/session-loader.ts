// Finds out who the stored token belongs to, surviving a chat server that is
// briefly away: a fixed retry schedule, paused while the page is hidden or
// offline. Only a 401 signs the user out; everything else keeps the token.
import { ApiClient, ApiError, errorText, isAbortError, NetworkError, TokenStore, type UserRecord } from "../../net";
import { ResumeWatcher } from "../../net/resume-watcher";

export const RETRY_DELAYS_MS: readonly number[] = [1_000, 2_000, 4_000, 8_000, 16_000, 30_000];
export const MAX_ATTEMPTS = RETRY_DELAYS_MS.length + 1;

export const OFFLINE_TEXT = "Ожидаем соединение с сетью. Вход сохранён.";
export const GAVE_UP_HIDDEN_TEXT = "Не удалось восстановить соединение. Вход сохранён — попробуйте снова.";
export const NO_CONTACT_TEXT = "Не удалось связаться с сервером чата";

export interface SessionCallbacks {
  onUser: (user: UserRecord | null) => void;
  onLoading: (loading: boolean) => void;
  onError: (text: string) => void;
}

export interface SessionDeps {
  tokens: Pick<TokenStore, "read" | "write" | "subscribe">;
  me: (signal: AbortSignal) => Promise<UserRecord>;
  win: Window;
  doc: Document;
  watch: typeof ResumeWatcher;
}

export interface SessionLoaderHandle {
  retry: () => void;
  stop: () => void;
}

export function isTransient(err: unknown): boolean {
  if (err instanceof NetworkError) return true;
  return err instanceof ApiError && [500, 502, 503, 504].includes(err.status);
}

export function SessionLoader(callbacks: SessionCallbacks, deps: Partial<SessionDeps> = {}): SessionLoaderHandle {
  const tokens = deps.tokens ?? TokenStore;
  const me = deps.me ?? ((signal: AbortSignal) => ApiClient.me(signal));
  const win = deps.win ?? window;
  const doc = deps.doc ?? document;
  const watch = deps.watch ?? ResumeWatcher;

  let token: string | null = null;
  let stopped = false;
  let sequence = 0;
  let loaded = false;
  let gaveUp = false;
  let attempts = 0;
  let timer: number | undefined;
  let nextDelay: number | null = null;
  let controller: AbortController | null = null;

  const offline = () => win.navigator.onLine === false;
  const onlineAndVisible = () => doc.visibilityState !== "hidden" && !offline();
  const tokenApplies = () => token !== null && token === tokens.read();

  const clearTimer = () => {
    win.clearTimeout(timer);
    timer = undefined;
  };

  const cancel = () => {
    clearTimer();
    sequence += 1;
    const running = controller;
    controller = null;
    running?.abort();
  };

  const scheduleNext = () => {
    if (!tokenApplies() || loaded || gaveUp || !onlineAndVisible() || controller || timer !== undefined || nextDelay === null) {
      return;
    }
    timer = win.setTimeout(() => {
      timer = undefined;
      void attempt();
    }, nextDelay);
  };

  // A counted transient failure takes the next delay, or ends the run after the last attempt.
  const countTransient = (): boolean => {
    if (attempts >= MAX_ATTEMPTS) {
      gaveUp = true;
      return false;
    }
    nextDelay = RETRY_DELAYS_MS[attempts - 1];
    return true;
  };

  const attempt = async (): Promise<void> => {
    if (stopped || !tokenApplies() || loaded || gaveUp || controller) return;
    if (!onlineAndVisible()) {
      if (nextDelay === null) nextDelay = 0;
      if (offline()) {
        callbacks.onError(OFFLINE_TEXT);
        callbacks.onLoading(false);
      }
      return;
    }
    clearTimer();
    nextDelay = null;
    attempts += 1;
    const mine = ++sequence;
    const forToken = token;
    const ctrl = new AbortController();
    controller = ctrl;

    let user: UserRecord | null = null;
    let failure: unknown = null;
    try {
      user = await me(ctrl.signal);
    } catch (err) {
      failure = err;
    }
    if (stopped || mine !== sequence || forToken !== token || ctrl.signal.aborted) return;
    controller = null;

    if (user) {
      loaded = true;
      callbacks.onError("");
      callbacks.onUser(user);
    } else if (failure instanceof ApiError && failure.status === 401) {
      // Signing out notifies the store, which starts a run without a token.
      if (tokenApplies()) tokens.write(null);
      return;
    } else {
      // A cancellation that is not ours has no text for the user; it counts as transient.
      const cancelled = isAbortError(failure);
      const message = cancelled ? NO_CONTACT_TEXT : errorText(failure, NO_CONTACT_TEXT);
      callbacks.onError(message);
      if (cancelled || isTransient(failure)) {
        countTransient();
      } else {
        gaveUp = true;
        callbacks.onUser(null);
      }
    }
    callbacks.onLoading(false);
    scheduleNext();
  };

  const startRun = (next: string | null) => {
    cancel();
    token = next;
    nextDelay = null;
    attempts = 0;
    loaded = false;
    gaveUp = false;
    callbacks.onUser(null);
    callbacks.onError("");
    callbacks.onLoading(token !== null);
    if (token !== null) void attempt();
  };

  const onResume = () => {
    if (stopped || !tokenApplies() || loaded || gaveUp) return;
    if (nextDelay !== null) scheduleNext();
    else void attempt();
  };

  const onPutAside = () => {
    if (stopped || onlineAndVisible()) return;
    clearTimer();
    if (controller) {
      const running = controller;
      controller = null;
      sequence += 1;
      running.abort();
      if (!countTransient()) {
        callbacks.onError(GAVE_UP_HIDDEN_TEXT);
        callbacks.onLoading(false);
      }
    }
    if (tokenApplies() && !loaded && !gaveUp && offline()) {
      callbacks.onError(OFFLINE_TEXT);
      callbacks.onLoading(false);
    }
  };

  const unsubscribe = tokens.subscribe((next) => startRun(next));
  const removeWatcher = watch(onResume, undefined, win, doc);
  win.addEventListener("offline", onPutAside);
  doc.addEventListener("visibilitychange", onPutAside);
  startRun(tokens.read());

  return {
    retry() {
      if (stopped || !tokenApplies() || controller) return;
      clearTimer();
      nextDelay = null;
      attempts = 0;
      loaded = false;
      gaveUp = false;
      callbacks.onError("");
      callbacks.onLoading(true);
      void attempt();
    },
    stop() {
      stopped = true;
      cancel();
      unsubscribe();
      removeWatcher();
      win.removeEventListener("offline", onPutAside);
      doc.removeEventListener("visibilitychange", onPutAside);
    },
  };
}
