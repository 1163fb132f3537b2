// The schedule of game reports: at start, every 30 s and after each settings
// change; one report at a time, and only for the account it started with.
import { apiRequest } from "../../net";
import { GAME_SETTINGS_EVENT, readGameSettings } from "./settings";

export const GAME_REPORT_INTERVAL_MS = 30_000;

export interface GameReportDeps {
  userId: string;
  /** The stored token, read afresh on every call. */
  readToken(): string | null;
  send(game: string): Promise<void>;
  /** Names the running game; absent under this shell. */
  detectGame?: (() => Promise<string | null>) | null;
  events?: EventTarget;
}

export function sendGameActivity(game: string): Promise<void> {
  return apiRequest("/profiles/activity", { method: "PUT", body: JSON.stringify({ game }) }).then(() => undefined);
}

export class GameReportSchedule {
  readonly #deps: GameReportDeps;
  #token: string | null = null;
  #mounted = false;
  #running = false;
  #again = false;
  #timer: ReturnType<typeof setInterval> | null = null;
  readonly #onSettings = () => this.#request();

  constructor(deps: GameReportDeps) {
    this.#deps = deps;
  }

  start(): void {
    if (this.#mounted) return;
    this.#token = this.#deps.readToken();
    this.#mounted = true;
    (this.#deps.events ?? window).addEventListener(GAME_SETTINGS_EVENT, this.#onSettings);
    this.#timer = setInterval(() => void this.#report(), GAME_REPORT_INTERVAL_MS);
    void this.#report();
  }

  stop(): void {
    if (!this.#mounted) return;
    this.#mounted = false;
    this.#again = false;
    if (this.#timer !== null) clearInterval(this.#timer);
    this.#timer = null;
    (this.#deps.events ?? window).removeEventListener(GAME_SETTINGS_EVENT, this.#onSettings);
    // A sign-out already changed the token: nothing is cleared for the next account.
    if (this.#sameAccount()) this.#deps.send("").catch(() => {});
  }

  #sameAccount(): boolean {
    return this.#deps.readToken() === this.#token;
  }

  #request(): void {
    if (this.#running) this.#again = true;
    else void this.#report();
  }

  async #report(): Promise<void> {
    if (this.#running || !this.#mounted || !this.#sameAccount()) return;
    this.#running = true;
    try {
      const settings = readGameSettings(this.#deps.userId);
      let game = "";
      if (settings.enabled) {
        let detected: string | null = null;
        const detect = this.#deps.detectGame;
        if (settings.automatic && detect) detected = await detect().catch(() => null);
        game = detected || settings.manual;
      }
      if (this.#mounted && this.#sameAccount()) await this.#deps.send(game).catch(() => {});
    } finally {
      this.#running = false;
    }
    if (this.#again) {
      this.#again = false;
      void this.#report();
    }
  }
}
