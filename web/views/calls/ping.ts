// The chat server's latency: at mount and every 10 s; two failures in a row
// show offline.
import { ApiClient } from "../../net";
import { QUALITY_LABELS, type ConnectionQuality } from "./engine";

export const PING_MS = 10_000;

export type SignalClass = "offline" | "good" | "medium" | "poor";

export function signalClass(ping: number | null): SignalClass {
  if (ping === null) return "offline";
  return ping < 80 ? "good" : ping < 160 ? "medium" : "poor";
}

export function pingTitle(ping: number | null, quality: ConnectionQuality): string {
  return (ping === null ? "Пинг недоступен" : `Пинг: ${ping} мс`) + " · " + QUALITY_LABELS[quality];
}

export class PingMonitor {
  readonly #onChange: (ping: number | null) => void;
  readonly #ping: () => Promise<number>;
  #timer: ReturnType<typeof setInterval> | undefined;
  #failures = 0;
  #running = false;
  #disposed = false;

  constructor(onChange: (ping: number | null) => void, ping: () => Promise<number> = () => ApiClient.ping()) {
    this.#onChange = onChange;
    this.#ping = ping;
  }

  start(): void {
    this.#measure();
    this.#timer = setInterval(() => this.#measure(), PING_MS);
  }

  #measure(): void {
    if (this.#running || this.#disposed) return;
    this.#running = true;
    this.#ping().then(
      (ms) => {
        this.#running = false;
        if (this.#disposed) return;
        this.#failures = 0;
        this.#onChange(ms);
      },
      () => {
        this.#running = false;
        if (this.#disposed) return;
        this.#failures += 1;
        if (this.#failures >= 2) this.#onChange(null);
      },
    );
  }

  dispose(): void {
    this.#disposed = true;
    clearInterval(this.#timer);
  }
}
