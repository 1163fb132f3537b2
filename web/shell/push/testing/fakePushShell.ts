// The shell's side of `desktop_push`, as the page sees it, for tests: the
// consent record, the receiver this process started, "open.json" and the
// hand-over of a clicked event. It follows the shell's rules, not the page's:
// a fresh installation on every read while nothing is stored, a new one
// whenever another account binds, and only an exact registration starts a receiver.

export interface FakeConsent {
  installation: string;
  account: string | null;
  enabled: boolean;
  generation: string;
}

export interface FakeBinding {
  accountId: string;
  installationId: string;
  apiOrigin: string;
  receiverToken: string;
}

export interface FakePushShellOptions {
  /** The chat origins a registration may name. */
  origins: readonly string[];
  /** Whole Unix seconds. */
  now?: () => number;
  win?: Window;
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const EVENT_KEYS = ["kind", "event_id", "account_id", "installation_id", "expires_at", "conversation_id", "channel_id", "message_id"];
const BINDING_KEYS = ["accountId", "installationId", "apiOrigin", "receiverToken"];

const isUuid = (value: unknown): value is string => typeof value === "string" && UUID.test(value);
const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

function newUuid(): string {
  return crypto.randomUUID();
}

function defaultConsent(account: string | null = null): FakeConsent {
  return { installation: newUuid(), account, enabled: false, generation: newUuid() };
}

/** The receiver's own check of an event, stricter than the page's. */
export function shellEventValid(event: unknown, account: string, installation: string, nowS: number): boolean {
  if (!isRecord(event)) return false;
  if (Object.keys(event).some((k) => !EVENT_KEYS.includes(k))) return false;
  const kind = event.kind;
  if (kind !== "channel_message" && kind !== "direct_message" && kind !== "incoming_call") return false;
  if (event.account_id !== account || event.installation_id !== installation || !isUuid(event.event_id)) return false;
  if (kind === "channel_message" ? !isUuid(event.channel_id) || "conversation_id" in event : !isUuid(event.conversation_id) || "channel_id" in event)
    return false;
  if ("message_id" in event && !isUuid(event.message_id)) return false;
  if (typeof event.expires_at !== "string" || !/^\+?[0-9]+$/.test(event.expires_at)) return false;
  const expires = Number(event.expires_at);
  return nowS < expires && expires - nowS <= (kind === "incoming_call" ? 45 : 86_400);
}

export class FakePushShell {
  /** What "consent.json" holds; null when nothing valid is stored. */
  consent: FakeConsent | null = null;
  /** The receiver this process started, if any, and whether it still runs. */
  receiver: { binding: FakeBinding; generation: string; running: boolean } | null = null;
  /** What "open.json" holds. */
  openJson: string | null = null;
  readonly calls: { method: string; data: unknown }[] = [];
  /** Receivers started so far. */
  started = 0;
  /** Starting a receiver fails ("Receiver unavailable") after the consent was saved. */
  failStart = false;
  readonly #origins: readonly string[];
  readonly #now: () => number;
  readonly #win: Window;

  constructor(options: FakePushShellOptions) {
    this.#origins = options.origins;
    this.#now = options.now ?? (() => Math.floor(Date.now() / 1000));
    this.#win = options.win ?? window;
  }

  get running(): boolean {
    return this.receiver?.running === true;
  }

  /** The receiver ended by itself (tray pause, update, its own consent check). */
  receiverExited(): void {
    if (this.receiver) this.receiver.running = false;
  }

  /** A new start of the application: the consent stays, no receiver is held. */
  restart(): void {
    this.receiver = null;
  }

  /** The receiver wrote a clicked notification's event. */
  click(event: unknown): void {
    this.openJson = JSON.stringify(event);
  }

  /** The host's answer to one command; a thrown text is the command's error. */
  handle(cmd: string, args: Record<string, unknown> | undefined): unknown {
    if (cmd !== "desktop_push") return null;
    const method = args?.method;
    const data = args?.data;
    if (typeof method !== "string") throw "invalid args `method` for command `desktop_push`";
    this.calls.push({ method, data });
    let consent: FakeConsent = this.consent ? { ...this.consent } : defaultConsent();
    const requested = isRecord(data) && isUuid(data.accountId) ? data.accountId : null;
    let stop = false;
    let dropOpen = false;
    let save = false;
    let start: FakeBinding | null = null;

    switch (method) {
      case "getPushState":
      case "pushRendererReady":
        break;
      case "requestPushPermission":
        if (consent.account === null) throw "Unsupported push request";
        consent.enabled = true;
        save = true;
        break;
      case "bindPushAccount":
        if (requested === null) throw "Account required";
        if (consent.account !== requested) {
          consent = defaultConsent(requested);
          stop = dropOpen = save = true;
        }
        break;
      case "disablePush":
        consent = defaultConsent();
        stop = dropOpen = save = true;
        break;
      case "setPushBinding": {
        const binding = this.#readBinding(data);
        if (binding === null || !this.#bindingValid(consent, binding)) throw "Invalid push registration";
        consent.generation = newUuid();
        stop = save = true;
        start = binding;
        break;
      }
      default:
        throw "Unsupported push request";
    }

    if (stop) this.receiver = null;
    if (dropOpen) this.openJson = null;
    if (save) this.consent = consent;
    if (start && this.failStart) throw "Receiver unavailable";
    if (start) {
      this.receiver = { binding: start, generation: consent.generation, running: true };
      this.started += 1;
    }

    const state: Record<string, unknown> = {
      installationId: consent.installation,
      enabled: consent.enabled,
      permissionGranted: consent.enabled,
      bound: this.running,
      receiverRunning: this.running,
      supported: true,
    };
    if (consent.account !== null) state.accountId = consent.account;

    if ((method === "setPushBinding" || method === "pushRendererReady") && requested !== null) this.#handOver(consent, requested);
    return state;
  }

  #readBinding(data: unknown): FakeBinding | null {
    if (!isRecord(data)) return null;
    const keys = Object.keys(data);
    if (keys.length !== BINDING_KEYS.length || keys.some((k) => !BINDING_KEYS.includes(k))) return null;
    if (BINDING_KEYS.some((k) => typeof data[k] !== "string")) return null;
    return data as unknown as FakeBinding;
  }

  #bindingValid(consent: FakeConsent, binding: FakeBinding): boolean {
    return (
      consent.enabled &&
      consent.account !== null &&
      consent.account === binding.accountId &&
      consent.installation === binding.installationId &&
      this.#origins.includes(binding.apiOrigin) &&
      /^[A-Za-z0-9_-]{43}$/.test(binding.receiverToken)
    );
  }

  #handOver(consent: FakeConsent, requested: string): void {
    if (!this.running || !consent.enabled || consent.account !== requested || this.openJson === null) return;
    const text = this.openJson;
    this.openJson = null;
    let event: unknown;
    try {
      event = JSON.parse(text);
    } catch {
      return;
    }
    if (!shellEventValid(event, requested, consent.installation, this.#now())) return;
    this.#win.dispatchEvent(new CustomEvent("zanvo:push-open", { detail: event }));
  }
}
