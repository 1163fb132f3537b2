// Per signed-in account: whether a new message, an incoming call or an
// upcoming meet-up is announced, with which sound, through which system
// notification, and where a click on it leads.
import { playSound, unlockSounds, type SoundName, type SoundOverride } from "../media/sounds";
import { isUuid } from "../net/ids.ts";
import { isObject } from "../net/records.ts";
import { pageStorage } from "../net/storage.ts";
import { createAccountGuard, TokenStore, type AccountGuard, type AccountSnapshot } from "../net/tokens.ts";
import { DesktopNotifier } from "../shell/notify.ts";
import { isDesktopPushRegistered } from "../shell/push/index.ts";
import { resolveThread } from "../threads";
import { channelScope, loadPreferences, normalizePreferences, savePreferences, spaceScope, type NotificationPreferences } from "./preferences.ts";
import { fetchUpcomingEvents, readMessageNotification, readUpcomingEvents, type MessageNotification, type UpcomingEvent } from "./records.ts";
import { needsThreadResolve, targetOf, type NotificationTarget } from "./targets.ts";

export const MAX_ANNOUNCED = 500;
export const SOUND_SPACING_MS = 1_200;
export const REMINDER_POLL_MS = 60_000;
export const REMINDER_AHEAD_MS = 15 * 60_000;
export const REMINDER_LATE_MS = 60_000;

/** What the user is looking at, from the workspace. */
export interface NotificationContext {
  /** The own presence mode is "dnd". */
  dnd: boolean;
  visibleChannel: string | null;
  visibleConversation: string | null;
  visibleThread: string | null;
}

export type SoundPlayer = (name: SoundName, volume?: number, override?: SoundOverride) => void;

export type ThreadResolver = (
  channelId: string,
  messageId: string,
  signal?: AbortSignal,
) => Promise<{ thread_id: string | null; root_message_id: string | null }>;

export interface NotificationCentreOptions {
  playSound?: SoundPlayer;
  unlockSounds?: () => void;
  resolveThread?: ThreadResolver;
  storage?: () => Storage | null;
  /** Milliseconds since 1970. */
  now?: () => number;
  /** Tickets of system notifications: an unsigned 32-bit number. */
  random?: () => number;
  /** True while the background receiver announces this user's messages and calls. */
  receiverRegistered?: (userId: string) => boolean;
  /** GET "/events/upcoming"; the raw answer. */
  fetchUpcoming?: (signal: AbortSignal) => Promise<unknown>;
  tokens?: TokenStore;
  win?: Window;
}

type NoticeKind = "message" | "call" | "reminder";

const NEW_MESSAGE = "Новое сообщение";
const NEW_MESSAGE_HIDDEN = "Новое сообщение в Zanvo";
const CALL_TITLE = "Входящий звонок · Zanvo";
const CALL_HIDDEN = "Откройте приложение, чтобы ответить";
const MEETUP_SOON = "Игровая встреча начнётся меньше чем через 15 минут";
const MEETUP_NOW = "Игровая встреча начинается";

const ignore = () => {};

export function reminderStorageKey(userId: string, eventId: string): string {
  return `zanvo.reminder.${userId}.${eventId}`;
}

export class NotificationCentre {
  readonly userId: string;
  readonly #context: () => NotificationContext;
  readonly #navigate: (target: NotificationTarget) => void;
  readonly #playSound: SoundPlayer;
  readonly #unlockSounds: () => void;
  readonly #resolveThread: ThreadResolver;
  readonly #storage: () => Storage | null;
  readonly #now: () => number;
  readonly #random: (() => number) | undefined;
  readonly #receiverRegistered: (userId: string) => boolean;
  readonly #fetchUpcoming: (signal: AbortSignal) => Promise<unknown>;
  readonly #tokens: TokenStore;
  readonly #guard: AccountGuard;
  readonly #win: Window;

  #preferences: NotificationPreferences;
  readonly #listeners = new Set<() => void>();
  /** Message ids and reminder keys already announced, oldest first. */
  readonly #announced = new Set<string>();
  #lastAnnounced: number | null = null;
  #navigation = 0;
  #navigationAbort: AbortController | null = null;

  #mounted = false;
  #account: AccountSnapshot | null = null;
  #notifier: DesktopNotifier<NotificationTarget> | null = null;
  #cleanups: (() => void)[] = [];
  #reminderTimer: ReturnType<typeof setInterval> | null = null;
  #reminderAbort: AbortController | null = null;

  constructor(
    userId: string,
    context: () => NotificationContext,
    navigate: (target: NotificationTarget) => void,
    options: NotificationCentreOptions = {},
  ) {
    this.userId = userId;
    this.#context = context;
    this.#navigate = navigate;
    this.#playSound = options.playSound ?? playSound;
    this.#unlockSounds = options.unlockSounds ?? unlockSounds;
    this.#resolveThread = options.resolveThread ?? resolveThread;
    this.#storage = options.storage ?? pageStorage;
    this.#now = options.now ?? Date.now;
    this.#random = options.random;
    this.#receiverRegistered = options.receiverRegistered ?? isDesktopPushRegistered;
    this.#fetchUpcoming = options.fetchUpcoming ?? fetchUpcomingEvents;
    this.#tokens = options.tokens ?? TokenStore;
    this.#guard = createAccountGuard(this.#tokens);
    this.#win = options.win ?? window;
    this.#preferences = loadPreferences(this.#readStorage(), userId);
  }

  get preferences(): NotificationPreferences {
    return this.#preferences;
  }

  /** Called after every change of the preferences. */
  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  /** Applies and stores new preferences. */
  change(next: NotificationPreferences): void {
    this.#preferences = normalizePreferences(next);
    savePreferences(this.#readStorage(), this.userId, this.#preferences);
    for (const listener of [...this.#listeners]) listener();
  }

  /** The settings' test buttons: the sound at the chosen volume, whatever the flags say. */
  playSample(name: SoundName): void {
    this.playSound(name);
  }

  /** The ring and the call's sounds: at the notification volume, whatever the flags say. */
  playSound(name: SoundName, override?: SoundOverride): void {
    this.#play(name, this.#preferences.volume, override);
  }

  get mounted(): boolean {
    return this.#mounted;
  }

  mount(): void {
    if (this.#mounted) return;
    this.#mounted = true;
    this.#account = this.#guard.snapshot();
    this.#notifier = new DesktopNotifier<NotificationTarget>({
      open: (target) => void this.open(target),
      receiverBound: () => this.#receiverRegistered(this.userId),
      random: this.#random,
      win: this.#win,
    });

    const onVoiceMember = (event: Event) => this.#voiceMember((event as CustomEvent<unknown>).detail);
    const unlock = () => {
      try {
        this.#unlockSounds();
      } catch {
        // Audio stays locked until the next gesture.
      }
    };
    this.#win.addEventListener("zanvo:voice-member", onVoiceMember);
    this.#win.addEventListener("pointerdown", unlock, true);
    this.#win.addEventListener("keydown", unlock, true);
    const unsubscribe = this.#tokens.subscribe(() => {
      if (!this.#live()) this.#stopReminders();
    });
    this.#cleanups.push(() => {
      this.#win.removeEventListener("zanvo:voice-member", onVoiceMember);
      this.#win.removeEventListener("pointerdown", unlock, true);
      this.#win.removeEventListener("keydown", unlock, true);
      unsubscribe();
    });
    if (this.#live()) this.#startReminders();
  }

  unmount(): void {
    if (!this.#mounted) return;
    this.#mounted = false;
    for (const cleanup of this.#cleanups.splice(0)) cleanup();
    this.#stopReminders();
    this.#navigationAbort?.abort();
    this.#navigationAbort = null;
    // Clicks on notifications shown so far open nothing any more.
    this.#notifier?.dispose();
    this.#notifier = null;
  }

  /** A "message_notification" frame of the social socket. */
  notify(frame: unknown): void {
    if (!this.#live()) return;
    const event = readMessageNotification(frame);
    if (event === null || this.#announced.has(event.message_id) || !this.#shouldAnnounce(event)) return;
    this.#remember(event.message_id);
    const now = this.#now();
    // Messages that arrive in a burst are remembered but announced once.
    if (this.#lastAnnounced !== null && now - this.#lastAnnounced < SOUND_SPACING_MS) return;
    this.#lastAnnounced = now;
    const { messages, previews, volume } = this.#preferences;
    if (messages) this.#play("message", volume);
    if (this.#focused()) return;
    const body = previews ? event.preview || NEW_MESSAGE : NEW_MESSAGE_HIDDEN;
    this.#show(event.title, body, targetOf(event), "message");
  }

  /** An incoming personal call. */
  notifyCall(conversationId: string, callerName: string): void {
    if (!this.#live() || !isUuid(conversationId) || this.#context().dnd || this.#focused()) return;
    const body = this.#preferences.previews ? `${callerName} звонит вам` : CALL_HIDDEN;
    this.#show(CALL_TITLE, body, { conversation_id: conversationId }, "call");
  }

  /**
   * Opens a target: a channel message is first looked up as a possible thread
   * reply. Only the latest request is carried out; a failed lookup opens nothing.
   */
  async open(target: NotificationTarget): Promise<void> {
    const sequence = ++this.#navigation;
    this.#navigationAbort?.abort();
    this.#navigationAbort = null;
    if (!this.#live()) return;
    if (!needsThreadResolve(target)) {
      this.#navigate(target);
      return;
    }
    const account = this.#account;
    const controller = new AbortController();
    this.#navigationAbort = controller;
    let thread: { thread_id: string; root_message_id: string } | null;
    try {
      const answer: unknown = await this.#resolveThread(target.channel_id, target.message_id, controller.signal);
      if (!isObject(answer)) return;
      if (isUuid(answer.thread_id) && isUuid(answer.root_message_id)) {
        thread = { thread_id: answer.thread_id, root_message_id: answer.root_message_id };
      } else if (answer.thread_id === null && answer.root_message_id === null) {
        thread = null;
      } else {
        return;
      }
    } catch {
      return;
    } finally {
      if (this.#navigationAbort === controller) this.#navigationAbort = null;
    }
    if (sequence !== this.#navigation || !this.#live() || this.#account !== account) return;
    const { thread_id: _thread, root_message_id: _root, ...rest } = target;
    this.#navigate(thread ? { ...rest, ...thread } : rest);
  }

  // ---- rules ----

  /** Mounted, with the token the centre was mounted with. */
  #live(): boolean {
    return this.#mounted && this.#account !== null && this.#account.token !== null && this.#guard.isCurrent(this.#account);
  }

  #focused(): boolean {
    try {
      const doc = this.#win.document;
      return doc.visibilityState === "visible" && doc.hasFocus();
    } catch {
      return false;
    }
  }

  #shouldAnnounce(event: MessageNotification): boolean {
    const context = this.#context();
    if (context.dnd || event.author_id === this.userId) return false;
    const personal = event.conversation_id !== null;
    if (!personal && event.channel_id !== null) {
      const scopes = this.#preferences.scopes;
      const level = scopes[channelScope(event.channel_id)] ?? (event.space_id !== null ? scopes[spaceScope(event.space_id)] : undefined) ?? "all";
      if (level === "muted" || (level === "mentions" && !event.mentioned)) return false;
    }
    if (this.#focused()) {
      if (event.thread_id !== null) return event.thread_id !== context.visibleThread;
      if (personal) return event.conversation_id !== context.visibleConversation;
      if (event.channel_id !== null && event.channel_id === context.visibleChannel) return false;
    }
    return true;
  }

  #remember(key: string): void {
    this.#announced.add(key);
    while (this.#announced.size > MAX_ANNOUNCED) this.#announced.delete(this.#announced.values().next().value!);
  }

  #play(name: SoundName, volume: number, override?: SoundOverride): void {
    try {
      if (override === undefined) this.#playSound(name, volume);
      else this.#playSound(name, volume, override);
    } catch {
      // A sound that cannot play is simply not heard.
    }
  }

  #show(title: string, body: string, target: NotificationTarget, kind: NoticeKind): void {
    if (!this.#live() || !this.#preferences.desktop || this.#notifier === null) return;
    // Under this shell only; the notifier leaves messages and calls to a registered receiver.
    this.#notifier.notify({ title, body, target, reminder: kind === "reminder" }).catch(ignore);
  }

  #voiceMember(detail: unknown): void {
    if (!isObject(detail) || (detail.kind !== "join" && detail.kind !== "leave")) return;
    if (!this.#live() || this.#context().dnd || !this.#preferences.voice) return;
    this.#play(detail.kind === "join" ? "member-join" : "member-leave", this.#preferences.volume);
  }

  #readStorage(): Storage | null {
    try {
      return this.#storage();
    } catch {
      return null;
    }
  }

  // ---- meet-up reminders ----

  #startReminders(): void {
    void this.#pollReminders();
    this.#reminderTimer = setInterval(() => void this.#pollReminders(), REMINDER_POLL_MS);
  }

  #stopReminders(): void {
    if (this.#reminderTimer !== null) clearInterval(this.#reminderTimer);
    this.#reminderTimer = null;
    this.#reminderAbort?.abort();
    this.#reminderAbort = null;
  }

  async #pollReminders(): Promise<void> {
    // One request at a time: a slow answer skips the next round.
    if (this.#reminderAbort !== null || !this.#live()) return;
    const controller = new AbortController();
    this.#reminderAbort = controller;
    const account = this.#account;
    try {
      const events = readUpcomingEvents(await this.#fetchUpcoming(controller.signal));
      if (controller.signal.aborted || !this.#live() || this.#account !== account) return;
      for (const event of events) this.#remind(event);
    } catch {
      // The next round asks again.
    } finally {
      if (this.#reminderAbort === controller) this.#reminderAbort = null;
    }
  }

  #reminded(event: UpcomingEvent, key: string): boolean {
    if (this.#announced.has(key)) return true;
    try {
      return this.#readStorage()?.getItem(reminderStorageKey(this.userId, event.id)) === event.starts_at;
    } catch {
      return false;
    }
  }

  #remind(event: UpcomingEvent): void {
    const ahead = event.startsAtMs - this.#now();
    if (ahead < -REMINDER_LATE_MS || ahead > REMINDER_AHEAD_MS) return;
    const key = `event:${event.id}:${event.starts_at}`;
    if (this.#reminded(event, key) || this.#context().dnd) return;
    this.#remember(key);
    try {
      this.#readStorage()?.setItem(reminderStorageKey(this.userId, event.id), event.starts_at);
    } catch {
      // Remembered for this page at least.
    }
    if (this.#preferences.messages) this.#play("message", this.#preferences.volume);
    const target = targetOf({ channel_id: event.channel_id, space_id: event.space_id, message_id: event.message_id });
    this.#show(event.title, ahead > 0 ? MEETUP_SOON : MEETUP_NOW, target, "reminder");
  }
}
