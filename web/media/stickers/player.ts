// The one-loop animation player. One animation plays in the whole page at a
// time; its decoded size is reserved in the preview budget before its URL
// exists, and a timer and a watchdog end it after one loop.
import { reserveAnimationBudget } from "../preview/registry.ts";
import { ANIMATION_LIMITS } from "./records.ts";
import type { AnimationCost } from "./animation.ts";

export const PLAYER_TEXTS = {
  overLimits: "Анимация превышает лимиты",
  noDecode: "Анимация недоступна в этом браузере",
  unavailable: "Анимация недоступна",
} as const;

export const WATCHDOG_EXTRA_MS = 500;

export interface PlayerView {
  /** Puts the decoded image into the view's motion element. */
  attach(image: HTMLImageElement): void;
  /** Playing or not. */
  announce(playing: boolean): void;
}

interface Playback {
  url: string;
  release: () => void;
  timer: ReturnType<typeof setTimeout>;
  watchdog: ReturnType<typeof setTimeout>;
  image: HTMLImageElement | null;
  stopped: boolean;
  decoding: boolean;
  released: boolean;
  revoked: boolean;
}

let playing: AnimationPlayer | null = null;
let registration: { player: AnimationPlayer; cancel: () => void } | null = null;

/** The player playing now, if any (for tests and diagnostics). */
export const playingPlayer = (): AnimationPlayer | null => playing;

/**
 * Makes `player` the owner of the page's cancel registration: another
 * view's pending play is cancelled and whatever plays is stopped.
 */
export function claimPlayback(player: AnimationPlayer, cancel: () => void): void {
  takeOver(player);
  registration = { player, cancel };
}

/** Drops `player`'s cancel registration (its fetch finished or it stopped). */
export function releaseClaim(player: AnimationPlayer): void {
  if (registration?.player === player) registration = null;
}

function takeOver(player: AnimationPlayer): void {
  if (registration && registration.player !== player) {
    const { cancel } = registration;
    registration = null;
    cancel();
  }
  if (playing && playing !== player) playing.stop();
}

export class AnimationPlayer {
  #playback: Playback | null = null;

  constructor(private readonly view: PlayerView) {}

  get active(): boolean {
    return this.#playback !== null && !this.#playback.stopped;
  }

  async play(blob: Blob, cost: AnimationCost): Promise<void> {
    takeOver(this);
    this.stop();
    const L = ANIMATION_LIMITS;
    const fits =
      Number.isSafeInteger(cost.pixels) && cost.pixels >= 1 && cost.pixels <= L.maxPixels &&
      blob.size === cost.bytes && cost.bytes >= 1 && cost.bytes <= L.maxBytes &&
      cost.durationMs >= L.minDurationMs && cost.durationMs <= L.maxDurationMs;
    if (!fits) throw new Error(PLAYER_TEXTS.overLimits);

    const release = reserveAnimationBudget({ pixels: cost.pixels, bytes: cost.bytes });
    const url = URL.createObjectURL(blob);
    const end = () => this.#end(playback);
    const playback: Playback = {
      url,
      release,
      timer: setTimeout(end, cost.durationMs),
      watchdog: setTimeout(end, cost.durationMs + WATCHDOG_EXTRA_MS),
      image: null,
      stopped: false,
      decoding: false,
      released: false,
      revoked: false,
    };
    this.#playback = playback;
    playing = this;
    this.view.announce(true);

    const image = document.createElement("img");
    image.hidden = true;
    image.draggable = false;
    image.alt = "";
    if (typeof image.decode !== "function") {
      this.#end(playback);
      throw new Error(PLAYER_TEXTS.noDecode);
    }
    playback.decoding = true;
    image.src = url;
    try {
      await image.decode();
    } catch {
      playback.decoding = false;
      this.#end(playback);
      throw new Error(PLAYER_TEXTS.unavailable);
    }
    playback.decoding = false;
    if (playback.stopped) {
      this.#giveBack(playback);
      return;
    }
    if (image.naturalWidth === 0) {
      this.#end(playback);
      throw new Error(PLAYER_TEXTS.unavailable);
    }
    image.hidden = false;
    playback.image = image;
    this.view.attach(image);
  }

  stop(): void {
    if (this.#playback) this.#end(this.#playback);
  }

  #end(playback: Playback): void {
    if (playback.stopped) return;
    playback.stopped = true;
    clearTimeout(playback.timer);
    clearTimeout(playback.watchdog);
    playback.image?.remove();
    playback.image = null;
    if (!playback.revoked) {
      playback.revoked = true;
      URL.revokeObjectURL(playback.url);
    }
    // A decode still running holds the decoded picture: the reservation goes back after it.
    if (!playback.decoding) this.#giveBack(playback);
    if (this.#playback === playback) this.#playback = null;
    if (playing === this && this.#playback === null) playing = null;
    this.view.announce(false);
  }

  #giveBack(playback: Playback): void {
    if (playback.released) return;
    playback.released = true;
    playback.release();
  }
}
