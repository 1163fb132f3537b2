// Background notifications under the desktop shell: the page binds the signed-in
// account to the shell's consent, registers the device with the chat server,
// hands the server's receiver token to the shell, follows sign-outs and account
// changes, and opens what a clicked notification points at.
//
// Three kinds of ordering keep this sound on one page thread: the serial queue
// of the shell calls, the registration queue of the server calls, and the
// binding context, whose `current` test every step repeats after each await.
import { isUuid } from "../../net/ids.ts";
import { chatOrigin } from "../../net/origin.ts";
import { isObject } from "../../net/records.ts";
import { TokenStore } from "../../net/tokens.ts";
import { isDesktopShell, shellInvoke, type Invoke } from "../host.ts";
import { createDesktopPush, PUSH_REFRESH_EVENT, type DesktopPush } from "./desktopPush.ts";
import { preferencesKey, type PushPreferences } from "./preferences.ts";
import { resolvePushTarget, serverTargetReads, TargetGone, validatePushOpenEvent, type PushOpenEvent, type PushTarget, type TargetReads } from "./pushOpen.ts";
import { isStale, SerialQueue, StaleOperation, type Guard } from "./queue.ts";
import { createPushApi, RegistrationQueue, type PushApi, type PushFetch } from "./registration.ts";
import { isConfirmed, noticeFromState, readPushState, sameState, type PushState } from "./state.ts";
import { DesktopPushStore } from "./store.ts";
import {
  BAD_STATE,
  CHANGE_FAILED,
  CHECKING,
  CLEANUP_FAILED,
  CONNECTED,
  DESKTOP_FIRST,
  OPEN_FAILED,
  RECEIVER_MISSING,
  REFRESH_FAILED,
  SERVER_NOT_CONFIGURED,
  TURNED_OFF,
} from "./texts.ts";

export const INVALID_ACCOUNT_BINDING = "Invalid native account binding";
export const MISMATCHED_BINDING = "Mismatched native binding";
export const UNCONFIRMED_BINDING = "Receiver binding unconfirmed";
export const LOCAL_DISABLE_FAILED = "Local disable failed";

export const REFRESH_DEBOUNCE_MS = 200;
export const MAX_HANDLED_OPENS = 256;
export const MAX_PENDING_OPENS = 16;

export interface DesktopPushControllerOptions {
  win?: Window;
  tokens?: TokenStore;
  /** The chat origin of the server calls and of the receiver. */
  origin?: () => string;
  fetch?: PushFetch;
  reads?: TargetReads;
  /** Milliseconds since 1970. */
  now?: () => number;
  debounceMs?: number;
  pollMs?: number;
}

export interface BindingRequest {
  user: string;
  preferences: PushPreferences;
  /** Opens a clicked notification's conversation or channel. */
  navigate: (target: PushTarget) => void;
}

export interface BindingHandle {
  setPreferences(preferences: PushPreferences): void;
  dispose(): void;
}

/** Who the shell's consent is bound to, as last read. */
interface NativeBinding {
  user: string;
  token: string;
  installation: string;
}

interface LastSuccess {
  token: string;
  installation: string;
  preferences: string;
}

class BindingContext {
  preferences: PushPreferences;
  preferencesKey: string;
  changing = false;
  startRequested = false;
  disposed = false;
  refreshing = false;
  /** A refresh asked for while one ran or the user acted: null, or whether it was forced. */
  again: boolean | null = null;
  timer: ReturnType<typeof setTimeout> | null = null;
  timerForced = false;
  lastState: PushState | null = null;
  lastSuccess: LastSuccess | null = null;
  readonly cleanups: (() => void)[] = [];

  constructor(
    readonly user: string,
    readonly token: string,
    readonly epoch: number,
    preferences: PushPreferences,
    readonly navigate: (target: PushTarget) => void,
  ) {
    this.preferences = preferences;
    this.preferencesKey = preferencesKey(preferences);
  }

  get desktop(): boolean {
    return this.preferences.desktop === true;
  }
}

const NO_HANDLE: BindingHandle = Object.freeze({ setPreferences: () => {}, dispose: () => {} });

export class DesktopPushController {
  readonly store = new DesktopPushStore();
  readonly #win: Window;
  readonly #tokens: TokenStore;
  readonly #origin: () => string;
  readonly #reads: TargetReads;
  readonly #now: () => number;
  readonly #debounceMs: number;
  readonly #push: DesktopPush;
  readonly #api: PushApi;
  readonly #registrations: RegistrationQueue;

  #started = false;
  #lastToken: string | null = null;
  /** Rises with every change of the sign-in token. */
  #epoch = 0;
  #current: BindingContext | null = null;
  #native: NativeBinding | null = null;
  /** The native binding once the server and the receiver both confirmed it. */
  #confirmed: NativeBinding | null = null;
  readonly #handled = new Set<string>();
  readonly #pending = new Map<string, PushOpenEvent>();
  readonly #opening = new Set<string>();

  constructor(options: DesktopPushControllerOptions = {}) {
    this.#win = options.win ?? window;
    this.#tokens = options.tokens ?? TokenStore;
    this.#origin = options.origin ?? (() => chatOrigin);
    this.#reads = options.reads ?? serverTargetReads;
    this.#now = options.now ?? Date.now;
    this.#debounceMs = options.debounceMs ?? REFRESH_DEBOUNCE_MS;
    // The host object is looked up on every call, never kept.
    const invoke: Invoke = (cmd, args) => {
      const found = shellInvoke(this.#win);
      return found ? found(cmd, args) : Promise.reject("Receiver unavailable");
    };
    this.#push = createDesktopPush({
      invoke,
      queue: new SerialQueue(),
      isRegistered: () => this.store.get().registered,
      win: this.#win,
      pollMs: options.pollMs,
    });
    this.#api = createPushApi(this.#origin, options.fetch);
    this.#registrations = new RegistrationQueue(this.#api);
  }

  /** The push interface exists only under this desktop shell. */
  available(): boolean {
    return isDesktopShell(this.#win);
  }

  /** The desktop starter: once per page, follows the sign-in token from then on. */
  start(): void {
    if (this.#started || !this.available()) return;
    this.#started = true;
    this.#lastToken = this.#tokens.read();
    this.#tokens.subscribe((token) => this.#tokenChanged(token));
    if (this.#lastToken === null) {
      // Nobody is signed in, so no receiver may go on for an account left behind.
      this.#push.disablePush(() => this.#tokens.read() === null).catch(() => {});
    }
  }

  /** Runs while the notification centre of `user` is mounted; a handle that does nothing when there is nothing to bind. */
  bind(request: BindingRequest): BindingHandle {
    const token = this.#tokens.read();
    if (!this.available() || token === null || !isUuid(request.user)) return NO_HANDLE;
    const native = this.#native;
    if (native !== null && native.user !== request.user) {
      this.#native = null;
      this.#confirmed = null;
      this.#forgetOpens();
      this.store.reset();
      this.#registrations.teardown(native.token, native.installation).catch(() => {});
    }
    this.#end(this.#current, false);
    const ctx = new BindingContext(request.user, token, this.#epoch, request.preferences, request.navigate);
    this.#current = ctx;
    try {
      ctx.cleanups.push(this.#push.onPushOpen((detail) => this.#pushOpened(ctx, detail)));
      ctx.cleanups.push(this.#push.onPushState((state) => this.#polled(ctx, state)));
    } catch {
      this.store.set({ notice: RECEIVER_MISSING, supported: false });
      this.#end(ctx, true);
      return NO_HANDLE;
    }
    this.#listen(ctx);
    this.store.notify();
    this.#schedule(ctx, false);
    return {
      setPreferences: (preferences) => this.#setPreferences(ctx, preferences),
      dispose: () => this.#end(ctx, true),
    };
  }

  /**
   * True only while the receiver is registered and confirmed for this user,
   * the current token and installation: page notifications then stay quiet.
   */
  isRegisteredFor(userId: string): boolean {
    const s = this.store.get();
    const ctx = this.#current;
    const confirmed = this.#confirmed;
    return (
      this.available() &&
      s.registered &&
      s.enabled &&
      s.permissionGranted &&
      ctx !== null &&
      ctx.user === userId &&
      this.#isCurrent(ctx) &&
      ctx.desktop &&
      confirmed !== null &&
      confirmed.user === userId &&
      confirmed.token === this.#tokens.read() &&
      confirmed.installation === this.#native?.installation
    );
  }

  /** A live binding context that the settings section can act on. */
  hasLiveContext(): boolean {
    return this.#current !== null && this.#isCurrent(this.#current);
  }

  /** The main button: on (or resume) unless enabled and running, else off. */
  toggle(): Promise<void> {
    const s = this.store.get();
    return this.setEnabled(!s.enabled || s.needsResume);
  }

  async setEnabled(on: boolean): Promise<void> {
    const ctx = this.#current;
    if (ctx === null) return;
    await this.#change(ctx, on);
  }

  /** "Обновить подключение". */
  refreshNow(): void {
    const ctx = this.#current;
    if (ctx !== null && !this.store.get().busy) this.#schedule(ctx, true);
  }

  // ---- contexts ----

  #isCurrent(ctx: BindingContext): boolean {
    return !ctx.disposed && ctx.epoch === this.#epoch && this.#tokens.read() === ctx.token && this.#current === ctx;
  }

  #end(ctx: BindingContext | null, invalidate: boolean): void {
    if (ctx === null || ctx.disposed) return;
    ctx.disposed = true;
    if (ctx.timer !== null) clearTimeout(ctx.timer);
    ctx.timer = null;
    for (const cleanup of ctx.cleanups.splice(0)) cleanup();
    if (this.#current === ctx) this.#current = null;
    if (invalidate) this.#registrations.invalidate();
    if (ctx.changing && this.store.get().busy) this.store.set({ busy: false });
    this.store.notify();
  }

  #listen(ctx: BindingContext): void {
    const doc = this.#win.document;
    const visible = () => {
      if (!doc.hidden) this.#schedule(ctx, true);
    };
    const forced = () => this.#schedule(ctx, true);
    doc.addEventListener("visibilitychange", visible);
    this.#win.addEventListener("online", forced);
    this.#win.addEventListener(PUSH_REFRESH_EVENT, forced);
    ctx.cleanups.push(() => {
      doc.removeEventListener("visibilitychange", visible);
      this.#win.removeEventListener("online", forced);
      this.#win.removeEventListener(PUSH_REFRESH_EVENT, forced);
    });
  }

  #setPreferences(ctx: BindingContext, preferences: PushPreferences): void {
    if (ctx.disposed) return;
    const key = preferencesKey(preferences);
    if (key === ctx.preferencesKey) return;
    const wasDesktop = ctx.desktop;
    ctx.preferences = preferences;
    ctx.preferencesKey = key;
    if (wasDesktop && !ctx.desktop) {
      this.#confirmed = null;
      this.store.set({ registered: false });
    }
    this.#schedule(ctx, false);
  }

  // ---- sign-in token ----

  #tokenChanged(token: string | null): void {
    const old = this.#lastToken;
    if (token === old) return;
    this.#lastToken = token;
    this.#epoch += 1;
    const known = this.#native !== null && this.#native.token === old ? this.#native.installation : null;
    this.#end(this.#current, false);
    this.#forgetOpens();
    this.#native = null;
    this.#confirmed = null;
    this.store.reset(token === null ? TURNED_OFF : CHECKING);
    if (old === null) return;

    const stillThis: Guard = () => this.#tokens.read() === token;
    const failed = (error: unknown) => {
      if (!isStale(error) && stillThis()) this.store.set({ notice: CLEANUP_FAILED });
    };
    this.#registrations.teardown(old, known).catch(failed);
    if (token !== null) {
      if (known !== null) return;
      // The old account's installation was never read here: ask the shell for it.
      this.#push
        .getPushState(stillThis)
        .then((raw) => {
          const state = readPushState(raw);
          if (state !== null) return this.#registrations.unregister(old, state.installationId);
        })
        .catch(failed);
      return;
    }
    void (async () => {
      let installation: string | null = null;
      let failure: unknown = null;
      try {
        installation = readPushState(await this.#push.getPushState(stillThis))?.installationId ?? null;
      } catch (error) {
        if (isStale(error)) throw error;
        failure = error;
      }
      await this.#push.disablePush(stillThis);
      if (installation !== null && installation !== known) await this.#registrations.unregister(old, installation);
      if (failure !== null) throw failure;
    })().catch(failed);
  }

  // ---- refresh ----

  #schedule(ctx: BindingContext, forced: boolean): void {
    if (!this.#isCurrent(ctx)) return;
    ctx.timerForced ||= forced;
    if (ctx.timer !== null) clearTimeout(ctx.timer);
    ctx.timer = setTimeout(() => {
      ctx.timer = null;
      const force = ctx.timerForced;
      ctx.timerForced = false;
      void this.#runRefresh(ctx, force);
    }, this.#debounceMs);
  }

  async #runRefresh(ctx: BindingContext, forced: boolean): Promise<void> {
    if (!this.#isCurrent(ctx)) return;
    if (ctx.refreshing || ctx.changing) {
      ctx.again = (ctx.again ?? false) || forced;
      return;
    }
    const force = forced || ctx.again === true;
    ctx.again = null;
    ctx.refreshing = true;
    try {
      await this.#refresh(ctx, force);
    } finally {
      ctx.refreshing = false;
    }
    if (ctx.again !== null && this.#isCurrent(ctx) && !ctx.changing) void this.#runRefresh(ctx, false);
  }

  async #refresh(ctx: BindingContext, force: boolean): Promise<void> {
    const user = ctx.user;
    const token = ctx.token;
    const preferences = ctx.preferences;
    const key = ctx.preferencesKey;
    const guard: Guard = () => this.#isCurrent(ctx) && !ctx.changing;
    try {
      await this.#push.bindPushAccount({ accountId: user }, guard);
      const state = readPushState(await this.#push.getPushState(guard));
      if (state === null || state.accountId !== user) throw new Error(INVALID_ACCOUNT_BINDING);
      const installation = state.installationId;
      this.#native = { user, token, installation };
      ctx.lastState = state;
      const confirmed = isConfirmed(state, user, installation);
      this.store.set({
        needsResume: state.enabled && !state.receiverRunning,
        supported: state.supported,
        enabled: state.enabled,
        permissionGranted: state.permissionGranted,
        registered: this.store.get().registered && confirmed,
      });

      if (preferences.desktop !== true && state.enabled) {
        await this.#disable(ctx);
        return;
      }

      await this.#push.pushRendererReady(user, guard);
      this.#retryPending(ctx);

      if (!state.supported) {
        this.#confirmed = null;
        this.store.set({ notice: noticeFromState(state) });
        return;
      }

      const configured = await this.#api.desktopConfigured(token);
      if (!guard()) return;
      this.store.set({ configured });
      if (!configured) {
        this.store.set({ notice: SERVER_NOT_CONFIGURED });
        return;
      }

      if (!state.enabled || !state.permissionGranted || preferences.desktop !== true) {
        this.#confirmed = null;
        this.store.set({ notice: preferences.desktop === true ? noticeFromState(state) : DESKTOP_FIRST });
        return;
      }

      const last = ctx.lastSuccess;
      const unchanged = last !== null && last.token === token && last.installation === installation && last.preferences === key;
      if (!force && unchanged && this.store.get().registered && confirmed) return;

      const bindGuard: Guard = () => {
        const s = ctx.lastState;
        return (
          guard() &&
          s !== null &&
          s.enabled &&
          s.permissionGranted &&
          s.installationId === installation &&
          s.accountId === user &&
          ctx.preferencesKey === key
        );
      };
      let result: unknown;
      try {
        result = await this.#registrations.sync({
          user,
          installation,
          token,
          preferences,
          current: bindGuard,
          signedInToken: () => this.#tokens.read(),
          bind: (receiverToken) =>
            this.#push.setPushBinding({ accountId: user, installationId: installation, receiverToken, apiOrigin: this.#origin() }, bindGuard),
        });
      } catch (error) {
        if (isStale(error)) this.#againIfMoved(ctx, key);
        throw error;
      }
      if (this.#againIfMoved(ctx, key) || result === undefined || !guard()) return;

      if (!isObject(result) || result.installationId !== installation || result.accountId !== user) throw new Error(MISMATCHED_BINDING);
      const bound = readPushState(result);
      if (!isConfirmed(bound, user, installation)) throw new Error(UNCONFIRMED_BINDING);
      ctx.startRequested = false;
      ctx.lastSuccess = { token, installation, preferences: key };
      ctx.lastState = bound;
      this.#confirmed = { user, token, installation };
      this.store.set({ needsResume: false, registered: true, enabled: true, permissionGranted: true, notice: CONNECTED });
    } catch (error) {
      if (isStale(error) || !this.#isCurrent(ctx)) return;
      ctx.startRequested = false;
      ctx.lastSuccess = null;
      this.#confirmed = null;
      this.store.set({ registered: false, notice: REFRESH_FAILED });
    }
  }

  /** The preferences moved or the user started acting while a registration ran: go again afterwards. */
  #againIfMoved(ctx: BindingContext, key: string): boolean {
    if (!this.#isCurrent(ctx) || (ctx.preferencesKey === key && !ctx.changing)) return false;
    ctx.again ??= false;
    return true;
  }

  #polled(ctx: BindingContext, raw: unknown): void {
    if (!this.#isCurrent(ctx)) return;
    const state = readPushState(raw);
    if (state === null) {
      this.#confirmed = null;
      this.store.set({ supported: false, notice: BAD_STATE });
      return;
    }
    if (!isConfirmed(state, ctx.user, this.#native?.installation)) {
      this.store.set({
        registered: false,
        enabled: state.enabled,
        permissionGranted: state.permissionGranted,
        needsResume: state.enabled && !state.receiverRunning,
      });
    }
    const changed = !sameState(state, ctx.lastState);
    ctx.lastState = state;
    if ((changed || !this.store.get().registered) && !ctx.refreshing && !ctx.changing) this.#schedule(ctx, false);
  }

  // ---- turning on and off ----

  async #disable(ctx: BindingContext): Promise<void> {
    this.#registrations.invalidate();
    this.#pending.clear();
    ctx.startRequested = false;
    this.#confirmed = null;
    this.store.set({ registered: false });

    const current: Guard = () => this.#isCurrent(ctx);
    let installation = this.#native?.installation ?? null;
    let failed = false;
    let stale = false;
    try {
      const state = readPushState(await this.#push.getPushState(current));
      if (state !== null) installation = state.installationId;
    } catch (error) {
      stale = isStale(error);
    }
    try {
      await this.#push.disablePush(current);
    } catch (error) {
      if (isStale(error)) stale = true;
      else failed = true;
    } finally {
      if (current()) {
        this.#native = null;
        this.store.set({ enabled: false, permissionGranted: false, registered: false, notice: TURNED_OFF });
      }
    }
    // The server copy goes even when the shell could not be reached.
    await this.#registrations.teardown(ctx.token, installation).catch(() => {});
    if (failed) throw new Error(LOCAL_DISABLE_FAILED);
    if (stale) throw new StaleOperation();
  }

  async #change(ctx: BindingContext, on: boolean): Promise<void> {
    if (!this.#isCurrent(ctx) || ctx.changing) return;
    if (on && !ctx.desktop) {
      this.store.set({ notice: DESKTOP_FIRST });
      return;
    }
    ctx.changing = true;
    this.#confirmed = null;
    this.store.set({ busy: true, registered: false });
    try {
      if (on) {
        const guard: Guard = () => this.#isCurrent(ctx) && ctx.desktop;
        await this.#push.bindPushAccount({ accountId: ctx.user }, guard);
        const state = readPushState(await this.#push.requestPushPermission(guard));
        if (state === null || state.accountId !== ctx.user) throw new Error(INVALID_ACCOUNT_BINDING);
        ctx.startRequested = state.enabled && state.permissionGranted;
        ctx.lastState = state;
        this.store.set({
          needsResume: state.enabled && !state.receiverRunning,
          supported: state.supported,
          enabled: state.enabled,
          permissionGranted: state.permissionGranted,
          notice: noticeFromState(state),
        });
      } else {
        await this.#disable(ctx);
      }
    } catch (error) {
      if (!isStale(error) && this.#isCurrent(ctx)) this.store.set({ notice: CHANGE_FAILED });
    } finally {
      ctx.changing = false;
      if (this.#isCurrent(ctx)) {
        this.store.set({ busy: false });
        this.#schedule(ctx, true);
      } else if (!this.#current?.changing) {
        this.store.set({ busy: false });
      }
    }
  }

  // ---- clicked notifications ----

  #forgetOpens(): void {
    this.#handled.clear();
    this.#pending.clear();
  }

  #openAllowed(ctx: BindingContext): boolean {
    return this.#isCurrent(ctx) && !ctx.changing && this.#native?.user === ctx.user && ctx.desktop;
  }

  #pushOpened(ctx: BindingContext, detail: unknown): void {
    if (!this.#openAllowed(ctx)) return;
    const installation = this.#native!.installation;
    const event = validatePushOpenEvent(detail, ctx.user, installation, this.#now());
    if (event === null) return;
    const key = [ctx.user, installation, event.event_id].join(":");
    if (this.#handled.has(key)) return;
    if (!this.#pending.has(key)) {
      this.#pending.set(key, event);
      while (this.#pending.size > MAX_PENDING_OPENS) this.#pending.delete(this.#pending.keys().next().value!);
    }
    void this.#open(ctx, key);
  }

  #retryPending(ctx: BindingContext): void {
    for (const key of [...this.#pending.keys()]) void this.#open(ctx, key);
  }

  async #open(ctx: BindingContext, key: string): Promise<void> {
    const event = this.#pending.get(key);
    if (event === undefined || this.#opening.has(key)) return;
    this.#opening.add(key);
    try {
      const allowed: Guard = () => this.#openAllowed(ctx);
      const state = readPushState(await this.#push.getPushState(allowed));
      if (!isConfirmed(state, ctx.user, this.#native?.installation)) throw new Error(UNCONFIRMED_BINDING);
      const installation = state!.installationId;
      const valid = () => validatePushOpenEvent(event, ctx.user, installation, this.#now());
      const checked = valid();
      if (checked === null || this.#handled.has(key)) return;
      const openable: Guard = () =>
        this.#openAllowed(ctx) && this.#pending.has(key) && this.#native?.installation === installation && valid() !== null;
      const target = await resolvePushTarget(checked, this.#reads, openable);
      const again = readPushState(await this.#push.getPushState(openable));
      if (!isConfirmed(again, ctx.user, installation)) throw new Error(UNCONFIRMED_BINDING);
      this.#handled.add(key);
      while (this.#handled.size > MAX_HANDLED_OPENS) this.#handled.delete(this.#handled.values().next().value!);
      this.#pending.delete(key);
      if (target !== null) ctx.navigate(target);
    } catch (error) {
      if (!(error instanceof TargetGone) && !isStale(error) && this.#isCurrent(ctx)) this.store.set({ notice: OPEN_FAILED });
    } finally {
      this.#opening.delete(key);
      // A context that was busy keeps the event for its next refresh.
      if (this.#isCurrent(ctx) && !ctx.changing) this.#pending.delete(key);
    }
  }
}

/** The page's controller. */
export const desktopPush = new DesktopPushController();

/** Boot step: start the desktop push controller. */
export function startDesktopPush(): void {
  desktopPush.start();
}

/** Whether the background receiver covers this user's notifications now. */
export function isDesktopPushRegistered(userId: string): boolean {
  return desktopPush.isRegisteredFor(userId);
}
