// The page's own notifications as system notifications of the shell. Each one
// carries a random ticket; a click comes back as "notification/<ticket>".
import { onControlWord, shellInvoke } from "./host";

const MAX_TICKETS = 64;
const TICKET_WORD = /^notification\/(\d{1,10})$/;

export interface DesktopNotice<T> {
  title: string;
  body: string;
  /** What a click opens. */
  target: T;
  /** Reminders are shown even while the background receiver covers the account. */
  reminder?: boolean;
}

export interface DesktopNotifierOptions<T> {
  /** Opens the target of a clicked notification. */
  open: (target: T) => void;
  /** True while the background receiver is registered for the signed-in account. */
  receiverBound?: () => boolean;
  random?: () => number;
  win?: Window;
}

function randomTicket(): number {
  return crypto.getRandomValues(new Uint32Array(1))[0];
}

/** One per notification centre; `dispose` forgets every ticket (sign-out, account change). */
export class DesktopNotifier<T> {
  readonly #tickets = new Map<number, T>();
  readonly #open: (target: T) => void;
  readonly #receiverBound: () => boolean;
  readonly #random: () => number;
  readonly #win: Window;
  readonly #unsubscribe: () => void;

  constructor(options: DesktopNotifierOptions<T>) {
    this.#open = options.open;
    this.#receiverBound = options.receiverBound ?? (() => false);
    this.#random = options.random ?? randomTicket;
    this.#win = options.win ?? window;
    this.#unsubscribe = onControlWord((word) => this.#clicked(word), this.#win);
  }

  /** Shows a notice through the shell; false when nothing was sent. */
  async notify(notice: DesktopNotice<T>): Promise<boolean> {
    const invoke = shellInvoke(this.#win);
    if (!invoke) return false;
    // The receiver's own notification already covers the event.
    if (!notice.reminder && this.#receiverBound()) return false;
    let ticket = this.#random() >>> 0;
    for (let tries = 0; tries < 16 && this.#tickets.has(ticket); tries++) ticket = this.#random() >>> 0;
    this.#tickets.delete(ticket);
    if (this.#tickets.size >= MAX_TICKETS) this.#tickets.delete(this.#tickets.keys().next().value!);
    this.#tickets.set(ticket, notice.target);
    try {
      await invoke("notify_chat", { title: notice.title, body: notice.body, ticket });
      return true;
    } catch {
      this.#tickets.delete(ticket);
      return false;
    }
  }

  get size(): number {
    return this.#tickets.size;
  }

  dispose(): void {
    this.#unsubscribe();
    this.#tickets.clear();
  }

  #clicked(word: string): void {
    const m = TICKET_WORD.exec(word);
    if (!m) return;
    const ticket = Number(m[1]);
    // Only the shell's own decimal form of a remembered ticket opens anything.
    if (String(ticket) !== m[1] || !this.#tickets.has(ticket)) return;
    const target = this.#tickets.get(ticket)!;
    this.#tickets.delete(ticket);
    this.#open(target);
  }
}
