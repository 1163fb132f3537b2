// Moving a call to another device of the same account: the offering side
// posts an offer; every idle device reads it and prompts; the claiming
// device joins while the server ends the call on the first.
import { apiRequest, isUuid, pathId } from "../../net";

export const OFFER_BUTTON = "На другое устройство";
export const CANCEL_BUTTON = "Отменить перенос";
export const OFFER_HINT = "Откройте Chat с тем же аккаунтом в течение минуты и нажмите «Продолжить здесь».";
export const OFFER_FAILED = "Не удалось передать звонок. Проверьте соединение и повторите.";
export const CLAIM_FAILED = "Звонок не перенесён. Создайте новый запрос на первом устройстве.";
export const PROMPT_TITLE = "Продолжить звонок здесь?";
export const PROMPT_TEXT = "На другом устройстве звонок завершится. Микрофон и камера будут выключены.";
export const INVALID_OFFER = "Некорректные данные переноса звонка";

const BASE = "/me/call-transfer";
const MAX_SECONDS = 3600;
const MAX_TARGET = 64;

export interface TransferOffer {
  id: string;
  seconds: number;
}

export interface TransferClaim {
  kind: "direct" | "voice";
  /** Checked by the join (a 36-character id), so a bad one fails there with its text. */
  target: string;
}

const OFFER_KEYS = new Set(["id", "seconds", "kind", "target", "created_at", "expires_at"]);

function invalid(): never {
  throw new TypeError(INVALID_OFFER);
}

function record(raw: unknown): Record<string, unknown> {
  if (typeof raw !== "object" || raw === null || Array.isArray(raw)) invalid();
  const r = raw as Record<string, unknown>;
  for (const key of Object.keys(r)) if (!OFFER_KEYS.has(key)) invalid();
  return r;
}

/** An offer; null when the server has none (no body or null). */
export function readOffer(raw: unknown): TransferOffer | null {
  if (raw === undefined || raw === null) return null;
  const r = record(raw);
  if (!isUuid(r.id)) invalid();
  const seconds = r.seconds;
  if (typeof seconds !== "number" || !Number.isInteger(seconds) || seconds < 1 || seconds > MAX_SECONDS) invalid();
  return { id: r.id.toLowerCase(), seconds };
}

/** The claim answer: what to join. */
export function readClaim(raw: unknown): TransferClaim {
  const r = record(raw);
  if (r.kind !== "direct" && r.kind !== "voice") invalid();
  if (typeof r.target !== "string" || r.target.length > MAX_TARGET) invalid();
  return { kind: r.kind, target: r.target };
}

export interface TransferApi {
  current(): Promise<TransferOffer | null>;
  create(kind: "direct" | "voice", target: string): Promise<TransferOffer>;
  remove(id: string): Promise<void>;
  claim(id: string): Promise<TransferClaim>;
}

export const transferApi: TransferApi = {
  async current() {
    return readOffer(await apiRequest(BASE));
  },
  async create(kind, target) {
    const offer = readOffer(await apiRequest(BASE, { method: "POST", body: JSON.stringify({ kind, target }) }));
    return offer ?? invalid();
  },
  async remove(id) {
    await apiRequest(`${BASE}/${pathId(id)}`, { method: "DELETE" });
  },
  async claim(id) {
    return readClaim(await apiRequest(`${BASE}/${pathId(id)}/claim`, { method: "POST" }));
  },
};

/** What the transfer needs of the call. */
export interface CallSnapshot {
  connected: boolean;
  connecting: boolean;
  reconnecting: boolean;
  channelId: string | null;
}

export interface TransferView {
  sent: TransferOffer | null;
  busy: boolean;
  error: string | null;
  prompt: TransferOffer | null;
  claiming: boolean;
  promptError: string | null;
}

export interface TransferDeps {
  api?: TransferApi;
  /** Joins the claimed call (the workspace's resume); rejects with its text. */
  resume(kind: "direct" | "voice", target: string): Promise<void>;
  setTimeout?: (fn: () => void, ms: number) => unknown;
  clearTimeout?: (id: unknown) => void;
  hidden?: () => boolean;
}

export const idle = (c: CallSnapshot) => !c.connected && !c.connecting && !c.reconnecting;

/** The call being offered: its kind and target, or null when nothing can be offered. */
export function offerTarget(c: CallSnapshot): { kind: "direct" | "voice"; target: string } | null {
  if (!c.connected || c.channelId === null) return null;
  return c.channelId.startsWith("direct:") ? { kind: "direct", target: c.channelId.slice("direct:".length) } : { kind: "voice", target: c.channelId };
}

const EMPTY: TransferView = Object.freeze({ sent: null, busy: false, error: null, prompt: null, claiming: false, promptError: null });

export class CallTransfer {
  #view: TransferView = EMPTY;
  readonly #listeners = new Set<(view: TransferView) => void>();
  readonly #deps: Required<TransferDeps>;
  #call: CallSnapshot = { connected: false, connecting: false, reconnecting: false, channelId: null };
  /** The channel the sent offer is for. */
  #offerChannel: string | null = null;
  /** Kept apart from `sent`, so a hidden offer is still deleted. */
  #ownId: string | null = null;
  /** Every offer this device made, so it never prompts one of its own, even just deleted. */
  readonly #madeHere = new Set<string>();
  #offerTimer: unknown = null;
  #promptTimer: unknown = null;
  #readSeq = 0;
  #disposed = false;

  constructor(deps: TransferDeps) {
    this.#deps = {
      api: deps.api ?? transferApi,
      resume: deps.resume,
      setTimeout: deps.setTimeout ?? ((fn, ms) => window.setTimeout(fn, ms)),
      clearTimeout: deps.clearTimeout ?? ((id) => window.clearTimeout(id as number)),
      hidden: deps.hidden ?? (() => document.visibilityState === "hidden"),
    };
  }

  get view(): TransferView {
    return this.#view;
  }

  subscribe(fn: (view: TransferView) => void): () => void {
    this.#listeners.add(fn);
    return () => this.#listeners.delete(fn);
  }

  #set(patch: Partial<TransferView>): void {
    this.#view = Object.freeze({ ...this.#view, ...patch });
    for (const fn of this.#listeners) fn(this.#view);
  }

  /** Follows the call: a changed or ended call drops its offer; idle again reads offers. */
  update(call: CallSnapshot): void {
    if (this.#disposed) return;
    const before = this.#call;
    this.#call = call;
    const channel = call.connected ? call.channelId : null;
    const was = before.connected ? before.channelId : null;
    if (this.#offerChannel !== null && channel !== this.#offerChannel) this.#dropOwnOffer();
    else if (channel !== was && this.#view.error !== null) this.#set({ error: null });
    if (!idle(call) && this.#view.prompt !== null) this.#hidePrompt();
    if (idle(call) && !idle(before)) void this.refresh();
  }

  // ---- offering --------------------------------------------------------------------

  async toggle(): Promise<void> {
    const target = offerTarget(this.#call);
    if (this.#disposed || this.#view.busy || target === null) return;
    this.#set({ busy: true, error: null });
    const id = this.#ownId;
    try {
      if (id !== null) {
        await this.#deps.api.remove(id);
        if (this.#ownId === id) this.#forgetOffer();
        return;
      }
      const channel = this.#call.channelId;
      const offer = await this.#deps.api.create(target.kind, target.target);
      this.#madeHere.add(offer.id);
      if (this.#disposed || !this.#call.connected || this.#call.channelId !== channel) {
        void this.#deps.api.remove(offer.id).catch(() => undefined);
        return;
      }
      this.#ownId = offer.id;
      this.#madeHere.add(offer.id);
      this.#offerChannel = channel;
      this.#set({ sent: offer });
      this.#clearOfferTimer();
      this.#offerTimer = this.#deps.setTimeout(() => {
        this.#offerTimer = null;
        if (this.#ownId === offer.id) this.#forgetOffer();
      }, offer.seconds * 1000);
    } catch {
      if (!this.#disposed) this.#set({ error: OFFER_FAILED });
    } finally {
      if (!this.#disposed) this.#set({ busy: false });
    }
  }

  #clearOfferTimer(): void {
    if (this.#offerTimer !== null) this.#deps.clearTimeout(this.#offerTimer);
    this.#offerTimer = null;
  }

  #forgetOffer(): void {
    this.#clearOfferTimer();
    this.#ownId = null;
    this.#offerChannel = null;
    if (!this.#disposed) this.#set({ sent: null });
  }

  #dropOwnOffer(): void {
    const id = this.#ownId;
    this.#forgetOffer();
    if (!this.#disposed) this.#set({ error: null });
    if (id !== null) void this.#deps.api.remove(id).catch(() => undefined);
  }

  // ---- reading and prompting ------------------------------------------------------------

  /** Reads the account's offer ("zv:transfer", focus, visibility, idle again). */
  async refresh(): Promise<void> {
    if (this.#disposed) return;
    const offering = this.#ownId !== null;
    if (!offering && (!idle(this.#call) || this.#deps.hidden() || this.#view.claiming)) return;
    const seq = ++this.#readSeq;
    let offer: TransferOffer | null;
    try {
      offer = await this.#deps.api.current();
    } catch {
      return;
    }
    if (this.#disposed || seq !== this.#readSeq) return;
    if (this.#ownId !== null) {
      if (offer === null || offer.id !== this.#ownId) this.#forgetOffer();
      return;
    }
    if (!idle(this.#call) || this.#view.claiming) return;
    if (offer === null || this.#madeHere.has(offer.id)) {
      this.#hidePrompt();
      return;
    }
    if (this.#view.prompt?.id === offer.id) return;
    this.#showPrompt(offer);
  }

  #showPrompt(offer: TransferOffer): void {
    this.#clearPromptTimer();
    this.#set({ prompt: offer, promptError: null });
    this.#promptTimer = this.#deps.setTimeout(() => {
      this.#promptTimer = null;
      if (this.#view.prompt?.id === offer.id) this.#hidePrompt();
    }, offer.seconds * 1000);
  }

  #clearPromptTimer(): void {
    if (this.#promptTimer !== null) this.#deps.clearTimeout(this.#promptTimer);
    this.#promptTimer = null;
  }

  #hidePrompt(): void {
    this.#clearPromptTimer();
    if (this.#view.prompt !== null || this.#view.promptError !== null) this.#set({ prompt: null, promptError: null });
  }

  decline(): void {
    const offer = this.#view.prompt;
    if (offer === null || this.#view.claiming) return;
    this.#hidePrompt();
    void this.#deps.api.remove(offer.id).catch(() => undefined);
  }

  async claim(): Promise<void> {
    const offer = this.#view.prompt;
    if (this.#disposed || offer === null || this.#view.claiming || !idle(this.#call)) return;
    this.#readSeq++;
    this.#set({ claiming: true, promptError: null });
    try {
      const answer = await this.#deps.api.claim(offer.id);
      if (this.#disposed || !idle(this.#call)) return;
      this.#hidePrompt();
      await this.#deps.resume(answer.kind, answer.target);
    } catch (error) {
      // A newer join on this device took over: nothing to say.
      if (this.#disposed || (error as { name?: unknown } | null)?.name === "AbortError") return;
      const claimed = this.#view.prompt === null;
      // A refused claim keeps the prompt; a join that failed after it says why.
      if (claimed) this.#set({ error: error instanceof Error && error.message ? error.message : CLAIM_FAILED });
      else this.#set({ promptError: CLAIM_FAILED });
    } finally {
      if (!this.#disposed) this.#set({ claiming: false });
    }
  }

  dispose(): void {
    if (this.#disposed) return;
    const id = this.#ownId;
    this.#clearOfferTimer();
    this.#clearPromptTimer();
    this.#disposed = true;
    this.#listeners.clear();
    if (id !== null) void this.#deps.api.remove(id).catch(() => undefined);
  }
}
